// The window over a fleet of sites: the Sites window lists them, shows one in
// the main window at a time, checks others with the real checker against a
// real server, names the site in the tray, and removes a site by moving its
// folder aside.
#include "gui_harness.h"

#include "app/fleet_checks.h"
#include "app/form_history.h"
#include "app/form_sites.h"
#include "app/site_runtime.h"
#include "base/file_system.h"
#include "config/control_values.h"
#include "config/settings_file.h"
#include "fleet/fleet_folder.h"
#include "fleet/site_record.h"
#include "fleet/site_set_up.h"
#include "sentinel/check_cycle_runner.h"
#include "sentinel/run_lock.h"
#include "sentinel/sentinel_state.h"
#include "support/server_process.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <map>
#include <memory>

class FormSitesTest : public QObject {
    Q_OBJECT
private slots:
    void switchingSitesKeepsEachSitesOwnSettingsAndLists();
    void checkNowChecksTheSelectedSitesWithTheCheckerAndTheTableShowsIt();
    void removeMovesTheFolderAsideAndLeavesTheMasters();
    void theSentinelChecksItsSiteItselfAndTheOthersWhenDue();
    void withOneSiteTheWindowNamesNoSite();
    void aSiteShowsWhatItInheritsAndSavesOnlyItsOwn();
};

namespace {

// The test server the sites' pages are on, and their masters.
struct PageServer {
    TempDir home;
    TempDir masters;
    ServerProcess server{"ftp_server.py",
                         {"--home", home.path(), "--user", "web", "--password", "secret"}};
};

// The harness's folder as the fleet, each site given its own parts as the
// program gives them.
class FleetHarness {
public:
    FleetHarness() {
        h.adjust = [this](Form1Dependencies& deps) {
            deps.fleetFolder = h.app.path();
            deps.checkerProgram = BQ_CHECK_EXECUTABLE;
            deps.openSite = [this](const std::string& folder) {
                std::unique_ptr<SiteRuntime>& site = sites[folder];
                if (!site)
                    site = std::make_unique<SiteRuntime>(folder, h.clock, h.messages, h.tray,
                                                         quickFtpTimings(),
                                                         std::chrono::milliseconds(0));
                return site->parts();
            };
        };
    }

    std::string siteFolder(const std::string& name) const {
        return siteFolderOf(h.app.path(), name);
    }
    void makeSites(std::initializer_list<const char*> names) {
        for (const char* name : names)
            QVERIFY2(makeSite(h.app.path(), name, std::nullopt).problem.empty(), name);
    }
    TFormSites& sitesWindow() {
        h.action("Sites1")->trigger();
        TFormSites* window = h.form().sitesWindow();
        if (!window)
            throw std::runtime_error("no Sites window");
        return *window;
    }
    void click(const char* button) {
        auto* found = sitesWindow().findChild<QPushButton*>(button);
        if (!found)
            throw std::runtime_error(std::string("no button ") + button);
        QTest::mouseClick(found, Qt::LeftButton);
    }
    void show(const std::string& name) {
        sitesWindow().select({name});
        click("ButtonShowSite");
    }
    // The table's cell of a site's row, by column.
    QString cell(const std::string& name, int column) {
        auto* table = sitesWindow().findChild<QTreeWidget*>("SitesTable");
        for (int i = 0; i < table->topLevelItemCount(); ++i)
            if (table->topLevelItem(i)->text(TFormSites::Site).toStdString() == name)
                return table->topLevelItem(i)->text(column);
        return "(no row)";
    }

    // Shows the site name, on the test server with a defaced page of its own
    // whose master it returns; the page is not yet a row.
    std::string defacedSite(const std::string& name, const PageServer& pages) {
        const TempDir& home = pages.home;
        const TempDir& masters = pages.masters;
        const ServerProcess& server = pages.server;
        std::filesystem::create_directories(home.path() + name);
        writeFile(home.path() + name + "/" + name + ".html", "defaced " + name);
        const std::string master = masters.file(name + ".html");
        writeFile(master, "master of " + name);
        show(name);
        h.edit("Edit1")->setText("127.0.0.1");
        h.edit("Edit2")->setText(QString::number(server.port()));
        h.edit("Edit3")->setText("web");
        h.edit("Edit4")->setText("secret");
        return master;
    }

