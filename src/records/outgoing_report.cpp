#include "records/outgoing_report.h"

#include "base/line_text.h"

std::string siteForTitle(const std::string& server) {
    std::string site = singleLine(server);
    // A scheme and credentials typed into the server box are no part of the
    // site's name, and a password must never reach a subject line.
    if (const auto scheme = site.find("://"); scheme != std::string::npos)
        site.erase(0, scheme + 3);
    if (const auto at = site.rfind('@'); at != std::string::npos)
        site.erase(0, at + 1);
    while (!site.empty() && site.back() == '/')
        site.pop_back();
    return site;
}

std::string reportTitle(const OutgoingReport& report) {
    const std::string site = siteForTitle(report.site);
    const std::string forSite = site.empty() ? std::string() : " for " + site;
    switch (report.kind) {
    case ReportKind::FileRow:
        break;
    case ReportKind::FolderRow:
        return "Folder report from Brindlequill" + forSite;
    case ReportKind::Alert:
        return "Alert from Brindlequill" + forSite;
    case ReportKind::Recovery:
        return "Recovery notice from Brindlequill" + forSite;
    case ReportKind::Test:
        return "Test mail from Brindlequill" + forSite;
    }
    return "Report from Brindlequill";
}

const char* reportKindName(ReportKind kind) {
    switch (kind) {
    case ReportKind::FileRow:
        break;
    case ReportKind::FolderRow:
        return "folder-report";
    case ReportKind::Alert:
        return "alert";
    case ReportKind::Recovery:
        return "recovery";
    case ReportKind::Test:
        return "test";
    }
    return "file-report";
}
