// What the tray tells after a check, on a real X server with a real
// notification area (Xvfb, trayer) and a real session bus (dbus-run-session):
// the icon's picture for each outcome, notifications through the desktop's
// notification service, and Qt's balloon where no service answers.
#include "app/desktop_notifications.h"
#include "app/program_icon.h"
#include "app/qt_platform.h"
#include "app/site_runtime.h"
#include "fleet/site_set_up.h"
#include "gui_harness.h"
#include "sentinel/check_cycle_runner.h"
#include "sentinel/sentinel_state.h"
#include "support/server_process.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDBusConnection>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>

namespace {

// A cycle whose outcome the test sets.
class SetCycle : public CheckCycleRunner {
public:
    void runCheckCycle(SentinelState&, const std::function<void()>&) override {}
    void endWorkerNow() override {}
    std::optional<CycleCounts> lastTickCounts() const override { return counts; }
    CycleCounts counts;
};

QImage picture(const QIcon& icon) {
    return icon.pixmap(QSize(22, 22)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The balloon Qt draws by the icon, when one shows.
QWidget* shownBalloon() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QBalloonTip") && widget->isVisible())
            return widget;
    return nullptr;
}

bool balloonSays(QWidget* balloon, const QString& text) {
    for (const QLabel* label : balloon->findChildren<QLabel*>())
        if (label->text().contains(text))
            return true;
    return false;
}

std::vector<nlohmann::json> recorded(const std::string& file) {
    std::vector<nlohmann::json> result;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        result.push_back(nlohmann::json::parse(line));
    return result;
}

} // namespace

class TrayOutcomeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void theIconShowsTheLastChecksOutcome();
    void notificationsGoToTheDesktopsService();
    void withoutAServiceTheBalloonShows();
    void withManySitesTheTipAndNotificationsNameTheSite();

private:
    QProcess panel_;
};

void TrayOutcomeTest::initTestCase() {
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("needs an X server (run under xvfb-run with QT_QPA_PLATFORM=xcb)");
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus (run under dbus-run-session)");
    panel_.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                            "200", "--height", "24"});
    QVERIFY(panel_.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 10000);
    endOnlyWhenTold();
}

void TrayOutcomeTest::cleanupTestCase() {
    if (panel_.state() != QProcess::NotRunning) {
        panel_.kill();
        panel_.waitForFinished();
    }
}

// Found something: the amber mark; could not run: the red cross; a clean
// check again: the program's own icon. Each picture differs from the others.
void TrayOutcomeTest::theIconShowsTheLastChecksOutcome() {
    Harness h;
    QtTray tray;
    QtMessageSeam messages;
    h.adjust = [&](Form1Dependencies& deps) {
        deps.tray = &tray;
        deps.messages = &messages;
        deps.endEventLoop = endEventLoopSoon;
    };
    SetCycle cycle;
    cycle.counts.ran = true; // whatever runs before the first step finds nothing
    TForm1& form = h.start(&cycle);
    fillValidStart(h);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.SpeedButton1Click(); // behind the icon
    QVERIFY(tray.icon()->isVisible());
    const QImage normal = picture(bundledProgramIcon());
    const QImage found = picture(outcomeIcon(CheckOutcome::Found));
    const QImage failed = picture(outcomeIcon(CheckOutcome::Failed));
    QVERIFY(!found.isNull() && !failed.isNull());
    QVERIFY(found != normal && failed != normal && found != failed);
    QCOMPARE(picture(tray.icon()->icon()), normal);

    struct Step {
        const char* what;
        CycleCounts counts;
        QImage shown;
    };
    CycleCounts foundCounts;
    foundCounts.ran = true;
    foundCounts.checked = foundCounts.different = 1;
    CycleCounts failedCounts; // could not connect
    failedCounts.connectFailure = "Connection refused";
    CycleCounts errorCounts = foundCounts; // found, and wrote error lines
    errorCounts.errors = 2;
    CycleCounts cleanCounts;
    cleanCounts.ran = true;
    cleanCounts.checked = 3;
    const Step steps[] = {{"found something", foundCounts, found},
                          {"could not connect", failedCounts, failed},
                          {"found and wrote errors", errorCounts, failed},
                          {"clean again", cleanCounts, normal}};
    for (const Step& step : steps) {
        cycle.counts = step.counts;
        form.findChild<QAction*>("CheckNow2")->trigger();
        QVERIFY2(picture(tray.icon()->icon()) == step.shown, step.what);
    }
}

