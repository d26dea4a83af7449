#include "cli/settings_check.h"

#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/url_credentials.h"
#include "cli/exit_codes.h"
#include "cli/mail_sign_in_command.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/live_settings.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "mailauth/oauth_settings.h"
#include "report/email_report.h"
#include "report/smtp_address.h"
#include "sentinel/start_check.h"
#include "sentinel/tick_options.h"
#include "site/folder_list_store.h"
#include "site/site_settings.h"
#include "tls/trust_store.h"
#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/server_fingerprint.h"
#include "transport/transport_setup.h"

#include <set>
#include <variant>

namespace {

class StepPrinter {
public:
    explicit StepPrinter(std::ostream& out) : out_(out) {}

    void ok(const std::string& step) { out_ << step << ": ok\n" << std::flush; }
    int failed(const std::string& step, const std::string& why, int code) {
        out_ << step << ": FAILED (" << why << ")\n" << std::flush;
        if (first_ == exitNormal)
            first_ = code;
        return code;
    }
    // A step that needs no action and fails nothing, with what to know of it.
    void note(const std::string& step, const std::string& what) {
        out_ << step << ": " << what << "\n" << std::flush;
    }
    int exitCode() const { return first_; }

private:
    std::ostream& out_;
    int first_ = exitNormal;
};

std::string untrustedText(const UntrustedPeer& peer, const std::string& appFolder) {
    const TrustStore store(appFolder);
    if (peer.changed)
        return "the server's host key changed (" + peer.fingerprint + ")";
    if (peer.kind == UntrustedPeer::Kind::Certificate)
        return "the server's certificate is not trusted (SHA-256 " + peer.fingerprint +
               "); add it to " + store.certificatesFile();
    return "the server's host key is not trusted (SHA-256 " + peer.fingerprint +
           "); add this line to " + store.knownHostsFile() + ": " + peer.trustText;
}

// The FTP steps: log in, then list each remote folder of the lists.
void checkServer(const SettingsCheckSetUp& setUp, const SentinelOptions& options,
                 const std::set<std::string>& remoteFolders, StepPrinter& steps) {
    const std::string server = maskedCredentials(options.server);
    const std::string login = "log in to " + server + " as " + options.userName;
    const auto address = parseFtpAddress(options.server, options.port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        steps.failed(login, *problem, exitSettingsIncomplete);
        return;
    }
    const FtpAddress& where = std::get<FtpAddress>(address);
    FtpSession session(where, options.userName, options.password, setUp.timings,
                       transportOptionsFor(setUp.appFolder));
    if (!session.login()) {
        if (const auto& peer = session.untrustedPeer()) {
            steps.failed("trust " + server, untrustedText(*peer, setUp.appFolder), exitFailed);
            return;
        }
        steps.failed(login, session.failureText(), exitFailed);
        return;
    }
    // Plain FTP has no certificate or host key to trust.
    if (where.transport != FtpTransport::Plain)
        steps.ok("trust " + server);
    steps.ok(login);
    for (const std::string& folder : remoteFolders) {
        const bool listed = session.list(folder, FtpSession::Listing::Lines,
                                         [](const char*, std::size_t) { return 0; });
        if (listed)
            steps.ok("list " + folder);
        else
            steps.failed("list " + folder, session.failureText(), exitFailed);
        if (!listed && session.connectionLost())
            return;
    }
    // A setting this server cannot honour is said here, not failed.
    if (where.transport == FtpTransport::Sftp ||
        !loadSiteSettings(setUp.appFolder).serverFingerprints)
        return;
    const auto features = session.features();
    if (!features)
        steps.note("server fingerprints",
                   "not known (FEAT: " + session.failureText() + "); files are downloaded");
    else if (fingerprintCommandOf(*features) == FingerprintCommand::None)
        steps.note("server fingerprints",
                   "not offered by this server (no HASH, XMD5 or XSHA256 in FEAT): "
                   "SITE.ServerFingerprints=Yes cannot take effect on it; files are downloaded");
    else
        steps.ok("server fingerprints");
}

// The mail step: connect, greet, log in, QUIT. With a mail sign-in, the
// log-in takes the token its step just had (never shown).
void checkMail(const SettingsCheckSetUp& setUp, const EmailSettings& email, StepPrinter& steps,
               const MailSignInCheck* signIn = nullptr, bool bearerAllowed = true) {
    const std::string step = "log in to the mail server " + email.host + " as " + email.userName +
                             (signIn ? " with the mail sign-in" : "");
    const TrustStore trust(setUp.appFolder);
    SmtpClient client(setUp.smtpTimeouts, &trust);
    try {
        const SmtpAddress server = parseSmtpAddress(email.host, setUp.smtpPort);
        client.connect(server, EmailReport::systemHostName());
        if (signIn) {
            OAuthLogin login;
            login.user = email.userName;
            login.bearerAllowed = bearerAllowed;
            login.accessToken = [signIn](bool refresh) {
                // A token renewed a moment ago and refused is not renewed again here.
                if (refresh)
                    throw ESmtpError(
                        "the mail server refused the token the sign-in was just renewed with");
                return signIn->accessToken;
            };
            client.authenticate(login);
        } else {
            client.authenticate(email.userName, email.password);
        }
        client.disconnect();
        steps.ok(step);
    } catch (const ESmtpError& error) {
        client.disconnect();
        steps.failed(step, error.what(), exitFailed);
    }
}

} // namespace

