// A site's settings over the fleet's defaults.ini, through the real readers
// and writers of Settings.ini: what a site inherits, what it keeps as its
// own even when empty, what a save writes, where inherited passwords open,
// and defaults that cannot be read.
#include "config/advanced_settings.h"
#include "config/control_values.h"
#include "config/inherited_settings.h"
#include "config/secret_files.h"
#include "config/settings_file.h"
#include "config/stored_secrets.h"
#include "secrets/secret_store.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

constexpr const char* fleetPassword = "fleet-wide S3cret";

struct Inheritance : testing::Test {
    TempDir fleet;
    std::string site = fleet.path() + "sites/shop/";

    void SetUp() override { fs::create_directories(site); }

    // defaults.ini as --sites --set writes it: the password sealed under the
    // fleet's own key file.
    void writeDefaults(const std::string& text, bool withPassword = true) {
        IniDocument document = IniDocument::parse(text);
        if (withPassword) {
            SecretStore store(fleet.path());
            writeSecret(document, settingsRows[3], fleetPassword, store);
        }
        writeFile(fleet.file(defaultsFileName), document.text());
    }
};

TEST_F(Inheritance, EachFolderReadsTheDefaultsItsPathNames) {
    writeDefaults("[EMAIL]\r\nTo=ops@example.com\r\n[MONITOR]\r\nTime=30\r\n");
    TempDir elsewhere;
    fs::create_directories(fleet.path() + "sites/shop/sites/deeper/");
    // A site's own defaults.ini is no default of the site itself, only of
    // a folder sites/<name>/ below it.
    writeFile(site + defaultsFileName, "[EMAIL]\r\nTo=nested@example.com\r\n");
    const struct {
        std::string folder;
        std::string to; // what [EMAIL] To reads
    } cases[] = {
        {site, "ops@example.com"},         // a site of the fleet
        {fleet.path(), "ops@example.com"}, // the site "default", the fleet's root
        {elsewhere.path(), ""},            // a folder of no fleet
        {fleet.path() + "sites/shop/sites/deeper/", "nested@example.com"},
    };
    for (const auto& c : cases) {
        writeFile(c.folder + "Settings.ini", "[FTP]\r\nPort=21\r\n");
        ControlValues controls;
        loadSettings(c.folder, controls);
        EXPECT_EQ(controls.text("Edit9"), c.to) << c.folder;
        EXPECT_EQ(loadSettingsValues(c.folder, {AdvancedValue("To", "", "EMAIL")})[0].value, c.to)
            << c.folder;
    }
}

TEST_F(Inheritance, AKeyTheSiteHoldsWinsEvenEmptyAndASaveWritesOnlyWhatDiffers) {
    writeDefaults("[EMAIL]\r\nTo=ops@example.com\r\nFrom=watch@example.com\r\n"
                  "[SMTP]\r\nHost=\r\n[NOTIFY]\r\nEnableEmail=Yes\r\n"
                  "[ADVANCED]\r\nNotifications=No\r\n");
    const std::string own = "[FTP]\r\nServer=\r\n[EMAIL]\r\nTo=\r\n";
    writeFile(site + "Settings.ini", own);

    ControlValues controls;
    const UnreadSettings unread = loadSettings(site, controls);
    EXPECT_EQ(controls.text("Edit9"), "");                   // held, empty
    EXPECT_EQ(controls.text("Edit12"), "watch@example.com"); // inherited
    EXPECT_TRUE(controls.checked("CheckBox2"));              // inherited
    EXPECT_EQ(controls.text("Edit4"), fleetPassword);        // inherited, sealed
    ASSERT_FALSE(saveSettings(site, controls, unread));
    // Saved unchanged: nothing inherited is frozen into the site's own file,
    // and no password is sealed again.
    const std::string saved = readFile(site + "Settings.ini");
    EXPECT_THAT(saved, AllOf(HasSubstr("[EMAIL]\r\nTo=\r\n"), Not(HasSubstr("From=")),
                             Not(HasSubstr("EnableEmail")), Not(HasSubstr("[SECRETS]"))));
    EXPECT_FALSE(pathExists(site + "Secrets.key"));

    // What differs from the defaults is the site's own from then on.
    controls.setText("Edit12", "shop@example.com");
    controls.setChecked("CheckBox2", false);
    controls.setText("Edit4", "the shop's own");
    ASSERT_FALSE(saveSettings(site, controls, unread));
    ASSERT_FALSE(saveAdvancedSettings(
        site, {AdvancedValue("Notifications", "No"), AdvancedValue("RepeatHours", "", "ALERTS")}));
    const std::string changed = readFile(site + "Settings.ini");
    EXPECT_THAT(changed, AllOf(HasSubstr("From=shop@example.com"), HasSubstr("EnableEmail=No"),
                               HasSubstr("FTP.Pass=sealed:"), Not(HasSubstr("Notifications")),
                               Not(HasSubstr("RepeatHours"))));
    EXPECT_TRUE(pathExists(site + "Secrets.key"));
    ControlValues reloaded;
    loadSettings(site, reloaded);
    EXPECT_EQ(reloaded.text("Edit4"), "the shop's own");
    // The fleet's password still opens for every other site.
    ControlValues root;
    writeFile(fleet.file("Settings.ini"), "[FTP]\r\nPort=21\r\n");
    loadSettings(fleet.path(), root);
    EXPECT_EQ(root.text("Edit4"), fleetPassword);
    EXPECT_THAT(secretPlaces(fleet.path()),
                testing::Contains(HasSubstr("FTP.Pass is kept sealed in defaults.ini under the "
                                            "key in " +
                                            fleet.path() + "Secrets.key")));
}