// With a notification service on the session bus, the notification goes to it
// (no balloon); the next one replaces the one before.
void TrayOutcomeTest::notificationsGoToTheDesktopsService() {
    TempDir records;
    const std::string record = records.file("notifications.jsonl");
    ServerProcess service("notification_server.py", {"--record", record});
    FreedesktopNotifications notifications;
    QtTray tray(&notifications);
    QMenu menu;
    tray.setup(programIcon(), "Brindlequill", &menu);
    tray.addTrayIcon();
    tray.notify("Brindlequill", "Check at 10:05: 1 fixed. File > History shows what changed.");
    QTRY_COMPARE_WITH_TIMEOUT(recorded(record).size(), std::size_t(1), 10000);
    QTest::qWait(200); // the answer, sent before the record, reaches the tray
    tray.notify("Brindlequill", "Check at 10:15: could not connect.");
    QTRY_COMPARE_WITH_TIMEOUT(recorded(record).size(), std::size_t(2), 10000);

    const auto shown = recorded(record);
    QVERIFY(shown[0]["app_name"] == "Brindlequill");
    QVERIFY(shown[0]["app_icon"] == "brindlequill");
    QVERIFY(shown[0]["summary"] == "Brindlequill");
    QVERIFY(shown[0]["body"] == "Check at 10:05: 1 fixed. File > History shows what changed.");
    QVERIFY(shown[0]["replaces_id"] == 0);
    QVERIFY(shown[0]["hints"] == nlohmann::json({"desktop-entry", "urgency"}));
    QVERIFY(shown[1]["body"] == "Check at 10:15: could not connect.");
    QVERIFY(shown[1]["replaces_id"] == 1); // the first one's id, as the service gave it
    QTest::qWait(300);
    QVERIFY2(!shownBalloon(), "a balloon showed although the service took the notification");
    tray.removeTrayIcon();
}

// No service owns the name on the bus, or there is no bus at all: Qt's balloon
// by the icon says it instead.
void TrayOutcomeTest::withoutAServiceTheBalloonShows() {
    struct Case {
        const char* what;
        QDBusConnection bus;
    };
    const Case cases[] = {
        {"a session bus without the service", QDBusConnection::sessionBus()},
        {"no bus at all", QDBusConnection(QStringLiteral("never-connected"))},
    };
    for (const Case& c : cases) {
        FreedesktopNotifications notifications(c.bus);
        QtTray tray(&notifications);
        QMenu menu;
        tray.setup(programIcon(), "Brindlequill", &menu);
        tray.addTrayIcon();
        const QString text = QString("Check at 10:05: 1 fixed (%1).").arg(c.what);
        tray.notify("Brindlequill", text);
        QTRY_VERIFY2_WITH_TIMEOUT(shownBalloon() != nullptr, c.what, 10000);
        QVERIFY2(balloonSays(shownBalloon(), text), c.what);
        shownBalloon()->hide();
        tray.removeTrayIcon();
    }
}

QTEST_MAIN(TrayOutcomeTest)

// Over a fleet of three sites the real tray's tip and the desktop's
// notification say which site a check was of; the window shows that site.
void TrayOutcomeTest::withManySitesTheTipAndNotificationsNameTheSite() {
    TempDir records;
    const std::string record = records.file("notifications.jsonl");
    ServerProcess service("notification_server.py", {"--record", record});
    FreedesktopNotifications notifications;
    QtTray tray(&notifications);
    QtMessageSeam messages;
    Harness h;
    // Each site's own cycle is the test's, its outcome set by the test.
    std::map<std::string, std::unique_ptr<SiteRuntime>> sites;
    SetCycle cycle;
    h.adjust = [&](Form1Dependencies& deps) {
        deps.tray = &tray;
        deps.messages = &messages;
        deps.endEventLoop = endEventLoopSoon;
        deps.fleetFolder = h.app.path();
        deps.openSite = [&](const std::string& folder) {
            std::unique_ptr<SiteRuntime>& site = sites[folder];
            if (!site)
                site = std::make_unique<SiteRuntime>(folder, h.clock, messages, tray);
            SiteParts parts = site->parts();
            parts.checkCycle = &cycle;
            return parts;
        };
    };
    for (const char* name : {"shop.example", "blog.example"})
        QVERIFY(makeSite(h.app.path(), name, std::nullopt).problem.empty());
    h.writeSettings("[MONITOR]\nTime=10\n");
    TForm1& form = h.start(&cycle);
    QVERIFY(form.switchToSite("shop.example"));
    QCOMPARE(form.windowTitle(), QString("Brindlequill 2.2.0.0 - shop.example"));
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(true); // behind the icon once started
    form.SpeedButton1Click();
    QVERIFY(tray.icon()->isVisible());
    cycle.counts.ran = true;
    cycle.counts.checked = cycle.counts.missing = cycle.counts.restored = 1;
    form.findChild<QAction*>("CheckNow2")->trigger();
    QVERIFY2(tray.icon()->toolTip().startsWith("Brindlequill: shop.example: last check "),
             qPrintable(tray.icon()->toolTip()));
    QVERIFY(tray.icon()->toolTip().endsWith(", 1 restored"));
    QTRY_COMPARE_WITH_TIMEOUT(recorded(record).size(), std::size_t(1), 10000);
    const std::string body = recorded(record)[0]["body"];
    QVERIFY2(body.rfind("shop.example: Check at ", 0) == 0, body.c_str());
    QVERIFY2(body.find(": 1 restored.") != std::string::npos, body.c_str());
    form.SpeedButton1Click(); // stopped
    tray.removeTrayIcon();
}

#include "tray_outcome_test.moc"
