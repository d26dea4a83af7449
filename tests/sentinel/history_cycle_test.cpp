/*
 * Tests that the check cycle, wired to a Journal and a SiteCheck, records each finding with its
 * paths, fingerprints, size and kept copy, and that the mails add a details block with a unified
 * diff when the advanced mail-details setting asks for one. HistoryWorld gives one Journal
 * instance to both siteCheck and historyCycle, so findings on file rows and on folder rows end up
 * in the same journal. The helpers split mail bodies at CRLF and pick out the changed lines of a
 * diff. Further tests cover a journal that cannot be written, which is reported through the logs,
 * and local names holding line breaks, which show as "?" in every text.
 */
#include "base/fingerprint.h"
#include "base/system_error.h"
#include "config/advanced_settings.h"
#include "diff/mail_details.h"
#include "history/history_settings.h"
#include "records/journal.h"
#include "site/site_check.h"
#include "site/site_settings.h"
#include "support/sentinel_fixture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <gmock/gmock.h>
#include <map>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Hex MD5 of the whole content, which the tests compare with the journal's fingerprints, kept-copy
// names and the mail's MD5 lines.
std::string md5Of(const std::string& content) {
    TMD5 md5;
    md5.Update(content.data(), static_cast<std::uint32_t>(content.size()));
    return md5.DigestText();
}

// Splits only at CRLF, so a lone "\n" stays inside a line; "a\r\nb" gives {"a","b"}, "a\r\n" gives
// {"a",""}, and an empty text gives {""}.
std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The comparison is "<=" so that a text ending in CRLF still yields its trailing empty piece.
    while (start <= text.size()) {
        const auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The changed lines of the unified diff in a mail body, "+" or "-" first.
std::vector<std::string> diffChanges(const std::vector<std::string>& lines, char mark) {
    // The "+++ " and "--- " header lines are skipped and context lines start with a space, so only
    // changed lines remain, without their mark: "+body{x}" gives "body{x}".
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (!line.empty() && line[0] == mark && line.rfind("+++ ", 0) != 0 &&
            line.rfind("--- ", 0) != 0)
            result.push_back(line.substr(1));
    return result;
}

// The trusted page, eight lines each ending in "\n".
const std::string page = "<html>\n<head><title>Home</title></head>\n<body>\n<h1>Welcome</h1>\n"
                         "<p>Opening hours: 9 to 5.</p>\n<p>Call us.</p>\n</body>\n</html>\n";
// 5007 characters, and 5008 bytes with its newline, the count the cut line must report; it is far
// longer than a mail line may be.
const std::string longIntruderLine = "<!--" + std::string(5000, 'A') + "-->";
// The intruder's page: a changed line, a script, and lines a mail could trip on.
const std::string defaced = "<html>\n<head><title>Home</title></head>\n<body>\n"
                            "<h1>HACKED BY NOBODY</h1>\n<script src=//evil.example/x.js></script>\n"
                            ".\n..two dots\n" +
                            longIntruderLine +
                            "\n<p>Opening hours: 9 to 5.</p>\n<p>Call us.</p>\n</body>\n</html>\n";

} // namespace

// The sentinel with the journal wired as the window and the checker wire it.
struct HistoryWorld : SentinelWorld {
    // A single journal, held in the app folder and read back by records().
    Journal journal{app.path()};
    // Folder rows for siteCheck; empty unless a test adds one.
    MonitoredFileList folders;
    // Mails through the same mock mailer and writes to the same journal as the cycle below.
    SiteCheck siteCheck{
        app.path(),     logs,
        folders,        [this](const std::string& body) { return mailer.sendReport(body); },
        quickTimings(), &journal};
    // Runs with no delay and drives siteCheck itself, so a single runCycle covers both file rows
    // and folder rows.
    CheckCycle historyCycle{app.path(),
                            logs,
                            list,
                            ftp,
                            [this](const std::string& body) { return mailer.sendReport(body); },
                            std::chrono::milliseconds(0),
                            &siteCheck,
                            &journal,
                            false};

    // saveAdvancedSettings returns a falsy value on success, so the test stops here if the key
    // cannot be written.
    void setAdvanced(const std::string& key, const std::string& value) {
        ASSERT_FALSE(saveAdvancedSettings(app.path(), {AdvancedValue(key, value)}));
    }

    void runCycle(const SentinelOptions& o) { ASSERT_TRUE(historyCycle.runCheckCycle(o)); }

    // Reads the journal file afresh each time, so counts show only what actually reached the disk.
    std::vector<FindingRecord> records() const { return readJournal(app.path()).records; }
};