    void setPaused(const std::string& name) {
        sitesWindow().select({name});
        click("ButtonPauseSite");
    }

    // Outlives the window, which holds parts of every site it showed.
    std::map<std::string, std::unique_ptr<SiteRuntime>> sites;
    Harness h;
};

std::string storedText(const std::string& folder, const char* control) {
    ControlValues stored;
    loadSettings(folder, stored);
    return stored.text(control);
}

} // namespace

void FormSitesTest::switchingSitesKeepsEachSitesOwnSettingsAndLists() {
    FleetHarness f;
    Harness& h = f.h;
    h.start();
    h.action("SaveSettings1")->trigger();
    // One site: the title and the list as always; the Sites window lists it.
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0"));
    QCOMPARE(f.sitesWindow().status().sites.size(), std::size_t(1));
    h.edit("Edit1")->setText("default.example");
    const std::string defaultPage = h.makeMaster("default.html");
    h.form().addMonitoredFile(defaultPage, "/");

    // A second site, added in the Sites window: the title names the shown one.
    // A name the fleet refuses is said, and nothing is made.
    auto* name = f.sitesWindow().findChild<QLineEdit*>("EditSiteName");
    name->setText(".hidden");
    h.messages.expectBox();
    f.click("ButtonAddSite");
    QVERIFY(!pathExists(f.siteFolder(".hidden")));
    name->setText("alpha");
    f.click("ButtonAddSite");
    QVERIFY(isDirectory(f.siteFolder("alpha")));
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0 - default"));
    f.makeSites({"beta"});
    f.sitesWindow().refresh();
    QCOMPARE(f.sitesWindow().status().sites.size(), std::size_t(3));
    QCOMPARE(f.cell("beta", TFormSites::Outcome), QString("not set up"));

    f.show("alpha");
    QCOMPARE(h.form().siteName(), std::string("alpha"));
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0 - alpha"));
    // The default site was saved on the way; alpha starts from a blank window.
    QCOMPARE(storedText(h.app.path(), "Edit1"), std::string("default.example"));
    QCOMPARE(h.edit("Edit1")->text(), QString());
    QCOMPARE(h.list()->topLevelItemCount(), 0);
    h.edit("Edit1")->setText("alpha.example");
    h.edit("Edit5")->setText("7");
    const std::string alphaPage = h.makeMaster("alpha.html");
    h.form().addMonitoredFile(alphaPage, "/alpha");

    f.show("beta");
    QCOMPARE(h.edit("Edit1")->text(), QString());
    QCOMPARE(h.edit("Edit5")->text(), QString("60"));
    QCOMPARE(h.list()->topLevelItemCount(), 0);
    h.edit("Edit1")->setText("beta.example");

    f.show("alpha");
    QCOMPARE(h.edit("Edit1")->text(), QString("alpha.example"));
    QCOMPARE(h.edit("Edit5")->text(), QString("7"));
    QCOMPARE(h.list()->topLevelItemCount(), 1);
    QCOMPARE(h.list()->topLevelItem(0)->text(0).toStdString(), alphaPage);

    f.show("default");
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0 - default"));
    QCOMPARE(h.edit("Edit1")->text(), QString("default.example"));
    QCOMPARE(h.list()->topLevelItemCount(), 1);
    QCOMPARE(h.list()->topLevelItem(0)->text(0).toStdString(), defaultPage);

    // On disk, each site holds its own and nothing of the others.
    QCOMPARE(storedText(f.siteFolder("alpha"), "Edit1"), std::string("alpha.example"));
    QCOMPARE(storedText(f.siteFolder("beta"), "Edit1"), std::string("beta.example"));
    QCOMPARE(readFile(f.siteFolder("alpha") + "Files.dat"), alphaPage + "|/alpha\r\n");
    QCOMPARE(readFile(f.siteFolder("beta") + "Files.dat"), std::string());
    QCOMPARE(readFile(h.appFile("Files.dat")), defaultPage + "|/\r\n");
    // The table shows each site's server.
    f.sitesWindow().refresh();
    QCOMPARE(f.cell("alpha", TFormSites::Server), QString("alpha.example"));

    // Filtered by text, only the matching rows stay.
    auto* filter = f.sitesWindow().findChild<QLineEdit*>("EditSitesFilter");
    filter->setText("beta.ex");
    auto* table = f.sitesWindow().findChild<QTreeWidget*>("SitesTable");
    int visible = 0;
    for (int i = 0; i < table->topLevelItemCount(); ++i)
        visible += table->topLevelItem(i)->isHidden() ? 0 : 1;
    QCOMPARE(visible, 1);
}

