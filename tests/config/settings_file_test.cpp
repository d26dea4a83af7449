#include "config/cipher.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "file_size_limit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The window's controls as a map. Setting a box to another state runs its click
// handler, as the window does.
class FakeControls : public SettingsControls {
public:
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> boxes;
    std::map<std::string, std::function<void()>> clickHandlers;
    std::vector<std::string> clicks;

    std::string text(const std::string& name) const override { return texts.at(name); }
    void setText(const std::string& name, const std::string& value) override {
        texts.at(name) = value;
    }
    bool checked(const std::string& name) const override { return boxes.at(name); }
    void setChecked(const std::string& name, bool value) override {
        bool& box = boxes.at(name);
        if (box == value)
            return;
        box = value;
        clicks.push_back(name);
        if (auto handler = clickHandlers.find(name); handler != clickHandlers.end())
            handler->second();
    }
};

// The controls as the window shows them before anything is loaded.
FakeControls windowDefaults() {
    FakeControls c;
    for (const char* name :
         {"Edit1", "Edit3", "Edit4", "Edit6", "Edit7", "Edit8", "Edit11", "Edit12"})
        c.texts[name] = "";
    c.texts["Edit2"] = "21";
    c.texts["Edit5"] = "60";
    c.texts["Edit9"] = "someone@example.com";
    for (int i = 1; i <= 9; ++i)
        c.boxes["CheckBox" + std::to_string(i)] = false;
    c.boxes["CheckBox1"] = true;
    c.boxes["CheckBox3"] = true;
    return c;
}

// Every stored control with a value that differs from the defaults.
FakeControls filledIn() {
    FakeControls c = windowDefaults();
    c.texts = {{"Edit1", "ftp.example.com"},
               {"Edit2", "2121"},
               {"Edit3", "webmaster"},
               {"Edit4", "s3cr=t \"x\""},
               {"Edit5", "15"},
               {"Edit6", "smtp.example.com"},
               {"Edit7", "mailer"},
               {"Edit8", "m@il pass"},
               {"Edit12", "from@example.com"},
               {"Edit9", "to@example.com"},
               {"Edit11", "cc@example.com"}};
    for (const char* box : {"CheckBox1", "CheckBox9", "CheckBox5", "CheckBox4", "CheckBox6",
                            "CheckBox7", "CheckBox2"})
        c.boxes[box] = box != std::string("CheckBox1");
    return c;
}

// The stored controls in the order the file is read.
const std::vector<std::string> loadOrder = {
    "Edit1",     "Edit2",     "Edit3",     "Edit4",     "Edit5",     "CheckBox1",
    "CheckBox9", "CheckBox5", "CheckBox4", "CheckBox6", "CheckBox7", "CheckBox2",
    "Edit6",     "Edit7",     "Edit8",     "Edit12",    "Edit9",     "Edit11"};

bool isBox(const std::string& name) {
    return name.rfind("CheckBox", 0) == 0;
}

std::string hex(const std::string& text) {
    return encipherToHex(text, credentialKey());
}

class SettingsFile : public testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("Settings.ini");
};

} // namespace

TEST_F(SettingsFile, WithoutAFileTheControlsKeepTheWindowDefaults) {
    FakeControls controls = windowDefaults();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts, windowDefaults().texts);
    EXPECT_EQ(controls.boxes, windowDefaults().boxes);
    EXPECT_TRUE(controls.clicks.empty());
}