TEST_F(HistoryWorld, ADefacedListedPageIsJournalledAndMailedWithItsDiff) {
    const std::string master = addMaster("m", "index.html", page, "/www");
    putLive("www/index.html", defaced);
    setAdvanced(mailDetailsKey, "Yes");

    // The kept copy goes into this folder, named by its MD5, as the keptCopy assertions below
    // show.
    fs::create_directories(app.path() + "Different Files");
    runCycle(options());
    // The repair uploaded the master again.
    EXPECT_EQ(liveCopy("www/index.html"), page);
    EXPECT_TRUE(errors().empty());

    // The journal holds what logs.txt cannot.
    const auto found = records();
    ASSERT_EQ(found.size(), 1u);
    const FindingRecord& record = found[0];
    EXPECT_EQ(record.row, FindingRecord::Row::File);
    EXPECT_EQ(record.file, "index.html");
    EXPECT_EQ(record.localPath, master);
    EXPECT_EQ(record.remoteFolder, "/www");
    EXPECT_EQ(record.remotePath, "/www/index.html");
    EXPECT_EQ(record.status, "!!!DIFFERENT!!! ==> FIXED !!!");
    // Master and foreign fingerprints are the MD5s of the trusted and defaced pages; the kept
    // copy's name equals the foreign one.
    EXPECT_EQ(record.masterFingerprint, md5Of(page));
    EXPECT_EQ(record.foreignFingerprint, md5Of(defaced));
    EXPECT_EQ(record.keptCopy, md5Of(defaced));
    EXPECT_EQ(readFile(app.file("Different Files/" + record.keptCopy)), defaced);
    EXPECT_EQ(record.foreignSize, static_cast<std::int64_t>(defaced.size()));
    EXPECT_EQ(record.server, "127.0.0.1");
    EXPECT_FALSE(record.time.empty());

    // The mail: the usual line, a blank line, then the details.
    const auto bodies = mailBodies();
    ASSERT_EQ(bodies.size(), 1u);
    const auto lines = crlfLines(bodies[0]);
    ASSERT_GE(lines.size(), 6u);
    // The first line is the plain report, unchanged; the details only follow after the blank line.
    EXPECT_EQ(lines[0], "Date: 14/12/2009 Time: 10:05:33 File: index.html Status: "
                        "!!!DIFFERENT!!! ==> FIXED !!!");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Remote folder: /www");
    EXPECT_EQ(lines[3], "Master MD5: " + md5Of(page));
    EXPECT_EQ(lines[4], "Live copy MD5: " + md5Of(defaced));
    EXPECT_EQ(lines[5], "--- " + master);
    EXPECT_EQ(lines[6], "+++ /www/index.html");
    // Exactly the intruder's lines; "." lines arrive whole (dot-stuffing),
    // the long one cut below the mail's line limit and said so.
    EXPECT_THAT(diffChanges(lines, '+'),
                ElementsAre("<h1>HACKED BY NOBODY</h1>",
                            "<script src=//evil.example/x.js></script>", ".", "..two dots",
                            longIntruderLine.substr(0, mailLineBytes - 1) + " [line cut: " +
                                std::to_string(longIntruderLine.size() + 1) + " bytes in all]"));
    EXPECT_THAT(diffChanges(lines, '-'), ElementsAre("<h1>Welcome</h1>"));
    // 998 bytes is the SMTP line limit without the CRLF; every line of the body has to fit within
    // it.
    for (const auto& line : lines)
        EXPECT_LE(line.size(), 998u);
    // The diff ends on a context line, and the body ends without a CRLF, since the split leaves no
    // empty last piece.
    EXPECT_EQ(lines.back(), " </body>");

    // Put right, the next cycle finds it normal: nothing more in the journal.
    runCycle(options());
    // A second cycle finds the page normal again, so it adds no record and no mail.
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(mailBodies().size(), 1u);
}