void FormSitesTest::checkNowChecksTheSelectedSitesWithTheCheckerAndTheTableShowsIt() {
    PageServer pages;
    const TempDir& home = pages.home;
    FleetHarness f;
    Harness& h = f.h;
    h.start();
    f.makeSites({"alpha", "beta", "gamma"});
    // Two sites on the one server, each with a defaced page of its own.
    for (const std::string name : {"alpha", "beta"}) {
        const std::string master = f.defacedSite(name, pages);
        h.form().addMonitoredFile(master, "/" + name);
    }
    f.show("gamma"); // alpha and beta saved; the window shows neither
    f.sitesWindow().select({"alpha", "beta"});
    f.click("ButtonCheckSelected");
    FleetChecks& checks = *h.form().fleetChecks();
    QTRY_VERIFY_WITH_TIMEOUT(!checks.running("alpha") && !checks.waiting("alpha") &&
                                 !checks.running("beta") && !checks.waiting("beta"),
                             60000);
    for (const std::string name : {"alpha", "beta"}) {
        const auto record = readSiteRecord(f.siteFolder(name));
        QVERIFY2(record, name.c_str());
        QVERIFY2(record->exitStatus == 3,
                 (record->failure + readFile(f.siteFolder(name) + "errors.txt")).c_str());
        QCOMPARE(record->different, std::size_t(1));
        QCOMPARE(record->fixed, std::size_t(1));
        QCOMPARE(f.cell(name, TFormSites::Outcome), QString("found"));
        QVERIFY(!f.cell(name, TFormSites::LastCheck).isEmpty());
        QCOMPARE(f.cell(name, TFormSites::Standing), QString("0"));
    }
    QVERIFY(!readSiteRecord(f.siteFolder("gamma")));
    // The masters went back to the server.
    QCOMPARE(readFile(home.path() + "alpha/alpha.html"), std::string("master of alpha"));
    QCOMPARE(readFile(home.path() + "beta/beta.html"), std::string("master of beta"));
    // The tray's tip names the site whose check ended last.
    QVERIFY2(h.tray.tip.find("alpha: last check") != std::string::npos ||
                 h.tray.tip.find("beta: last check") != std::string::npos,
             h.tray.tip.c_str());
    QCOMPARE(h.tray.outcome, CheckOutcome::Found);

    // A site another run holds is shown locked, its record left as it was.
    {
        const FolderRunLock held = FolderRunLock::acquire(f.siteFolder("beta"));
        QVERIFY(held.state() == FolderRunLock::State::Held);
        f.sitesWindow().select({"beta"});
        f.click("ButtonCheckSelected");
        QTRY_VERIFY_WITH_TIMEOUT(!checks.running("beta") && !checks.waiting("beta"), 60000);
        QCOMPARE(f.cell("beta", TFormSites::Outcome),
                 QString("locked: another run holds the site"));
        QCOMPARE(readSiteRecord(f.siteFolder("beta"))->exitStatus, 3);
    }

    // History: the shown site's own first, then another's, then all merged.
    h.action("History1")->trigger();
    TFormHistory* history = h.form().historyWindow();
    QVERIFY(history);
    auto* chooser = history->findChild<QComboBox*>("HistorySite");
    QVERIFY(chooser);
    QCOMPARE(chooser->currentText(), QString("gamma"));
    QTRY_VERIFY(!history->busy());
    auto* list = history->findChild<QTreeWidget*>("HistoryList");
    QCOMPARE(list->topLevelItemCount(), 0);
    chooser->setCurrentText("alpha");
    QTRY_VERIFY(!history->busy() && list->topLevelItemCount() == 1);
    QCOMPARE(list->columnCount(), 6);
    QCOMPARE(list->topLevelItem(0)->text(1), QString("alpha.html"));
    chooser->setCurrentText("All sites");
    QTRY_VERIFY(!history->busy() && list->topLevelItemCount() == 2);
    QCOMPARE(list->headerItem()->text(6), QString("Site"));
    QStringList named;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        named << list->topLevelItem(i)->text(6) + ":" + list->topLevelItem(i)->text(1);
    named.sort();
    QCOMPARE(named, QStringList({"alpha:alpha.html", "beta:beta.html"}));
    QVERIFY(list->topLevelItem(0)->text(0) >= list->topLevelItem(1)->text(0));
}