// The passwords' own keys stay empty; [SECRETS] names where the set one is kept.
TEST_F(SettingsFile, SavingFromScratchWritesTheEighteenKeysInOrder) {
    FakeControls controls = filledIn();
    controls.texts["Edit8"] = "";
    saveSettings(dir.path(), controls);
    const std::string text = readFile(path);
    const std::string secrets = "[SECRETS]\r\nFTP.Pass=sealed:";
    ASSERT_NE(text.find(secrets), std::string::npos) << text;
    const std::string sealed = text.substr(text.find(secrets) + secrets.size());
    EXPECT_EQ(sealed.find("\r\n"), sealed.size() - 2) << "one line, the last";
    EXPECT_EQ(text.substr(0, text.find(secrets)),
              "[FTP]\r\nServer=" + hex("ftp.example.com") +
                  "\r\nPort=2121\r\nUser=" + hex("webmaster") + "\r\nPass=" +
                  "\r\n[MONITOR]\r\nTime=15\r\n[REPAIR]\r\nAuto=No\r\n"
                  "[SAVE]\r\nDifferent=Yes\r\n[INSTANCE]\r\nSingle=Yes\r\n"
                  "[MEMORY]\r\nReduce=Yes\r\n[STARTUP]\r\nSTART=Yes\r\n"
                  "SENTINEL=Yes\r\n[NOTIFY]\r\nEnableEmail=Yes\r\n[SMTP]\r\nHost=" +
                  hex("smtp.example.com") + "\r\nUser=" + hex("mailer") +
                  "\r\nPass=\r\n[EMAIL]\r\nFrom=from@example.com\r\n"
                  "To=to@example.com\r\nCC=cc@example.com\r\n");
    struct stat info {};
    stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(hex("ftp.example.com").find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(SettingsFile, LoadingWhatWasSavedGivesTheSameControls) {
    const FakeControls saved = filledIn();
    saveSettings(dir.path(), saved);

    FakeControls loaded = windowDefaults();
    loaded.boxes["CheckBox3"] = false; // not stored: stays as it is
    loadSettings(dir.path(), loaded);
    for (const std::string& name : loadOrder) {
        if (isBox(name))
            EXPECT_EQ(loaded.boxes[name], saved.boxes.at(name)) << name;
        else
            EXPECT_EQ(loaded.texts[name], saved.texts.at(name)) << name;
    }
    EXPECT_FALSE(loaded.boxes["CheckBox3"]);
}

// "Save logs only if file was modified" is kept under [LOGS], written only
// once ticked: a file from before saves as it did while the box stays
// unticked, and the box loads even where a bad value stops the other keys.
TEST_F(SettingsFile, LogFilterIsKeptOnceTickedAndOnlyThen) {
    FakeControls controls = filledIn();
    saveSettings(dir.path(), controls);
    const std::string before = readFile(path);
    EXPECT_EQ(before.find("LOGS"), std::string::npos);

    controls.boxes["CheckBox8"] = true;
    saveSettings(dir.path(), controls);
    EXPECT_EQ(readFile(path), before + "[LOGS]\r\nOnlyModified=Yes\r\n");
    FakeControls loaded = windowDefaults();
    loadSettings(dir.path(), loaded);
    EXPECT_TRUE(loaded.boxes["CheckBox8"]);

    controls.boxes["CheckBox8"] = false;
    saveSettings(dir.path(), controls);
    EXPECT_EQ(readFile(path), before + "[LOGS]\r\nOnlyModified=No\r\n");
    loadSettings(dir.path(), loaded);
    EXPECT_FALSE(loaded.boxes["CheckBox8"]);

    writeFile(path, "[FTP]\r\nServer=not hex\r\n[LOGS]\r\nOnlyModified=Yes\r\n");
    FakeControls stopped = windowDefaults();
    loadSettings(dir.path(), stopped);
    EXPECT_TRUE(stopped.boxes["CheckBox8"]);
    EXPECT_EQ(stopped.texts["Edit2"], "21");
}

TEST_F(SettingsFile, SavingAgainReplacesValuesAndKeepsHandWrittenLines) {
    writeFile(path, "; my notes\n[EXTRA]\nKeep=me\n[FTP]\nPort=1\n");
    saveSettings(dir.path(), filledIn());
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("; my notes\n[EXTRA]\nKeep=me\n[FTP]\nPort=2121\n", 0), 0u);
    EXPECT_EQ(TIniFile(path).ReadString("EMAIL", "CC"), "cc@example.com");
}

struct FlagCase {
    std::string stored;
    bool ticked;
};

class SettingsFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(SettingsFlag, OnlyTheExactYesTicksTheBox) {
    TempDir dir;
    writeFile(dir.file("Settings.ini"), "[INSTANCE]\r\nSingle=" + GetParam().stored + "\r\n");
    FakeControls controls = windowDefaults();
    controls.boxes["CheckBox5"] = !GetParam().ticked;
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.boxes["CheckBox5"], GetParam().ticked) << GetParam().stored;
}

// Blanks and one pair of quotes go before the comparison, as the profile rules say.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFlag,
                         testing::Values(FlagCase{"Yes", true}, FlagCase{"  Yes  ", true},
                                         FlagCase{"\"Yes\"", true}, FlagCase{"yes", false},
                                         FlagCase{"YES", false}, FlagCase{"No", false},
                                         FlagCase{"", false}, FlagCase{"1", false},
                                         FlagCase{"Yes.", false}));

