#include "cli/unattended_options.h"

std::optional<std::string> UnattendedOptions::take(int argc, char** argv, int& i) {
    const std::string arg = argv[i];
    const auto values = [&](int count) { return i + count < argc; };
    if (arg == "--dry-run") {
        dryRun = true;
    } else if (arg == "--verbose" || arg == "-v") {
        verbose = true;
    } else if (arg == "--quiet" || arg == "-q") {
        quiet = true;
    } else if (arg == "--check-settings") {
        checkSettings = true;
    } else if (arg == "--sign-in-mail") {
        signInMail = true;
    } else if (arg == "--show-settings") {
        showSettings = true;
    } else if (arg == "--set" || arg.rfind("--set=", 0) == 0) {
        if (arg == "--set" && !values(1))
            return std::string("--set takes KEY=VALUE");
        const std::string text = arg == "--set" ? argv[++i] : arg.substr(6);
        const auto change = parseSettingAssignment(text);
        if (!change)
            return "--set takes KEY=VALUE, not '" + text + "'";
        settings.push_back(*change);
    } else if (arg == "--set-secret" || arg.rfind("--set-secret=", 0) == 0) {
        if (arg == "--set-secret" && !values(1))
            return std::string("--set-secret takes KEY (the secret comes on standard input)");
        const std::string key = arg == "--set-secret" ? argv[++i] : arg.substr(13);
        if (key.find('=') != std::string::npos)
            return std::string("--set-secret takes only KEY: the secret is read from standard "
                               "input, never from the command line");
        if (secretKey)
            return std::string("--set-secret can be given once (standard input holds one secret)");
        secretKey = key;
    } else if (arg == "--add-file" || arg == "--add-folder") {
        if (!values(2))
            return arg + (arg == "--add-file" ? " takes MASTER REMOTE_DIR" : " takes LOCAL REMOTE");
        const auto kind =
            arg == "--add-file" ? ListChange::Kind::AddFile : ListChange::Kind::AddFolder;
        const std::string local = argv[++i];
        const std::string remote = argv[++i];
        listChanges.push_back({kind, local, remote});
    } else if (arg == "--remove") {
        if (!values(1))
            return std::string("--remove takes the master file or folder of the row");
        listChanges.push_back({ListChange::Kind::Remove, argv[++i], {}});
    } else {
        return std::nullopt;
    }
    return std::string();
}

std::string UnattendedOptions::conflict() const {
    if (verbose && quiet)
        return "--verbose and --quiet cannot go together";
    if (editsSetUp() && (checkSettings || dryRun || verbose || quiet))
        return "--set, --set-secret, --add-file, --add-folder, --remove and --show-settings "
               "edit or show the set-up and run no check; give --check-settings, --dry-run, "
               "--verbose or --quiet in a run of their own";
    if (signInMail && (editsSetUp() || checkSettings || dryRun || verbose || quiet))
        return "--sign-in-mail signs in to mail and does nothing else; give the other options in a "
               "run of their own";
    if (checkSettings && dryRun)
        return "--check-settings runs no cycle; --dry-run has nothing to do with it";
    return {};
}

const char* const unattendedUsage =
    "Running a check:\n"
    "  --dry-run        find and report everything, but change nothing: no upload,\n"
    "                   no delete, no kept copy, no mail, no webhook; logs.txt,\n"
    "                   errors.txt, history.jsonl and TempWork of the folder stay\n"
    "                   as they were (the run works in a temporary folder), and\n"
    "                   no lock file is made where none stands. The summary ends\n"
    "                   in \"; dry run: nothing changed\"\n"
    "  --verbose, -v    list every finding on standard output before the summary,\n"
    "                   one a line: \"<status> <remote path>\", status one of\n"
    "                   different, fixed, missing, restored, unknown, quarantined\n"
    "  --quiet, -q      print nothing when the run exits 0, nor when it exits 3\n"
    "                   and every finding stands unchanged from an earlier report\n"
    "                   (mailed or posted to the webhook; see findings.state);\n"
    "                   otherwise list the findings, as --verbose does, and the\n"
    "                   summary: cron, which mails whatever a job prints, mails\n"
    "                   each finding once and every failure\n"
    "  On a terminal a progress line is kept on standard error (never when standard\n"
    "  error is not a terminal).\n"
    "\n"
    "Checking a set-up without a cycle:\n"
    "  --check-settings read the settings, connect and log in, list each remote\n"
    "                   folder, and log in to the mail server when mail is on\n"
    "                   (no mail is sent); one line per step, \"ok\" or \"FAILED\";\n"
    "                   with SMTP.Auth=oauth2 a \"mail sign-in\" step renews the\n"
    "                   sign-in first (writing the renewed token to MailToken.dat)\n"
    "\n"
    "Signing in to mail with OAuth2 (SMTP.Auth=oauth2, see README):\n"
    "  --sign-in-mail   sign in and keep the sign-in, sealed, in MailToken.dat:\n"
    "                   prints the address to open and the code to enter on\n"
    "                   standard error and waits (Microsoft, or a custom provider\n"
    "                   with SMTP.OAuthDeviceUrl); for Google, the browser address,\n"
    "                   waiting on a port of 127.0.0.1 (or for the address the\n"
    "                   browser was sent to, pasted on standard input). Exit 0 once\n"
    "                   signed in, 1 when refused, timed out or not set up\n"
    "\n"
    "Setting a folder up without the window (no check is run):\n"
    "  --set KEY=VALUE  store one setting in Settings.ini (KEY as in the file,\n"
    "                   e.g. FTP.Server, FTP.Port, SITE.Ignore, ALERTS.WebhookUrl,\n"
    "                   SMTP.Auth, SMTP.OAuthClientId; an http:// OAuth endpoint\n"
    "                   off the loopback address is refused);\n"
    "                   may be repeated; all are written in one replace, and none\n"
    "                   when one is refused (a control character is, in any\n"
    "                   value or path)\n"
    "  --set-secret KEY store a password (FTP.Pass, SMTP.Pass) or the OAuth client\n"
    "                   secret (SMTP.OAuthClientSecret) read from standard\n"
    "                   input, less one trailing line end (at most 16 KiB, no NUL);\n"
    "                   it is sealed under the key in Secrets.key beside\n"
    "                   Settings.ini (or, with SECRETS.Keyring=yes, kept in the\n"
    "                   desktop's keyring)\n"
    "  --add-file MASTER REMOTE_DIR    add a file row to Files.dat\n"
    "  --add-folder LOCAL REMOTE       add a folder row to Folders.dat\n"
    "  --remove MASTER  remove the rows of that master file or folder\n"
    "  --show-settings  print every setting as KEY=VALUE, passwords masked (also\n"
    "                   one inside an address), where each password is kept, and\n"
    "                   who is signed in to mail and when the sign-in was last\n"
    "                   renewed (never a token); a value a fleet's site inherits\n"
    "                   is marked \"(from defaults.ini)\"\n"
    "\n"
    "Passwords kept outside Settings.ini: FTP.PassFile and SMTP.PassFile name a\n"
    "file read at every run; a name not starting with \"/\" is looked up in\n"
    "$CREDENTIALS_DIRECTORY when set (systemd's LoadCredential=), else beside\n"
    "Settings.ini (beside defaults.ini for a name a site inherits). A missing or\n"
    "unreadable file, a symbolic link, a file over 16 KiB or one holding a NUL\n"
    "byte ends the run with status 1.\n";