void FormSitesTest::removeMovesTheFolderAsideAndLeavesTheMasters() {
    TempDir masters;
    FleetHarness f;
    Harness& h = f.h;
    h.start();
    h.action("SaveSettings1")->trigger();
    f.makeSites({"old", "kept"});
    const std::string master = masters.file("page.html");
    writeFile(master, "master");
    writeFile(f.siteFolder("old") + "Files.dat", master + "|/\r\n");
    f.sitesWindow().refresh();

    // The default site and the shown one stay.
    f.sitesWindow().select({"default"});
    h.messages.expectBox();
    f.click("ButtonRemoveSite");
    QVERIFY(h.messages.shown.back().text.find("cannot be removed") != std::string::npos);
    // A site another run is checking stays where it is.
    {
        const FolderRunLock held = FolderRunLock::acquire(f.siteFolder("old"));
        QVERIFY(held.held());
        f.sitesWindow().select({"old"});
        h.messages.expectBox(BoxAnswer::Yes);
        h.messages.expectBox();
        f.click("ButtonRemoveSite");
        QVERIFY2(h.messages.shown.back().text.find("Another run is checking the site old") !=
                     std::string::npos,
                 h.messages.shown.back().text.c_str());
        QVERIFY(isDirectory(f.siteFolder("old")));
    }
    // Asked, and answered No: nothing moves.
    f.sitesWindow().select({"old"});
    h.messages.expectBox(BoxAnswer::No);
    f.click("ButtonRemoveSite");
    QVERIFY(isDirectory(f.siteFolder("old")));

    h.messages.expectBox(BoxAnswer::Yes);
    f.click("ButtonRemoveSite");
    QVERIFY(!pathExists(f.siteFolder("old")));
    const auto removed = std::filesystem::directory_iterator(h.app.path() + "removed");
    const std::string aside = removed->path().string();
    QVERIFY2(aside.find("/removed/old-") != std::string::npos, aside.c_str());
    QCOMPARE(readFile(aside + "/Files.dat"), master + "|/\r\n");
    QCOMPARE(readFile(master), std::string("master"));
    QVERIFY(isDirectory(f.siteFolder("kept")));
    QCOMPARE(f.cell("old", TFormSites::Site), QString("(no row)"));
    QCOMPARE(f.sitesWindow().status().sites.size(), std::size_t(2));
}

// The sentinel checks the shown site in the window, as always, and every
// other set-up site that is due with the checker; the tray and the
// notifications name the site.
void FormSitesTest::theSentinelChecksItsSiteItselfAndTheOthersWhenDue() {
    PageServer pages;
    const TempDir& home = pages.home;
    FleetHarness f;
    Harness& h = f.h;
    h.start();
    h.action("SaveSettings1")->trigger();
    f.makeSites({"alpha", "beta"});
    for (const std::string name : {"beta", "alpha"}) {
        const std::string master = f.defacedSite(name, pages);
        h.box("CheckBox3")->setChecked(false);
        h.form().addMonitoredFile(master, "/" + name);
    }
    // A copy of beta, made in the Sites window, paused before it is checked.
    f.sitesWindow().select({"beta"});
    f.sitesWindow().findChild<QCheckBox*>("CheckBoxCopySite")->setChecked(true);
    f.sitesWindow().findChild<QLineEdit*>("EditSiteName")->setText("idle");
    f.click("ButtonAddSite");
    QCOMPARE(storedText(f.siteFolder("idle"), "Edit1"), std::string("127.0.0.1"));
    QVERIFY(!pathExists(f.siteFolder("idle") + "Files.dat"));
    f.setPaused("idle");
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(h.sentinel.running);
    FleetChecks& checks = *h.form().fleetChecks();
    QVERIFY(checks.scheduled());
    // beta was never checked: due at once, checked by the checker.
    QTRY_VERIFY_WITH_TIMEOUT(readSiteRecord(f.siteFolder("beta")).has_value() &&
                                 !checks.running("beta") && !checks.running("default"),
                             60000);
    QCOMPARE(readSiteRecord(f.siteFolder("beta"))->exitStatus, 3);
    QCOMPARE(readFile(home.path() + "beta/beta.html"), std::string("master of beta"));
    // The shown site and a paused one are left to the window and the user.
    QVERIFY(!checks.running("alpha") && !checks.waiting("alpha"));
    QVERIFY(!readSiteRecord(f.siteFolder("idle")));

    // The window's own check of alpha, behind the tray.
    h.form().hide();
    h.tray.iconShown = true;
    h.form().Timer1Timer();
    QVERIFY2(h.tray.tip.find("Brindlequill: alpha: last check") == 0, h.tray.tip.c_str());
    QVERIFY(!h.tray.notifications.empty());
    QVERIFY2(h.tray.notifications.back().find("alpha: Check at") != std::string::npos,
             h.tray.notifications.back().c_str());
    QCOMPARE(readFile(home.path() + "alpha/alpha.html"), std::string("master of alpha"));
    const auto record = readSiteRecord(f.siteFolder("alpha"));
    QVERIFY(record);
    QCOMPARE(record->exitStatus, 3);
    QCOMPARE(f.cell("alpha", TFormSites::Outcome), QString("found"));
    QCOMPARE(f.cell("idle", TFormSites::Paused), QString("yes"));
}

