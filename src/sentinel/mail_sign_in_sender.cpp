#include "sentinel/mail_sign_in_sender.h"

#include "alerts/mail_sign_in_alerts.h"
#include "report/email_report.h"

std::string sendMailNoticingSignIn(EmailReport& mailer, MailSignInAlerts& alerts,
                                   const OutgoingReport& mail) {
    const ReportOutcome outcome = mailer.sendReportWithOutcome(mail);
    if (outcome.signInFailure)
        alerts.refused(*outcome.signInFailure, mail.site);
    return outcome.error;
}