namespace {

int runSteps(const SettingsCheckSetUp& setUp, StepPrinter& steps) {
    const std::string settingsStep = "read " + setUp.appFolder + "Settings.ini";
    if (!isRegularFile(setUp.appFolder + "Settings.ini"))
        return steps.failed(settingsStep, "there is none", exitSettingsIncomplete);
    ControlValues controls;
    const UnreadSettings loaded = loadSettings(setUp.appFolder, controls);
    if (const auto problem =
            applySecretFiles(setUp.appFolder, setUp.credentialsDirectory, controls, loaded))
        return steps.failed(settingsStep, *problem, exitSettingsIncomplete);
    std::vector<std::string> refusedRows;
    const auto files = loadFileList(setUp.appFolder, &refusedRows);
    const auto folders = loadFolderList(setUp.appFolder, &refusedRows);
    // A row the run would refuse fails the check; it changes nothing, not even errors.txt.
    for (const std::string& refusal : refusedRows)
        steps.failed("read the list rows", refusal, exitSettingsIncomplete);
    SentinelOptions options;
    try {
        if (const auto refusal = checkStartSettings(
                startCheckInputOf(controls, files.size() + folders.size(), setUp.appFolder),
                Schedule::external))
            return steps.failed(settingsStep, refusal->title + ": " + refusal->text,
                                exitSettingsIncomplete);
        copyTickOptions(controls, options);
    } catch (const Exception& error) {
        return steps.failed(settingsStep, error.what(), exitSettingsIncomplete);
    }
    steps.ok(settingsStep + " (" + std::to_string(files.size()) + " file rows, " +
             std::to_string(folders.size()) + " folder rows)");

    std::set<std::string> remoteFolders;
    for (const auto& row : files)
        remoteFolders.insert(row.remoteDirectory);
    for (const auto& row : folders)
        remoteFolders.insert(row.remoteDirectory);
    checkServer(setUp, options, remoteFolders, steps);
    if (const OAuthSettings oauth = loadOAuthSettings(setUp.appFolder);
        options.sendMail && oauth.auth == MailAuth::OAuth2) {
        // The mail server's log-in needs a token, so a sign-in that fails ends the mail steps.
        const MailSignInCheck signIn = checkMailSignIn(setUp.appFolder);
        if (!signIn.ok) {
            steps.failed("mail sign-in", signIn.text,
                         signIn.settingsWrong ? exitSettingsIncomplete : exitFailed);
            return steps.exitCode();
        }
        steps.ok("mail sign-in (" + signIn.text + ")");
        checkMail(setUp, emailSettingsOf(controls), steps, &signIn,
                  oauth.provider != OAuthProvider::Microsoft);
    } else if (options.sendMail)
        checkMail(setUp, emailSettingsOf(controls), steps);
    return steps.exitCode();
}

} // namespace

int checkSettings(const SettingsCheckSetUp& setUp, std::ostream& out, std::ostream& err) {
    StepPrinter steps(out);
    const int code = runSteps(setUp, steps);
    if (code != exitNormal)
        err << "brindlequill-check: the settings check failed; see the lines above.\n";
    return code;
}
