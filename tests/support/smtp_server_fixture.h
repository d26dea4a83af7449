#pragma once

#include "base/clock.h"
#include "config/live_settings.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "support/pinned_time.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// tests/servers/smtp_server.py in one mode, with what it recorded.
class SmtpTestServer {
public:
    explicit SmtpTestServer(const std::string& mode, const std::vector<std::string>& extra = {})
        : process_("smtp_server.py", arguments(mode, extra)) {}

    int port() const { return process_.port(); }

    // Every logged line, "N COMMAND" with N the connection number.
    std::vector<std::string> log() const {
        std::vector<std::string> lines;
        if (!pathExists(records_.file("commands.log")))
            return lines;
        std::istringstream in(readFile(records_.file("commands.log")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The lines the client sent, connection numbers and CONNECT lines left out.
    std::vector<std::string> commands() const {
        std::vector<std::string> result;
        for (const std::string& line : log()) {
            const std::string text = line.substr(line.find(' ') + 1);
            if (text != "CONNECT")
                result.push_back(text);
        }
        return result;
    }

    bool hasMessage(int number) const { return pathExists(messageFile(number, "eml")); }
    std::string envelope(int number) const { return readFile(messageFile(number, "envelope")); }
    std::string content(int number) const { return readFile(messageFile(number, "eml")); }
    // The body as a mail reader shows it, decoded by Python's email package.
    std::string decodedBody(int number) const { return readFile(messageFile(number, "text")); }

private:
    std::vector<std::string> arguments(const std::string& mode,
                                       const std::vector<std::string>& extra) const {
        std::vector<std::string> result = {records_.path(), mode,         "--user",
                                           "reporter",      "--password", "secret"};
        result.insert(result.end(), extra.begin(), extra.end());
        return result;
    }

    std::string messageFile(int number, const std::string& kind) const {
        return records_.file("message-" + std::to_string(number) + "." + kind);
    }

    TempDir records_;
    ServerProcess process_;
};

// The program's side: app folder for the logs, pinned clock, live fields.
struct ReportSide {
    explicit ReportSide(int port, SmtpTimeouts timeouts = {}, MailTokenSource tokens = {})
        : report(logs, live, clock, port, "testhost", timeouts, std::move(tokens)) {
        live.setEmail(fields());
    }

    static EmailSettings fields() {
        EmailSettings email;
        email.host = "127.0.0.1";
        email.userName = "reporter";
        email.password = "secret";
        email.from = "sentinel@example.com";
        email.to = "admin@example.com";
        email.cc = "";
        return email;
    }

    template <class Edit> void change(Edit edit) {
        EmailSettings email = live.email();
        edit(email);
        live.setEmail(email);
    }

    std::string errorLog() const {
        return pathExists(logs.errorLogPath()) ? readFile(logs.errorLogPath()) : "";
    }

    TempDir appDir;
    SystemClock clock{"%d/%m/%Y", "%H:%M:%S", pinnedReportTime};
    LiveSettings live;
    Logs logs{appDir.path(), clock, live, "https://www.brindlequill.example"};
    EmailReport report;
};