TEST_F(HistoryWorld, MailDetailsFollowTheSettingAndItsAbsence) {
    // One round per case: whether the key is written, what the cycle assumes when it is missing,
    // and whether details are expected.
    struct Case {
        const char* what;
        const char* value; // nullptr: no key (Settings.ini without it)
        bool whenAbsent;
        bool details;
    } cases[] = {
        {"absent, in a folder set up before the key", nullptr, false, false},
        {"absent, in settings started afresh", nullptr, true, true},
        {"No", "No", true, false},
        {"Yes", "Yes", false, true},
    };
    addMaster("m", "index.html", page, "/www");
    int mails = 0;
    for (const Case& c : cases) {
        // Settings.ini is rewritten each round so a key from the previous case cannot linger; it
        // then holds only a [SETTINGS] section.
        std::remove(app.file("Settings.ini").c_str());
        writeFile(app.file("Settings.ini"), "[SETTINGS]\r\nEdit1=127.0.0.1\r\n");
        if (c.value)
            setAdvanced(mailDetailsKey, c.value);
        // The cycle and loadHistorySettings get the same whenAbsent value, and the loader's answer
        // is checked before the cycle relies on it.
        historyCycle.setMailDetailsWhenAbsent(c.whenAbsent);
        EXPECT_EQ(loadHistorySettings(app.path(), c.whenAbsent).mailDetails, c.details) << c.what;
        // The previous round repaired the page, so it is defaced again; each round then adds
        // exactly one mail, which the mails counter tracks.
        putLive("www/index.html", defaced);
        runCycle(options());
        const auto bodies = mailBodies();
        ASSERT_EQ(bodies.size(), std::size_t(++mails)) << c.what;
        const std::string usual = "Date: 14/12/2009 Time: 10:05:33 File: index.html Status: "
                                  "!!!DIFFERENT!!! ==> FIXED !!!";
        if (c.details)
            EXPECT_THAT(bodies.back(),
                        testing::StartsWith(usual + "\r\n\r\nRemote folder: /www\r\n"))
                << c.what;
        else
            EXPECT_EQ(bodies.back(), usual) << c.what; // byte for byte as before
    }
    // Puts the cycle back to not assuming details when the key is absent.
    historyCycle.setMailDetailsWhenAbsent(false);
}

// Notifications are on unless the key says "No"; with no Settings.ini at all, mailDetails simply
// follows the whenAbsent argument.
TEST(HistorySettingsFile, NotificationsAreOnUnlessNo) {
    TempDir app;
    EXPECT_TRUE(loadHistorySettings(app.path(), false).notifications);
    EXPECT_FALSE(loadHistorySettings(app.path(), false).mailDetails);
    EXPECT_TRUE(loadHistorySettings(app.path(), true).mailDetails); // no Settings.ini at all
    ASSERT_FALSE(saveAdvancedSettings(app.path(), {AdvancedValue(notificationsKey, "No")}));
    EXPECT_FALSE(loadHistorySettings(app.path(), false).notifications);
    ASSERT_FALSE(saveAdvancedSettings(app.path(), {AdvancedValue(notificationsKey, "Yes")}));
    EXPECT_TRUE(loadHistorySettings(app.path(), false).notifications);
}

