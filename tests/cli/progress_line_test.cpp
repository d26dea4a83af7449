// The progress line: drawn on standard error when that is a terminal (a
// pseudo-terminal here), never when it is a file or a pipe.
#include "cli/command_runner.h"
#include "config/control_values.h"
#include "config/settings_file.h"
#include "site/folder_list_store.h"
#include "support/sentinel_fixture.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace {

// Runs the command with standard error on a pseudo-terminal and standard
// output in a file; prints what the terminal showed, exits with its status.
const char* const onTerminal = R"(
import os, pty, subprocess, sys
out_path, err_path = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
with open(out_path, "wb") as out:
    child = subprocess.Popen(sys.argv[3:], stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
os.close(slave)
shown = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
with open(err_path, "wb") as err:
    err.write(shown)
sys.exit(child.wait())
)";

} // namespace

struct ProgressLine : SentinelWorld {
    TempDir scratch;
    // Slow replies, so the folder row takes long enough to be drawn.
    ServerProcess slowServer{"ftp_server.py",
                             {"--home", site.path(), "--user", webUser, "--password", webPassword,
                              "--delay-replies", "150"}};

    void prepare() {
        std::filesystem::create_directories(masters.path() + "site");
        for (int i = 0; i < 8; ++i) {
            const std::string name = "page" + std::to_string(i) + ".html";
            writeFile(masters.path() + "site/" + name, "page " + std::to_string(i));
            putLive(name, "page " + std::to_string(i));
        }
        ControlValues controls = serverControls(slowServer.port());
        saveSettings(app.path(), controls);
        saveFolderList(app.path(), {{masters.path() + "site", "/", -1}});
        TIniFile(app.file("Settings.ini")).WriteString("SITE", "Connections", "1");
    }
};

TEST_F(ProgressLine, IsDrawnOnATerminalAndNeverInAFile) {
    prepare();
    const std::string summary = "checked 8, different 0, fixed 0, missing 0, unknown 0, errors 0\n";

    writeFile(scratch.file("on_terminal.py"), onTerminal);
    const CheckerResult inFile =
        runChecker(std::vector<std::string>{"--folder", app.path()}, scratch);
    EXPECT_EQ(inFile.exitCode, 0) << inFile.err;
    EXPECT_EQ(inFile.out, summary);
    EXPECT_EQ(inFile.err, ""); // standard error is a file here

    const std::string command = "python3 '" + scratch.file("on_terminal.py") + "' '" +
                                scratch.file("tty-out") + "' '" + scratch.file("tty-err") + "' '" +
                                BQ_CHECK_EXECUTABLE + "' --folder '" + app.path() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(scratch.file("tty-out")), summary);
    const std::string shown = readFile(scratch.file("tty-err"));
    EXPECT_THAT(shown, testing::HasSubstr("\rfolder rows: "));
    EXPECT_THAT(shown, testing::MatchesRegex(".*folder rows: [0-9] of 8 paths checked.*"));
    // The line is wiped at the end, so the terminal's next line starts clean.
    EXPECT_THAT(shown, testing::EndsWith("\r\x1b[K"));
}