TEST_F(SettingsFile, AbsentKeysEmptyTheirControlsWithoutRestoringDefaults) {
    writeFile(path, "[FTP]\r\nServer=" + hex("only.example.com") + "\r\n");
    FakeControls controls = filledIn();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts["Edit1"], "only.example.com");
    for (const std::string& name : loadOrder) {
        if (name == "Edit1")
            continue;
        if (isBox(name))
            EXPECT_FALSE(controls.boxes[name]) << name;
        else
            EXPECT_EQ(controls.texts[name], "") << name;
    }
}

TEST_F(SettingsFile, EncipheredValuesReadOddLengthUpperCaseAndEmpty) {
    std::string upper = hex("webmaster");
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    writeFile(path, "[FTP]\nServer=" + hex("ftp.example.com") + "7\nUser=" + upper +
                        "\nPass=\n[SMTP]\nHost=a\n");
    FakeControls controls = filledIn();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts["Edit1"], "ftp.example.com");
    EXPECT_EQ(controls.texts["Edit3"], "webmaster");
    EXPECT_EQ(controls.texts["Edit4"], "");
    EXPECT_EQ(controls.texts["Edit6"], "");
}

TEST_F(SettingsFile, AValueUnderAnotherKeyLoadsAsOtherText) {
    writeFile(path, "[FTP]\nServer=" + encipherToHex("ftp.example.com", "AnotherKey") + "\n");
    FakeControls controls = windowDefaults();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts["Edit1"].size(), 15u);
    EXPECT_NE(controls.texts["Edit1"], "ftp.example.com");
    EXPECT_EQ(controls.texts["Edit2"], ""); // and the load went on
}

struct BadValueCase {
    std::string section;
    std::string key;
    std::string control; // the first control left as it was
};

class SettingsBadCredential : public testing::TestWithParam<BadValueCase> {};

