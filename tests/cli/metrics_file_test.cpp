// --metrics FILE: the real checker's run read back by Prometheus' own
// text-format parser (python3-prometheus-client), and paths it cannot write.
#include "alerts/cycle_metrics.h"
#include "config/control_values.h"
#include "config/file_list_store.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/sentinel_fixture.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using testing::HasSubstr;

namespace {

// One sample as the parser read it.
struct Sample {
    std::string type;   // the family's TYPE
    std::string help;   // the family's HELP
    std::string folder; // the folder label
    double value = 0;
};

// The file parsed by prometheus_client.parser; a file the parser refuses
// fails the test. Keyed by sample name and its labels but the folder
// ("name|outcome=checked|row=/www").
std::map<std::string, Sample> parseMetrics(const std::string& file, const TempDir& scratch) {
    const std::string script = scratch.file("parse.py");
    const std::string out = scratch.file("parsed.txt");
    writeFile(
        script,
        "import sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "out = open(sys.argv[2], 'w')\n"
        "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
        "    for s in family.samples:\n"
        "        key = s.name + ''.join('|%s=%s' % (k, v) for k, v in sorted(s.labels.items())\n"
        "                               if k not in ('folder', 'master'))\n"
        "        out.write('\\t'.join([key, family.type, family.documentation,\n"
        "                  s.labels['folder'].replace('\\n', '\\\\n'), repr(s.value)]) + '\\n')\n");
    const std::string command = "/usr/bin/python3 '" + script + "' '" + file + "' '" + out + "'";
    std::map<std::string, Sample> samples;
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "the parser refused " << file << ":\n" << readFile(file);
        return samples;
    }
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 5)
            samples[fields[0]] = {fields[1], fields[2], fields[3], std::stod(fields[4])};
    }
    return samples;
}

struct CheckerRun {
    int exitCode = -1;
    std::string err;
};

CheckerRun runChecker(const std::string& arguments, const TempDir& scratch) {
    const std::string err = scratch.file("stderr.txt");
    const std::string command =
        std::string("'") + BQ_CHECK_EXECUTABLE + "' " + arguments + " >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(err)};
}

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct MetricsFile : SentinelWorld {
    TempDir scratch;
    TempDir collector; // node_exporter's textfile folder

    void prepareFolder() {
        ControlValues controls;
        controls.setText("Edit1", "127.0.0.1");
        controls.setText("Edit2", std::to_string(ftpServer.port()));
        controls.setText("Edit3", webUser);
        controls.setText("Edit4", webPassword);
        controls.setText("Edit5", "10");
        controls.setChecked("CheckBox1", true);
        saveSettings(app.path(), controls);
        saveFileList(app.path(), list.rows());
    }
    std::string folderLabel() const {
        std::string folder = app.path();
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
};

TEST_F(MetricsFile, ARunsOutcomeIsReadByThePrometheusParser) {
    addMaster("m", "index.html", "trusted", "/");
    addMaster("m", "about.html", "about us", "/");
    putLive("index.html", "defaced!");
    putLive("about.html", "about us");
    std::filesystem::create_directories(masters.path() + "www");
    writeFile(masters.path() + "www/page.html", "page");
    putLive("www/page.html", "changed");
    putLive("www/planted.php", "evil");
    prepareFolder();
    ASSERT_FALSE(saveFolderList(app.path(), {{masters.path() + "www", "/www", -1}}));
    const std::string prom = collector.file("brindlequill.prom");
    const double before = unixNow();
    const CheckerRun run =
        runChecker("--folder '" + app.path() + "' --metrics '" + prom + "'", scratch);
    const double after = unixNow();
    ASSERT_EQ(run.exitCode, 3) << run.err;

    const auto samples = parseMetrics(prom, scratch);
    const std::map<std::string, double> expected = {
        {"brindlequill_files_checked", 3},
        {"brindlequill_files_different", 2},
        {"brindlequill_files_fixed", 2},
        {"brindlequill_files_missing", 0},
        {"brindlequill_files_restored", 0},
        {"brindlequill_files_unknown", 1},
        // each row's share, by outcome: the listed files, then the folder row
        {"brindlequill_row_files|outcome=checked|row=listed files", 2},
        {"brindlequill_row_files|outcome=different|row=listed files", 1},
        {"brindlequill_row_files|outcome=fixed|row=listed files", 1},
        {"brindlequill_row_files|outcome=unknown|row=listed files", 0},
        {"brindlequill_row_files|outcome=checked|row=/www", 1},
        {"brindlequill_row_files|outcome=different|row=/www", 1},
        {"brindlequill_row_files|outcome=fixed|row=/www", 1},
        {"brindlequill_row_files|outcome=unknown|row=/www", 1},
        {"brindlequill_files_quarantined", 0},
        {"brindlequill_error_lines", 0},
        {"brindlequill_cycle_connected", 1},
        {"brindlequill_cycle_exit_status", 3},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(samples.contains(name));
        EXPECT_EQ(samples.at(name).value, value);
        EXPECT_EQ(samples.at(name).type, "gauge");
        EXPECT_FALSE(samples.at(name).help.empty());
        EXPECT_EQ(samples.at(name).folder, folderLabel());
    }
    ASSERT_TRUE(samples.contains("brindlequill_cycle_end_time_seconds"));
    EXPECT_GE(samples.at("brindlequill_cycle_end_time_seconds").value, before - 1);
    EXPECT_LE(samples.at("brindlequill_cycle_end_time_seconds").value, after + 1);
    ASSERT_TRUE(samples.contains("brindlequill_cycle_duration_seconds"));
    EXPECT_GE(samples.at("brindlequill_cycle_duration_seconds").value, 0);
    // Only the finished file lies in the collector's folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(collector.path()),
                            std::filesystem::directory_iterator()),
              1);

    // The next run replaces it: a run that cannot connect says so.
    ControlValues controls;
    loadSettings(app.path(), controls);
    controls.setText("Edit4", "wrong password");
    saveSettings(app.path(), controls);
    ASSERT_EQ(
        runChecker("--folder '" + app.path() + "' --metrics='" + prom + "'", scratch).exitCode, 4);
    const auto failed = parseMetrics(prom, scratch);
    EXPECT_EQ(failed.at("brindlequill_cycle_exit_status").value, 4);
    EXPECT_EQ(failed.at("brindlequill_cycle_connected").value, 0);
    EXPECT_EQ(failed.at("brindlequill_files_checked").value, 0);
}

