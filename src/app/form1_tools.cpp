// "Test FTP", "Test Email" and "Check for Updates": each hands its network
// work to a worker thread and shows its box when the answer arrives, so the
// window keeps handling events while a server is slow. A second click while
// one of them waits does nothing, as if the window were still busy with it.
#include "app/background_jobs.h"
#include "app/form1.h"

#include "base/int_conversion.h"
#include "config/build_settings.h"
#include "config/live_settings.h"
#include "mailauth/oauth_settings.h"
#include "report/email_report.h"
#include "report/smtp_address.h"
#include "tls/trust_store.h"
#include "transport/ftp_test_connection.h"
#include "update/update_answer.h"
#include "update/update_check.h"

#include <memory>

namespace {
const char* const kTestEmailBody = "Test email from Brindlequill";

std::string trustQuestion(const ReportOutcome& outcome) {
    const PeerCertificate& certificate = *outcome.untrustedCertificate;
    return "The SMTP server's certificate was refused (" + outcome.error +
           ").\n\nSubject: " + certificate.subject + "\nSHA-256 fingerprint:\n" +
           certificate.fingerprint +
           "\n\nCompare the fingerprint with the one your mail provider publishes. Trust this "
           "certificate from now on and send the test email again?";
}

// Why the test failed, after the fixed text: the server's refusal or the
// system's reason, so a wrong password and a closed port read differently.
std::string failureNote(const std::string& failure) {
    return failure.empty() ? std::string() : " (" + failure + ")";
}
} // namespace

bool TForm1::checkFtpFields(const SettingsControls& settings) {
    if (ftpFieldsComplete(settings.text("Edit1"), settings.text("Edit2"), settings.text("Edit3"),
                          settings.text("Edit4")))
        return true;
    deps_.messages->showBox("Missing FTP Settings", "You need to write FTP Settings.",
                            BoxIcon::Warning, BoxButtons::Ok);
    stopSentinel();
    return false;
}

void TForm1::Button1Click() {
    if (ftpTestRunning_)
        return;
    const SecretFileControls settings = runSettings();
    if (refusedForPasswordFile(settings) || !checkFtpFields(settings))
        return;
    const std::string password = settings.text("Edit4");
    const std::string userName = text("Edit3");
    const std::string portText = text("Edit2");
    const std::int32_t port = strToInt(portText); // not a number: the framework's box
    const std::string server = text("Edit1");

    auto outcome = std::make_shared<FtpTestOutcome>();
    auto work = [=, timings = deps_.ftpTimings, folder = deps_.appFolder] {
        try {
            *outcome = testFtpLogin(server, port, userName, password, {}, timings, folder);
        } catch (...) {
            *outcome = {};
        }
    };
    auto answer = [this, outcome, server, portText] {
        ftpTestRunning_ = false;
        if (outcome->untrusted && offerTrust(*outcome->untrusted, outcome->failure))
            return;
        if (outcome->connected)
            deps_.messages->showBox(
                "Info", "Connected successfully to the FTP Server " + server + ":" + portText,
                BoxIcon::Information, BoxButtons::Ok);
        else
            deps_.messages->showBox("Info",
                                    "Failed to connect to the FTP Server " + server + ":" +
                                        portText + failureNote(outcome->failure),
                                    BoxIcon::Warning, BoxButtons::Ok);
    };
    ftpTestRunning_ = true;
    if (!jobs_->start(work, answer)) {
        // No thread to spare: test here, with the window waiting.
        work();
        answer();
    }
}

bool TForm1::offerTrust(const UntrustedPeer& peer, const std::string& failure) {
    if (peer.changed) {
        deps_.messages->showBox("Host Key Changed", failure, BoxIcon::Warning, BoxButtons::Ok);
        return true;
    }
    const bool certificate = peer.kind == UntrustedPeer::Kind::Certificate;
    const std::string question =
        failure + "\n\nCompare this SHA-256 fingerprint with the one your provider publishes:\n" +
        peer.fingerprint + "\n\nTrust this " + (certificate ? "certificate" : "host key") +
        " from now on?";
    const BoxAnswer choice =
        deps_.messages->showBox(certificate ? "Untrusted Certificate" : "Unknown Host Key",
                                question, BoxIcon::Warning, BoxButtons::YesNo);
    if (choice != BoxAnswer::Yes)
        return false;
    try {
        const TrustStore store(deps_.appFolder);
        if (certificate)
            store.trustCertificate(peer.trustText);
        else
            store.trustHostKey(peer.trustText);
    } catch (const std::exception& error) {
        deps_.messages->showBox("Info", error.what(), BoxIcon::Warning, BoxButtons::Ok);
        return true;
    }
    Button1Click(); // test again, now trusting it
    return true;
}