TEST_P(SettingsBadCredential, StopsTheLoadAtThatKey) {
    TempDir dir;
    const std::string path = dir.file("Settings.ini");
    const FakeControls stored = filledIn();
    saveSettings(dir.path(), stored);
    {
        TIniFile ini(path);
        ini.WriteString(GetParam().section, GetParam().key, "ftp.example.com"); // typed by hand
    }

    const FakeControls before = windowDefaults();
    FakeControls controls = before;
    loadSettings(dir.path(), controls);

    bool reached = false;
    for (const std::string& name : loadOrder) {
        reached = reached || name == GetParam().control;
        const FakeControls& expected = reached ? before : stored;
        if (isBox(name))
            EXPECT_EQ(controls.boxes[name], expected.boxes.at(name)) << name;
        else
            EXPECT_EQ(controls.texts[name], expected.texts.at(name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsBadCredential,
    testing::Values(BadValueCase{"FTP", "Server", "Edit1"}, BadValueCase{"FTP", "User", "Edit3"},
                    BadValueCase{"FTP", "Pass", "Edit4"}, BadValueCase{"SMTP", "Host", "Edit6"},
                    BadValueCase{"SMTP", "User", "Edit7"}, BadValueCase{"SMTP", "Pass", "Edit8"}));

TEST_F(SettingsFile, StartWithWindowsRunsItsClickHandlerOnlyWhenItsStateChanges) {
    saveSettings(dir.path(), filledIn()); // START=Yes
    FakeControls controls = windowDefaults();
    int runValueWrites = 0;
    controls.clickHandlers["CheckBox6"] = [&] { ++runValueWrites; };
    loadSettings(dir.path(), controls);
    EXPECT_EQ(runValueWrites, 1);
    loadSettings(dir.path(), controls); // same state: nothing runs
    EXPECT_EQ(runValueWrites, 1);
    EXPECT_TRUE(controls.boxes["CheckBox6"]);
}

TEST_F(SettingsFile, AThrowingClickHandlerEndsTheLoad) {
    saveSettings(dir.path(), filledIn());
    FakeControls controls = windowDefaults();
    controls.clickHandlers["CheckBox6"] = [] { throw std::runtime_error("registry refused"); };
    EXPECT_NO_THROW(loadSettings(dir.path(), controls));
    EXPECT_TRUE(controls.boxes["CheckBox4"]);  // the row before was loaded
    EXPECT_TRUE(controls.boxes["CheckBox6"]);  // the box had changed when its handler ran
    EXPECT_FALSE(controls.boxes["CheckBox7"]); // later rows untouched
    EXPECT_EQ(controls.texts["Edit6"], "");
}

TEST_F(SettingsFile, VeryLongValuesAreCutAt2047Characters) {
    const std::string longHex = hex(std::string(3000, 'p'));
    writeFile(path, "[FTP]\nPass=" + longHex + "\n[EMAIL]\nFrom=" + std::string(5000, 'f') + "\n");
    FakeControls controls = windowDefaults();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts["Edit12"], std::string(2047, 'f'));
    EXPECT_EQ(controls.texts["Edit4"], std::string(1023, 'p')); // 2047 digits, last one ignored
}

TEST_F(SettingsFile, BinaryGarbageNeverCrashesAndFollowsTheRules) {
    std::mt19937 random(11);
    for (int round = 0; round < 100; ++round) {
        std::string garbage(random() % 4000, '\0');
        for (char& c : garbage)
            c = static_cast<char>(random() % 256);
        // Without a section header no key exists: everything is emptied.
        std::erase(garbage, '[');
        writeFile(path, garbage);
        FakeControls controls = filledIn();
        loadSettings(dir.path(), controls);
        for (const std::string& name : loadOrder)
            ASSERT_TRUE(isBox(name) ? !controls.boxes[name] : controls.texts[name].empty()) << name;

        // Garbage in the first credential stops the load before anything changes.
        writeFile(path, "[FTP]\nServer=zz" + garbage.substr(0, 200) + "\n[EMAIL]\nTo=x\n");
        controls = filledIn();
        loadSettings(dir.path(), controls);
        ASSERT_EQ(controls.texts, filledIn().texts);
        ASSERT_EQ(controls.boxes, filledIn().boxes);
    }
}

TEST_F(SettingsFile, AFolderNamedLikeTheFileIsNeitherLoadedNorReplaced) {
    std::filesystem::create_directory(path);
    FakeControls controls = filledIn();
    loadSettings(dir.path(), controls);
    EXPECT_EQ(controls.texts, filledIn().texts);
    EXPECT_NO_THROW(saveSettings(dir.path(), controls));
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(SettingsFile, SavingIntoAMissingFolderIsSilent) {
    EXPECT_NO_THROW(saveSettings(dir.file("gone/"), filledIn()));
    EXPECT_FALSE(pathExists(dir.file("gone")));
}

// A full disk in the middle of a save: the whole file is replaced in one step,
// so it keeps every old value (none of the new ones), and nothing half written
// stays beside it.
TEST_F(SettingsFile, AFullDiskKeepsEveryOldValue) {
    FakeControls old = filledIn();
    saveSettings(dir.path(), old);
    const std::string before = readFile(path);

    FakeControls changed = filledIn();
    changed.texts["Edit5"] = "30";
    changed.texts["Edit12"] = std::string(3000, 'f'); // From: too big for the disk
    changed.texts["Edit11"] = "new-cc@example.com";
    std::optional<std::string> failure;
    {
        FileSizeLimit diskFull(before.size() + 100);
        failure = saveSettings(dir.path(), changed);
    }
    EXPECT_EQ(failure, "Unable to write to " + path);
    EXPECT_EQ(readFile(path), before);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("MONITOR", "Time"), "15");
    EXPECT_EQ(ini.ReadString("EMAIL", "From"), "from@example.com");
    EXPECT_EQ(ini.ReadString("EMAIL", "CC"), "cc@example.com");
    // Nothing half written beside it and the passwords' key file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2);
}

namespace {

// A whole generation of settings: every stored control differs from the other one's.
FakeControls generation(const std::string& tag) {
    FakeControls c = windowDefaults();
    for (const std::string& name : loadOrder)
        if (!isBox(name))
            c.texts[name] = tag + "-" + name;
    for (const std::string& name : loadOrder)
        if (isBox(name))
            c.boxes[name] = tag == "b";
    return c;
}

// Which generation the file holds when every row agrees; "" for a mix.
std::string generationIn(const std::string& folder) {
    FakeControls loaded = windowDefaults();
    loadSettings(folder, loaded);
    for (const char* tag : {"a", "b"}) {
        const FakeControls expected = generation(tag);
        bool all = true;
        for (const std::string& name : loadOrder)
            all = all && (isBox(name) ? loaded.boxes[name] == expected.boxes.at(name)
                                      : loaded.texts[name] == expected.texts.at(name));
        if (all)
            return tag;
    }
    return "";
}

} // namespace

// A program killed in the middle of saving never leaves new keys beside old ones.
TEST_F(SettingsFile, ASaveKilledMidwayLeavesOneWholeGeneration) {
    saveSettings(dir.path(), generation("a"));
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        int started[2];
        ASSERT_EQ(pipe(started), 0);
        const pid_t saver = fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) {
            close(started[0]);
            bool told = false;
            for (;;) {
                saveSettings(dir.path(), generation("b"));
                if (!told)
                    told = write(started[1], "s", 1) == 1;
                saveSettings(dir.path(), generation("a"));
            }
        }
        close(started[1]);
        char byte = 0;
        ASSERT_EQ(read(started[0], &byte, 1), 1); // the saves are under way
        close(started[0]);
        usleep(static_cast<useconds_t>(random() % 5000));
        kill(saver, SIGKILL);
        waitpid(saver, nullptr, 0);
        ASSERT_NE(generationIn(dir.path()), "")
            << "a mix of two saves after round " << round << ":\n"
            << readFile(path);
    }

    // The next save clears what the killed ones left.
    EXPECT_EQ(saveSettings(dir.path(), generation("a")), std::nullopt);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "Settings.ini" ||
                    entry.path().filename() == "Secrets.key")
            << entry.path();
}