TEST_F(Inheritance, AnInheritedPasswordFileIsTakenFromBesideTheDefaults) {
    writeDefaults("[FTP]\r\nPassFile=ftp.pass\r\n", false);
    writeFile(fleet.file("ftp.pass"), "from the fleet\n");
    writeFile(site + "ftp.pass", "from the site\n");
    writeFile(site + "Settings.ini", "[FTP]\r\nPort=21\r\n");
    ControlValues controls;
    const UnreadSettings loaded = loadSettings(site, controls);
    ASSERT_EQ(applySecretFiles(site, "", controls, loaded), std::nullopt);
    EXPECT_EQ(controls.text("Edit4"), "from the fleet");
    // A name the site holds itself is beside its own Settings.ini, as ever.
    writeFile(site + "Settings.ini", "[FTP]\r\nPort=21\r\nPassFile=ftp.pass\r\n");
    ASSERT_EQ(applySecretFiles(site, "", controls, loaded), std::nullopt);
    EXPECT_EQ(controls.text("Edit4"), "from the site");
}

TEST_F(Inheritance, DefaultsThatCannotBeReadAreSaidNeverSkipped) {
    writeFile(site + "Settings.ini", "[FTP]\r\nPort=21\r\n");
    const std::string path = fleet.file(defaultsFileName);
    TempDir other;
    writeFile(other.file("real.ini"), "[EMAIL]\r\nTo=x@example.com\r\n");
    const struct {
        std::function<void()> make;
        const char* said;
    } cases[] = {
        {[&] { fs::create_symlink(other.file("real.ini"), path); }, "symbolic link"},
        {[&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a file"},
        {[&] { fs::create_directory(path); }, "not a file"},
    };
    for (const auto& c : cases) {
        fs::remove_all(path);
        c.make();
        EXPECT_THAT(inheritedDefaultsProblem(site),
                    AllOf(HasSubstr("The shared defaults " + path), HasSubstr(c.said)));
        EXPECT_THROW(readSiteSettings(site), EFOpenError);
        ControlValues controls;
        const UnreadSettings loaded = loadSettings(site, controls);
        const auto problem = applySecretFiles(site, "", controls, loaded);
        ASSERT_TRUE(problem.has_value());
        EXPECT_THAT(*problem, HasSubstr(c.said));
        // A save refuses rather than writing a site that lost its defaults.
        EXPECT_THAT(saveSettings(site, controls).value_or(""), HasSubstr(c.said));
        EXPECT_EQ(readFile(site + "Settings.ini"), "[FTP]\r\nPort=21\r\n");
    }
    fs::remove_all(path);
    EXPECT_EQ(inheritedDefaultsProblem(site), "");
}

} // namespace
