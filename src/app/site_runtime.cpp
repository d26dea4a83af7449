#include "app/site_runtime.h"

#include "app/mail_sign_in_notices.h"
#include "base/file_system.h"
#include "config/build_settings.h"
#include "sentinel/mail_sign_in_sender.h"

SiteRuntime::SiteRuntime(std::string siteFolder, const Clock& clock, MessageSeam& messages,
                         TraySeam& tray, FtpTimings timings, std::chrono::milliseconds filePause)
    : folder(std::move(siteFolder)),
      // Settings made afresh get the mail details unless turned off; settings
      // from before the key existed keep their mails as they were.
      settingsAreNew(!isRegularFile(folder + "Settings.ini")),
      logs(folder, clock, live, bq::build::makerUrl), emailReport(logs, live, clock),
      ftp(logs, timings, folder), webHooks(folder, logs),
      // The mail sign-in's alerts go by the webhook, by mail where it still
      // goes, and to the desktop, since mail may be what fails.
      mailSignInAlerts(folder, clock,
                       mailSignInSender(folder, tray,
                                        [this](const OutgoingReport& report) {
                                            return webHooks.deliver(
                                                report, [this](const OutgoingReport& mail) {
                                                    return emailReport.sendReport(mail);
                                                });
                                        })),
      journal(folder),
      siteCheck(
          folder, logs, folders,
          [this](const OutgoingReport& report) { return sendReport(report); }, timings, &journal),
      cycle(
          folder, logs, files, ftp,
          [this](const OutgoingReport& report) { return sendReport(report); }, filePause,
          &siteCheck, &journal, settingsAreNew),
      alerts(folder, clock, [this](const OutgoingReport& report) { return sendReport(report); }),
      checkCycle(cycle, logs, messages, &alerts, &webHooks, &mailSignInAlerts) {}

// Every report goes to the webhook too, and by mail when mail is on; a mail
// refused for its sign-in is told by the sign-in's alerts.
std::string SiteRuntime::sendReport(const OutgoingReport& report) {
    return webHooks.deliver(report, [this](const OutgoingReport& mail) {
        return sendMailNoticingSignIn(emailReport, mailSignInAlerts, mail);
    });
}

SiteParts SiteRuntime::parts() {
    return SiteParts{folder,   settingsAreNew, &live,        &files,
                     &folders, &checkCycle,    &emailReport, &logs};
}