namespace {

// The file a user edited by hand: the SMTP host typed in plain text.
void handEditHost(const std::string& path) {
    TIniFile ini(path);
    ini.WriteString("SMTP", "Host", "smtp.example.com");
}

} // namespace

// A load that stops at an unreadable key must not let the next save replace the
// stored values after it with the window's defaults the user never saw.
TEST_F(SettingsFile, KeysALoadDidNotReachKeepTheirStoredValues) {
    saveSettings(dir.path(), filledIn());
    handEditHost(path);
    const std::string stored = readFile(path);

    FakeControls controls = windowDefaults();
    const UnreadSettings unread = loadSettings(dir.path(), controls);
    ASSERT_EQ(unread.rows.size(), 6u); // [SMTP] Host and every later row
    EXPECT_EQ(std::string(settingsRows[unread.rows.front().index].control), "Edit6");
    EXPECT_EQ(unread.rows.back().shown, "");                   // CC as the window shows it
    EXPECT_EQ(controls.texts["Edit9"], "someone@example.com"); // load rules as they were

    // Saved unchanged: the file stays as the user left it.
    EXPECT_EQ(saveSettings(dir.path(), controls, unread), std::nullopt);
    EXPECT_EQ(readFile(path), stored);

    // A control the user changed since is written; earlier rows as always.
    controls.texts["Edit9"] = "new-to@example.com";
    controls.texts["Edit5"] = "45";
    EXPECT_EQ(saveSettings(dir.path(), controls, unread), std::nullopt);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("EMAIL", "To"), "new-to@example.com");
    EXPECT_EQ(ini.ReadString("MONITOR", "Time"), "45");
    EXPECT_EQ(ini.ReadString("SMTP", "Host"), "smtp.example.com");
    EXPECT_EQ(ini.ReadString("SMTP", "User"), hex("mailer"));
    EXPECT_EQ(ini.ReadString("SMTP", "Pass"), "");
    EXPECT_EQ(ini.ReadString("SECRETS", "SMTP.Pass"),
              IniDocument::parse(stored).value("SECRETS", "SMTP.Pass"));
    EXPECT_EQ(ini.ReadString("EMAIL", "From"), "from@example.com");
    EXPECT_EQ(ini.ReadString("EMAIL", "CC"), "cc@example.com");

    // Once the file reads whole, every row is the controls' again.
    TIniFile(path).WriteString("SMTP", "Host", hex("smtp.example.com"));
    FakeControls reloaded = windowDefaults();
    EXPECT_TRUE(loadSettings(dir.path(), reloaded).rows.empty());
    EXPECT_EQ(reloaded.texts["Edit7"], "mailer");
    EXPECT_TRUE(loadSettings(dir.path() + "none/", reloaded).rows.empty());
}

TEST_F(SettingsFile, AThrowingClickHandlerLeavesItsRowAndTheLaterOnesUnread) {
    saveSettings(dir.path(), filledIn());
    const std::string stored = readFile(path);
    FakeControls controls = windowDefaults();
    controls.clickHandlers["CheckBox6"] = [] { throw std::runtime_error("registry refused"); };
    const UnreadSettings unread = loadSettings(dir.path(), controls);
    ASSERT_EQ(unread.rows.size(), 9u);
    EXPECT_EQ(unread.rows.front().shown, "Yes"); // the box had changed
    EXPECT_EQ(saveSettings(dir.path(), controls, unread), std::nullopt);
    EXPECT_EQ(readFile(path), stored);
}
