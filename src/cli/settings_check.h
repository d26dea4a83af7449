#pragma once
// --check-settings: everything a cycle needs, tried without running one.
// Reads the settings (and the password files they name), connects and logs
// in to the FTP server with the folder's trust files, lists each remote
// folder of the list, and logs in to the mail server when mail is on, ending
// after AUTH with QUIT so no mail is sent. One line per step on standard
// output, "ok" or "FAILED" and why; nothing in the folder is written.

#include "report/smtp_client.h"
#include "transport/ftp_timings.h"

#include <ostream>
#include <string>

struct SettingsCheckSetUp {
    std::string appFolder;
    std::string credentialsDirectory; // $CREDENTIALS_DIRECTORY, or empty
    FtpTimings timings;
    SmtpTimeouts smtpTimeouts;
    int smtpPort = 25; // when the SMTP server names none
};

// The exit status: 0 when every step passed, else that of the first that
// failed (1 for the settings, 4 for the server or the mail server).
int checkSettings(const SettingsCheckSetUp& setUp, std::ostream& out, std::ostream& err);