TEST_F(HistoryWorld, FolderRowFindingsAreJournalledPathByPathAndMailedWithDiffs) {
    // Three masters: index.html and css/site.css exist live but differ, while gone.html is never
    // put live, so it counts as missing.
    const std::string root = masters.path() + "www";
    fs::create_directories(root + "/css");
    writeFile(root + "/index.html", page);
    writeFile(root + "/css/site.css", "body{}\n");
    writeFile(root + "/gone.html", "was deleted\n");
    folders.add({root, "/www", -1});
    // The defaced page is longer than the master, so the sizes alone show the difference.
    putLive("www/index.html", defaced); // sizes differ
    putLive("www/css/site.css", "body{x}\n");
    // Has no master, so it is an unknown file; with quarantine on it must disappear from the site.
    putLive("www/shell.php", "<?php system($_GET['c']); ?>\n");
    SiteSettings settings;
    settings.quarantine = true;
    ASSERT_FALSE(saveSiteSettings(app.path(), settings));
    setAdvanced(mailDetailsKey, "Yes");

    // Without keeping copies the sizes would settle it; the mail's diff
    // needs the live copy all the same.
    runCycle(options(true, true, false));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(liveCopy("www/index.html"), page);
    EXPECT_EQ(liveCopy("www/gone.html"), "was deleted\n");
    EXPECT_FALSE(fs::exists(site.path() + "www/shell.php"));

    // Keyed by the path relative to the row root, so there is one record for each of the four
    // paths.
    std::map<std::string, FindingRecord> byFile;
    for (const FindingRecord& record : records()) {
        EXPECT_EQ(record.row, FindingRecord::Row::Folder);
        EXPECT_EQ(record.server, "127.0.0.1");
        byFile[record.file] = record;
    }
    ASSERT_EQ(byFile.size(), 4u);
    const FindingRecord& index = byFile.at("index.html");
    EXPECT_EQ(index.localPath, root + "/index.html");
    EXPECT_EQ(index.remoteFolder, "/www");
    EXPECT_EQ(index.remotePath, "/www/index.html");
    EXPECT_EQ(index.status, "!!!DIFFERENT!!! ==> FIXED !!!");
    EXPECT_EQ(index.masterFingerprint, md5Of(page));
    EXPECT_EQ(index.foreignFingerprint, md5Of(defaced));
    EXPECT_EQ(index.keptCopy, ""); // not kept: saving is off
    EXPECT_EQ(index.foreignSize, static_cast<std::int64_t>(defaced.size()));
    const FindingRecord& css = byFile.at("css/site.css");
    EXPECT_EQ(css.remoteFolder, "/www/css");
    EXPECT_EQ(css.remotePath, "/www/css/site.css");
    EXPECT_EQ(css.localPath, root + "/css/site.css");
    const FindingRecord& gone = byFile.at("gone.html");
    EXPECT_EQ(gone.status, "!!!MISSING!!! ==> RESTORED !!!");
    // A missing file has no foreign copy, which is recorded as -1.
    EXPECT_EQ(gone.foreignSize, -1);
    const FindingRecord& shell = byFile.at("shell.php");
    EXPECT_EQ(shell.status, "!!!UNKNOWN FILE!!! ==> QUARANTINED !!!");
    // For an unknown file, localPath is where its master would sit under the row root.
    EXPECT_EQ(shell.localPath, root + "/shell.php"); // where it would be
    // The quarantined plant is kept even with saving off, named by its MD5.
    EXPECT_EQ(shell.keptCopy, md5Of("<?php system($_GET['c']); ?>\n"));
    EXPECT_TRUE(fs::exists(app.file("Different Files/" + shell.keptCopy)));

    // One mail: the usual lines, then each changed file's details.
    const auto bodies = mailBodies();
    ASSERT_EQ(bodies.size(), 1u);
    const std::string& body = bodies[0];
    // The usual lines end at the first blank line, and they must contain no MD5 so that they read
    // exactly as before.
    const auto blank = body.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    const std::string usual = body.substr(0, blank);
    EXPECT_EQ(usual.find("MD5"), std::string::npos);
    EXPECT_THAT(usual, HasSubstr("File: /www/index.html Status: !!!DIFFERENT!!! ==> FIXED !!!"));
    // The offset of 4 skips the "\r\n\r\n" separator, so the details start on the first "File:"
    // line.
    const auto details = crlfLines(body.substr(blank + 4));
    const auto indexBlock = std::find(details.begin(), details.end(), "File: /www/index.html");
    ASSERT_NE(indexBlock, details.end());
    EXPECT_EQ(*(indexBlock + 1), "Remote folder: /www");
    EXPECT_EQ(*(indexBlock + 2), "Master MD5: " + md5Of(page));
    EXPECT_EQ(*(indexBlock + 3), "Live copy MD5: " + md5Of(defaced));
    EXPECT_EQ(*(indexBlock + 4), "--- " + root + "/index.html");
    const auto cssBlock = std::find(details.begin(), details.end(), "File: /www/css/site.css");
    ASSERT_NE(cssBlock, details.end());
    EXPECT_EQ(*(cssBlock + 1), "Remote folder: /www/css");
    // Each block up to the next one's "File:" line.
    const auto blockOf = [&details](auto start) {
        const auto next = std::find_if(start + 1, details.end(), [](const std::string& line) {
            return line.rfind("File: ", 0) == 0;
        });
        return std::vector<std::string>(start, next);
    };
    EXPECT_THAT(diffChanges(blockOf(cssBlock), '+'), ElementsAre("body{x}"));
    EXPECT_THAT(diffChanges(blockOf(cssBlock), '-'), ElementsAre("body{}"));
    // These are the same five added lines the listed-page test names one by one.
    EXPECT_EQ(diffChanges(blockOf(indexBlock), '+').size(), 5u);
    EXPECT_THAT(diffChanges(blockOf(indexBlock), '-'), ElementsAre("<h1>Welcome</h1>"));
}

