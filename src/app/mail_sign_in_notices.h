#pragma once
// How the window's process tells of the mail sign-in (mail_sign_in_alerts.h):
// by the outputs of every report (the webhook; mail when the report allows
// it) and, since mail may be the very thing that fails, as a desktop
// notification from the tray when notifications are on.

#include "alerts/mail_sign_in_alerts.h"

#include <string>

class TraySeam;

// deliver sends a report as every other report goes (webhook and mail). The
// sender runs on any thread; the notification is shown on the interface
// thread. A report the desktop was given counts as told.
MailSignInAlerts::Sender mailSignInSender(std::string appFolder, TraySeam& tray,
                                          MailSignInAlerts::Sender deliver);

// The words of an alert's body without its date and time, for a notification.
std::string noticeText(const std::string& body);
