#pragma once
// What the window keeps for one site's folder: its logs, its mailer, its FTP
// connection, its findings journal, its alerts and the check cycle that uses
// them all, with the settings and lists the cycle reads. The window makes one
// for the folder it starts on and one for each site it is switched to, and
// keeps them to the end of the process: a stopped cycle's worker may still be
// winding down in one when the window moves on.

#include "alerts/mail_sign_in_alerts.h"
#include "alerts/watch_alerts.h"
#include "alerts/web_hooks.h"
#include "app/site_parts.h"
#include "app/window_check_cycle.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/journal.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "sentinel/check_cycle.h"
#include "site/site_check.h"
#include "transport/ftp_connection.h"
#include "transport/ftp_timings.h"

#include <chrono>
#include <string>

class Clock;
class MessageSeam;
class TraySeam;

class SiteRuntime {
public:
    // settingsAreNew: no Settings.ini was there when it was made.
    SiteRuntime(std::string folder, const Clock& clock, MessageSeam& messages, TraySeam& tray,
                FtpTimings timings = {},
                std::chrono::milliseconds filePause = std::chrono::milliseconds(800));
    SiteRuntime(const SiteRuntime&) = delete;
    SiteRuntime& operator=(const SiteRuntime&) = delete;

    SiteParts parts();

    const std::string folder;
    const bool settingsAreNew;
    LiveSettings live;
    MonitoredFileList files;
    MonitoredFileList folders;
    Logs logs;
    EmailReport emailReport;
    FtpConnection ftp;
    WebHooks webHooks;
    MailSignInAlerts mailSignInAlerts;
    Journal journal;
    SiteCheck siteCheck;
    CheckCycle cycle;
    WatchAlerts alerts;
    WindowCheckCycle checkCycle;

private:
    std::string sendReport(const OutgoingReport& report);
};