void TForm1::sButton1Click() {
    if (emailTestRunning_)
        return;
    const SecretFileControls settings = runSettings();
    if (refusedForPasswordFile(settings))
        return;
    const EmailSettings fields = emailSettingsOf(settings);
    // The send reads the mail settings from here: a password file is read now.
    deps_.live->setEmail(fields);
    if (!emailFieldsComplete(fields, loadOAuthSettings(deps_.appFolder).auth)) {
        deps_.messages->showBox("Missing email info",
                                "You enabled Send Email but you have not inserted SMTP or email "
                                "info. Please insert missed info.",
                                BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (!deps_.emailReport)
        return;

    // A server text that cannot be read is answered here, before any send.
    try {
        parseSmtpAddress(fields.host, 25);
    } catch (const ESmtpError& error) {
        deps_.messages->showBox("Warning", error.what(), BoxIcon::Warning, BoxButtons::Ok);
        return;
    }

    // The report reads the fields as they stand when it sends; a failure is
    // its "Error #03" line in errors.txt and shows nothing here, except a
    // certificate the user may choose to trust or a mail sign-in to renew.
    auto outcome = std::make_shared<ReportOutcome>();
    // Its subject names the site, so it is not taken for a finding's report.
    auto work = [report = deps_.emailReport, outcome,
                 test = OutgoingReport(ReportKind::Test, kTestEmailBody, text("Edit1"))] {
        try {
            *outcome = report->sendReportWithOutcome(test);
        } catch (const std::exception& e) {
            outcome->error = e.what();
        }
    };
    auto answer = [this, outcome] {
        emailTestRunning_ = false;
        if (outcome->error.empty()) {
            deps_.messages->showBox("Test Email Sent",
                                    "Email should be sent correctly, please check your email (it "
                                    "is possible it needs some time before you can see test email)",
                                    BoxIcon::Warning, BoxButtons::Ok);
            return;
        }
        if (outcome->untrustedCertificate)
            offerToTrust(*outcome);
        // A sign-in that must be renewed is the user's to mend: said here.
        else if (outcome->signInFailure)
            deps_.messages->showBox("Mail sign-in", outcome->error, BoxIcon::Warning,
                                    BoxButtons::Ok);
    };
    emailTestRunning_ = true;
    if (!jobs_->start(work, answer)) {
        work();
        answer();
    }
}

void TForm1::offerToTrust(const ReportOutcome& outcome) {
    if (deps_.messages->showBox("Untrusted Certificate", trustQuestion(outcome), BoxIcon::Warning,
                                BoxButtons::YesNo) != BoxAnswer::Yes)
        return;
    try {
        deps_.emailReport->trustCertificate(*outcome.untrustedCertificate);
    } catch (const Exception& error) {
        deps_.messages->showBox("Error", error.what(), BoxIcon::Error, BoxButtons::Ok);
        return;
    }
    sButton1Click();
}

void TForm1::CheckforUpdates1Click() {
    if (updateCheckRunning_ || !deps_.updateCheck)
        return;
    // The check waits up to its limit for its own worker; that wait happens on
    // a thread of its own, never on this one.
    auto answer = std::make_shared<UpdateCheckAnswer>();
    auto work = [check = deps_.updateCheck, answer] {
        try {
            *answer = check->checkForUpdates();
        } catch (...) {
            *answer = {UpdateCheckAnswer::Kind::Finished, updateOutcomeNone};
        }
    };
    auto then = [this, answer] {
        updateCheckRunning_ = false;
        showUpdateAnswer(*answer);
    };
    updateCheckRunning_ = true;
    if (!jobs_->start(work, then)) {
        updateCheckRunning_ = false;
        showUpdateAnswer({UpdateCheckAnswer::Kind::CannotCreateThread, {}});
    }
}

void TForm1::showUpdateAnswer(const UpdateCheckAnswer& answer) {
    const auto box = updateAnswerBox(answer);
    if (!box)
        return;
    const BoxIcon icon =
        box->icon == UpdateAnswerBox::Icon::Warning ? BoxIcon::Warning : BoxIcon::Information;
    const BoxAnswer choice = deps_.messages->showBox(
        box->title, box->text, icon, box->yesNo ? BoxButtons::YesNo : BoxButtons::Ok);
    if (box->yesNo && choice == BoxAnswer::Yes)
        deps_.opener->openUrl(bq::build::makerUrl);
}