// Label values with a quote, a backslash and a line break survive the
// escaping: the parser reads the folder back as it was.
TEST_F(MetricsFile, LabelValuesAreEscaped) {
    CycleMetrics metrics;
    metrics.folder = "/srv/we\"ird\\site\nfolder/";
    metrics.exitStatus = 0;
    const std::string prom = collector.file("odd.prom");
    ASSERT_EQ(writeMetricsFile(prom, prometheusText(metrics)), "");
    const auto samples = parseMetrics(prom, scratch);
    ASSERT_TRUE(samples.contains("brindlequill_files_checked"));
    EXPECT_EQ(samples.at("brindlequill_files_checked").folder, "/srv/we\"ird\\site\\nfolder");
}

// A metrics file that cannot be written: a clear line naming it, exit 4 (a
// run that could not write its outputs), and nothing left in its place. A
// device node, a fifo or a link is never replaced by a regular file.
TEST_F(MetricsFile, APathThatCannotBeWrittenFailsTheRunAndLeavesNothing) {
    addMaster("m", "index.html", "trusted", "/");
    putLive("index.html", "trusted");
    prepareFolder();
    writeFile(collector.file("a-file"), "not a folder");
    ASSERT_EQ(::mkfifo(collector.file("fifo.prom").c_str(), 0644), 0);
    std::filesystem::create_symlink(collector.file("a-file"), collector.file("link.prom"));
    // As root, a node of its own in a folder a save could write: the null device.
    const bool ownNode = ::geteuid() == 0 && ::mknod(collector.file("null.prom").c_str(),
                                                     S_IFCHR | 0666, ::makedev(1, 3)) == 0;
    struct Case {
        std::string path;
        const char* reason;
    } cases[] = {
        {collector.file("missing/brindlequill.prom"), "No such file or directory"},
        {collector.file("a-file/brindlequill.prom"), "Not a directory"},
        {collector.path(), "it is a folder, not a regular file"}, // the collector's folder
        {"/dev/null", "it is a character device, not a regular file"},
        {collector.file("fifo.prom"), "it is a fifo, not a regular file"},
        {collector.file("link.prom"), "it is a symbolic link, not a regular file"},
        {ownNode ? collector.file("null.prom") : "/dev/null",
         "it is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CheckerRun run =
            runChecker("--folder '" + app.path() + "' --metrics '" + c.path + "'", scratch);
        EXPECT_EQ(run.exitCode, 4);
        EXPECT_THAT(run.err, HasSubstr("Cannot write the metrics file " + c.path + " ("));
        EXPECT_THAT(run.err, HasSubstr(c.reason));
    }
    EXPECT_EQ(readFile(collector.file("a-file")), "not a folder");
    EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
    EXPECT_EQ(std::filesystem::symlink_status(collector.file("fifo.prom")).type(),
              std::filesystem::file_type::fifo);
    EXPECT_EQ(std::filesystem::symlink_status(collector.file("link.prom")).type(),
              std::filesystem::file_type::symlink);
    if (ownNode) {
        EXPECT_EQ(std::filesystem::symlink_status(collector.file("null.prom")).type(),
                  std::filesystem::file_type::character);
    }
    // Only what the test put there: no temporary file left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(collector.path()),
                            std::filesystem::directory_iterator()),
              ownNode ? 4 : 3);
    EXPECT_EQ(runChecker("--folder '" + app.path() + "' --metrics", scratch).exitCode, 2);
}
