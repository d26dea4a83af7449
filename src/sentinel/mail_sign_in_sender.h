#pragma once
// The mail of a cycle as the window and the checker send it, with an ear for
// the mail sign-in: a send refused because the sign-in must be made again is
// handed to the sign-in's alerts, which tell it by the outputs that need no
// mail (mail_sign_in_alerts.h).

#include "records/outgoing_report.h"

#include <string>

class EmailReport;
class MailSignInAlerts;

// Sends mail as mailer does; "" or the error, which mailer has logged.
std::string sendMailNoticingSignIn(EmailReport& mailer, MailSignInAlerts& alerts,
                                   const OutgoingReport& mail);
