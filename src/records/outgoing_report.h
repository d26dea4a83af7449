#pragma once
// A report on its way out: the mail's body, what kind of mail it is (so its
// subject and a chat message's title tell it apart from the others) and the
// findings it tells of, as structured records for the outputs that carry them.
// A report is its text first: a plain string converts to a listed file's
// report, and a report reads as its body where only the text matters.

#include "records/journal.h"

#include <string>
#include <utility>
#include <vector>

enum class ReportKind {
    FileRow,   // a listed file's finding, or a reminder of standing findings
    FolderRow, // the findings of the folder rows in one cycle
    Alert,     // watching fails, or a host key changed
    Recovery,  // watching works again after an alert
    Test,      // "Test Email"
};

struct OutgoingReport {
    ReportKind kind = ReportKind::FileRow;
    std::string body;
    std::string site; // the server's text as typed; "" when the report names none
    std::vector<FindingRecord> findings;
    // Mailed as well as posted to a webhook; false when e-mail notification
    // is off and the report is made for the webhook alone.
    bool byMail = true;

    OutgoingReport() = default;
    OutgoingReport(std::string text) : body(std::move(text)) {} // NOLINT: a text is a report
    OutgoingReport(const char* text) : body(text) {}            // NOLINT
    OutgoingReport(ReportKind k, std::string text, std::string server)
        : kind(k), body(std::move(text)), site(std::move(server)) {}

    operator const std::string&() const { return body; } // NOLINT: senders of plain text
};

// The report's title without a date: "Report from Brindlequill" for a listed
// file's report, as it always was; the other kinds name theirs and the site,
// e.g. "Alert from Brindlequill for ftp.example.com".
std::string reportTitle(const OutgoingReport& report);

// The site as a title may show it: one line, without a user name or password
// written into it ("user:pass@host" shows as "host").
std::string siteForTitle(const std::string& server);

// The kind's short name for machine readers: "file-report", "folder-report",
// "alert", "recovery", "test".
const char* reportKindName(ReportKind kind);