TEST_F(HistoryWorld, AJournalThatCannotBeWrittenIsReportedLikeALog) {
    addMaster("m", "index.html", page, "/www");
    putLive("www/index.html", defaced);
    const std::string elsewhere = masters.file("other.txt");
    writeFile(elsewhere, "untouched");
    // The journal path becomes a symbolic link to another file; writing through it must fail with
    // ELOOP and leave the target as it was.
    ASSERT_EQ(::symlink(elsewhere.c_str(), journal.path().c_str()), 0);

    runCycle(options());
    // logs.txt still gets its line even though the journal write failed.
    EXPECT_THAT(activity(), ElementsAre("index.html -> !!!DIFFERENT!!! ==> FIXED !!!"));
    const auto failure = logs.takeWriteFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->path, journal.path());
    EXPECT_EQ(logWriteFailureText(*failure),
              "Cannot write " + journal.path() + " (" + systemErrorText(ELOOP) + ")");
    EXPECT_EQ(readFile(elsewhere), "untouched");

    // Reported once while it keeps failing; again after it worked once more.
    putLive("www/index.html", defaced);
    // A second failure in a row is not reported again.
    runCycle(options());
    EXPECT_FALSE(logs.takeWriteFailure());
    // Once the link is removed the write succeeds; that success reports nothing, and the journal
    // holds only the record from this last cycle.
    std::remove(journal.path().c_str());
    putLive("www/index.html", defaced);
    runCycle(options());
    EXPECT_FALSE(logs.takeWriteFailure());
    EXPECT_EQ(records().size(), 1u);
}

// Local names holding line breaks, in a failed repair's status above all,
// never add lines of their own to logs.txt, errors.txt, the mails or the
// journal's texts: each control character shows as "?".
TEST_F(HistoryWorld, NamesWithLineBreaksAddNoLinesToLogsMailsOrTheJournal) {
    // The "\n" in this folder name would start a forged log line if it were written as it is.
    const std::string forgedFolder = "m\nDate: 14/12/2009 -> forged";
    const std::string master = addMaster(forgedFolder, "index.html", "trusted", "/");
    putLive("index.html", "defaced!");
    // A "\r\n" pair, which must show as two "?" characters.
    const std::string rowRoot = masters.path() + "w\r\nError #99 : forged";
    std::filesystem::create_directories(rowRoot);
    writeFile(rowRoot + "/gone.html", "deleted on the site");
    std::filesystem::create_directories(site.path() + "www");
    folders.add({rowRoot, "/www", -1});
    SentinelOptions o = options();
    // This account may not upload, so both repairs fail and their statuses carry the local path.
    o.userName = viewer; // every upload is refused
    o.password = viewerPassword;

    runCycle(o);

    // The shown forms: one "?" in place of "\n" and two in place of "\r\n".
    const std::string shownMaster = masters.path() + "m?Date: 14/12/2009 -> forged/index.html";
    const std::string shownRestore = masters.path() + "w??Error #99 : forged/gone.html";
    EXPECT_THAT(
        activity(),
        ElementsAre(
            "index.html -> !!!DIFFERENT!!! ==> ERROR ON UPLOAD ORIGINAL FILE " + shownMaster,
            "gone.html -> !!!MISSING!!! ==> ERROR ON UPLOAD ORIGINAL FILE " + shownRestore));
    const auto logLines = linesOf(readFile(app.file("logs.txt")));
    EXPECT_EQ(logLines.size(), 10u);
    const auto errorLines = linesOf(readFile(app.file("errors.txt")));
    ASSERT_FALSE(errorLines.empty());
    // Every line of errors.txt starts with the timestamp and "Error #", so no forged line got in.
    for (const auto& line : errorLines)
        EXPECT_EQ(line.rfind("14/12/2009 10:05:33 -> Error #", 0), 0u) << line;

    const auto mails = mailBodies();
    // One mail for the file row and one folder report from siteCheck.
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0], "Date: 14/12/2009 Time: 10:05:33 File: index.html Status: !!!DIFFERENT!!! "
                        "==> ERROR ON UPLOAD ORIGINAL FILE " +
                            shownMaster);
    for (const auto& line : linesOf(mails[1]))
        EXPECT_TRUE(line.rfind("Date: ", 0) == 0 || line.rfind("File: /www/", 0) == 0 ||
                    line.rfind("Error #16 : ", 0) == 0)
            << line;
    EXPECT_THAT(mails[1], testing::EndsWith("\r\nFile: /www/gone.html Status: !!!MISSING!!! ==> "
                                            "ERROR ON UPLOAD ORIGINAL FILE " +
                                            shownRestore));

    // Status and file texts are stored cleaned, while localPath keeps the real name, as the any_of
    // check below requires.
    const auto found = records();
    ASSERT_EQ(found.size(), 2u);
    for (const auto& record : found) {
        EXPECT_EQ(record.status.find_first_of("\r\n"), std::string::npos) << record.status;
        EXPECT_EQ(record.file.find_first_of("\r\n"), std::string::npos) << record.file;
    }
    // The paths the program acts on stay as they are.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(),
                            [&](const FindingRecord& r) { return r.localPath == master; }));
}