namespace {

// A cycle whose outcome the test sets.
class SetCycle : public CheckCycleRunner {
public:
    void runCheckCycle(SentinelState&, const std::function<void()>&) override {}
    void endWorkerNow() override {}
    std::optional<CycleCounts> lastTickCounts() const override { return counts; }
    CycleCounts counts;
};

} // namespace

// A fleet of the default site alone: the window, the tray and the folder are
// as they always were; only Settings > Sites... is there, to add a second.
void FormSitesTest::withOneSiteTheWindowNamesNoSite() {
    FleetHarness f;
    Harness& h = f.h;
    SetCycle cycle;
    cycle.counts.ran = true;
    cycle.counts.checked = cycle.counts.different = cycle.counts.fixed = 1;
    h.start(&cycle);
    QVERIFY(h.action("Sites1"));
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
    QVERIFY(h.sentinel.running);
    h.action("CheckNow1")->trigger();
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0"));
    QVERIFY2(h.tray.tip.rfind("Brindlequill: last check ", 0) == 0, h.tray.tip.c_str());
    QVERIFY(h.tray.tip.find(", 1 fixed") != std::string::npos);
    QVERIFY(!pathExists(h.appFile(siteRecordFileName)));
    QVERIFY(!pathExists(h.appFile(sitesFolderName)));
    QVERIFY(!h.form().fleetChecks()->running(defaultSiteName));
}

void FormSitesTest::aSiteShowsWhatItInheritsAndSavesOnlyItsOwn() {
    FleetHarness f;
    Harness& h = f.h;
    h.start();
    h.action("SaveSettings1")->trigger();
    f.makeSites({"alpha"});
    writeFile(h.appFile("defaults.ini"), "[MONITOR]\r\nTime=30\r\n");

    f.show("alpha");
    QCOMPARE(h.edit("Edit5")->text(), QString("30"));
    h.edit("Edit1")->setText("alpha.example");
    f.show("default");
    const std::string own = readFile(f.siteFolder("alpha") + "Settings.ini");
    QCOMPARE(storedText(f.siteFolder("alpha"), "Edit1"), std::string("alpha.example"));
    QVERIFY2(own.find("[MONITOR]") == std::string::npos, own.c_str());

    // Defaults that cannot be read are said at start; the site's own keys
    // still show.
    h.edit("Edit1")->setText("default.example");
    h.action("SaveSettings1")->trigger();
    h.destroyForm();
    std::filesystem::remove(h.appFile("defaults.ini"));
    std::filesystem::create_symlink(h.appFile("Files.dat"), h.appFile("defaults.ini"));
    h.messages.expectBox();
    h.start();
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QVERIFY2(h.messages.shown[0].text.find("The shared defaults " + h.appFile("defaults.ini") +
                                           " are a symbolic link") == 0,
             h.messages.shown[0].text.c_str());
    QCOMPARE(h.edit("Edit1")->text(), QString("default.example"));
}

QTEST_MAIN(FormSitesTest)
#include "form_sites_test.moc"
