#pragma once

#include "config/control_values.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/logs.h"
#include "report/email_report.h"
#include "sentinel/check_cycle.h"
#include "support/server_process.h"
#include "support/smtp_server_fixture.h"
#include "support/temp_dir.h"
#include "transport/ftp_connection.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// A whole sentinel on loopback: an app folder, local masters, a real FTP
// server whose home is the "site", a real SMTP server that records mails, and
// the check cycle wired as the program wires it (pauses shortened).
struct SentinelWorld : testing::Test {
    static constexpr const char* webUser = "webmaster";
    static constexpr const char* webPassword = "W3b-secret!";
    static constexpr const char* viewer = "viewer";
    static constexpr const char* viewerPassword = "V13w-secret!";

    TempDir app;
    TempDir masters;
    TempDir site;
    ServerProcess ftpServer{"ftp_server.py",
                            {"--home", site.path(), "--user", webUser, "--password", webPassword,
                             "--readonly-user", viewer, "--readonly-password", viewerPassword}};
    SmtpTestServer smtp{"noauth"};
    SystemClock clock{"%d/%m/%Y", "%H:%M:%S", pinnedReportTime};
    LiveSettings live;
    Logs logs{app.path(), clock, live, "https://www.brindlequill.example"};
    EmailReport mailer{logs, live, clock, smtp.port(), "testhost"};
    FtpConnection ftp{logs, quickTimings(), app.path()};
    MonitoredFileList list;
    CheckCycle cycle{app.path(),
                     logs,
                     list,
                     ftp,
                     [this](const OutgoingReport& report) { return mailer.sendReport(report); },
                     std::chrono::milliseconds(0)};

    SentinelWorld() { live.setEmail(ReportSide::fields()); }

    static FtpTimings quickTimings() {
        FtpTimings timings;
        timings.pauseAfterConnect = std::chrono::milliseconds(0);
        timings.connectTimeout = std::chrono::seconds(10);
        timings.stallTimeout = std::chrono::seconds(10);
        return timings;
    }

    SentinelOptions options(bool autoRepair = true, bool sendMail = true,
                            bool saveDifferent = true) const {
        SentinelOptions o;
        o.autoRepair = autoRepair;
        o.sendMail = sendMail;
        o.saveDifferent = saveDifferent;
        o.server = "127.0.0.1";
        o.port = ftpServer.port();
        o.userName = webUser;
        o.password = webPassword;
        return o;
    }

    // The main window's server boxes, filled in for the test's user on the
    // server at port.
    static ControlValues serverControls(int port) {
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(port));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", webPassword);
        return controls;
    }

    // The same with mail on through the mail server at smtpPort, for the
    // user "reporter" and no password: a mail sign-in stands in for it.
    static ControlValues signedInMailControls(int port, int smtpPort) {
        ControlValues controls = serverControls(port);
        controls.setChecked("CheckBox2", true);
        controls.setText("Edit6", "smtp://127.0.0.1:" + std::to_string(smtpPort));
        controls.setText("Edit7", "reporter");
        controls.setText("Edit9", "admin@example.com");
        controls.setText("Edit12", "sentinel@example.com");
        return controls;
    }

    // A master in masters/<sub>/<name> and a row for it.
    std::string addMaster(const std::string& sub, const std::string& name,
                          const std::string& content, const std::string& remoteDirectory) {
        std::filesystem::create_directories(masters.path() + sub);
        const std::string path = masters.path() + sub + "/" + name;
        writeFile(path, content);
        list.add({path, remoteDirectory, -1});
        return path;
    }

    // The live copy on the site, at a path below the FTP home.
    void putLive(const std::string& remotePath, const std::string& content) {
        const std::string path = site.path() + remotePath;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        writeFile(path, content);
    }

    std::string liveCopy(const std::string& remotePath) const {
        return readFile(site.path() + remotePath);
    }

    static std::vector<std::string> linesOf(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // The records of logs.txt after its banner, as "file -> status".
    std::vector<std::string> activity() const {
        std::vector<std::string> result;
        const auto lines = linesOf(readFile(app.file("logs.txt")));
        for (std::size_t i = 8; i < lines.size(); ++i) {
            const auto file = lines[i].find(" File: ");
            const auto status = lines[i].find(" ->  Status: ");
            result.push_back(lines[i].substr(file + 7, status - file - 7) + " -> " +
                             lines[i].substr(status + 13));
        }
        return result;
    }

    // The messages of errors.txt, without their date and time.
    std::vector<std::string> errors() const {
        std::vector<std::string> result;
        for (const auto& line : linesOf(readFile(app.file("errors.txt"))))
            result.push_back(line.substr(line.find(" -> ") + 4));
        return result;
    }

    std::vector<std::string> keptCopies() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(app.path() + "Different Files"))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The Subject lines of the mails received so far, in order.
    std::vector<std::string> mailSubjects() const {
        std::vector<std::string> subjects;
        for (int n = 1; smtp.hasMessage(n); ++n) {
            const std::string content = smtp.content(n);
            const std::string headers = "\r\n" + content.substr(0, content.find("\r\n\r\n"));
            const auto start = headers.find("\r\nSubject: ");
            subjects.push_back(
                start == std::string::npos
                    ? "<missing>"
                    : headers.substr(start + 11, headers.find("\r\n", start + 11) - start - 11));
        }
        return subjects;
    }
    // The bodies of the mails received so far, in order.
    std::vector<std::string> mailBodies() const {
        std::vector<std::string> bodies;
        for (int n = 1; smtp.hasMessage(n); ++n) {
            const std::string content = smtp.content(n);
            auto start = content.find("\r\n\r\n");
            start = start == std::string::npos ? content.find("\n\n") + 2 : start + 4;
            std::string body = content.substr(start);
            while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
                body.pop_back();
            bodies.push_back(body);
        }
        return bodies;
    }
};
