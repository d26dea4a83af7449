// Start/Stop, the start check's boxes, the timer tick and the seam to the
// check cycle, through the real window.
#include "gui_harness.h"

#include "sentinel/check_cycle_runner.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// Stands where the check cycle plugs in: waits as the real cycle does, handling
// window events, until its worker would be done or is ended.
class WaitingCycle : public CheckCycleRunner {
public:
    void runCheckCycle(SentinelState& state,
                       const std::function<void()>& handlePendingEvents) override {
        ++runs;
        seenOptions = state.options;
        workerEnded = false;
        if (duringCycle)
            duringCycle();
        while (!workerEnded && !finishNow) {
            handlePendingEvents();
            QTest::qSleep(5);
        }
    }
    void endWorkerNow() override {
        ++endWorkerCalls;
        workerEnded = true;
    }

    int runs = 0;
    int endWorkerCalls = 0;
    bool workerEnded = false;
    bool finishNow = false;
    SentinelOptions seenOptions;
    std::function<void()> duringCycle;
};

void click(Harness& h) {
    QTest::mouseClick(h.button("SpeedButton1"), Qt::LeftButton);
}

} // namespace

class Form1SentinelTest : public QObject {
    Q_OBJECT
private slots:
    void startCheckRefusesWithItsBoxes();
    void mailThatSignsInWithATokenStartsWithoutAnSmtpPassword();
    void minutesThatAreNotANumberShowTheFrameworkErrorBox();
    void startArmsTheTimerAndStopDisarmsIt();
    void startInBackgroundModeHidesBehindTheTray();
    void tickCopiesTheOptionsAndRunsOneCycle();
    void tickWithABadPortShowsTheErrorBoxAndKeepsRunning();
    void tickAfterStopOnlyDisablesTheTimer();
    void exitDuringACycleEndsTheWorkerAtOnce();
    void closingDuringACycleEndsTheProgramWhenTheCycleIsOver();
};

void Form1SentinelTest::startCheckRefusesWithItsBoxes() {
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::string title;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"empty list",
         [](Harness& h) {
             fillValidStart(h);
             h.list()->setCurrentItem(h.list()->topLevelItem(0));
             h.form().RemoveSelectedFile1Click();
         },
         "No files added in the list", "You need to select files to monitor."},
        {"no password",
         [](Harness& h) {
             fillValidStart(h);
             h.edit("Edit4")->clear();
         },
         "Missing FTP Settings", "You need to write FTP Settings."},
        {"no minutes", [](Harness& h) { fillValidStart(h, ""); }, "No time specified",
         "You need to write settings on \"Monitor files every ... minutes\""},
        {"five minutes", [](Harness& h) { fillValidStart(h, "5"); }, "Minutes are too frequently",
         "You need to set a value higher than 5 on \"Monitor files every ... minutes\""},
        {"e-mail without send-from",
         [](Harness& h) {
             fillValidStart(h);
             h.box("CheckBox2")->setChecked(true);
             h.edit("Edit6")->setText("smtp");
             h.edit("Edit7")->setText("u");
             h.edit("Edit8")->setText("p");
         },
         "Missing email info",
         "You enabled Send Email but you have not inserted SMTP or email info. Please insert "
         "missed info."},
    };
    for (const Case& c : cases) {
        Harness h;
        h.start();
        h.form().show();
        c.setUp(h);
        h.messages.expectBox();
        click(h);
        QVERIFY2(h.messages.answers.empty(), c.name);
        QCOMPARE(h.messages.shown.size(), std::size_t(1));
        QCOMPARE(h.messages.shown[0].title, c.title);
        QCOMPARE(h.messages.shown[0].text, c.text);
        QCOMPARE(h.messages.shown[0].icon, BoxIcon::Warning);
        QCOMPARE(h.caption(), std::string("Start The Sentinel"));
        QVERIFY(!h.sentinel.running);
        QVERIFY(!h.timer()->isActive());
        QVERIFY(h.form().isVisible());
        QVERIFY(!h.tray.iconShown);
    }
}

// [SMTP] Auth=oauth2 (the Mail sign-in page): mail is on, the password box
// is empty, and the sentinel starts; with the password sign-in it is refused.
void Form1SentinelTest::mailThatSignsInWithATokenStartsWithoutAnSmtpPassword() {
    for (const char* auth : {"oauth2", "password"}) {
        Harness h;
        h.writeSettings(std::string("[SMTP]\r\nAuth=") + auth +
                        "\r\nOAuthProvider=microsoft\r\nOAuthClientId=app\r\n");
        h.start();
        h.form().show();
        fillValidStart(h);
        h.box("CheckBox2")->setChecked(true);
        h.edit("Edit6")->setText("smtp://smtp.office365.com");
        h.edit("Edit7")->setText("reports@example.com");
        h.edit("Edit8")->clear();
        h.edit("Edit9")->setText("admin@example.com");
        h.edit("Edit12")->setText("reports@example.com");
        const bool token = std::string(auth) == "oauth2";
        if (!token)
            h.messages.expectBox();
        click(h);
        QCOMPARE(h.sentinel.running, token);
        QCOMPARE(h.messages.shown.size(), std::size_t(token ? 0 : 1));
        if (!token)
            QCOMPARE(h.messages.shown[0].title, std::string("Missing email info"));
    }
}

void Form1SentinelTest::minutesThatAreNotANumberShowTheFrameworkErrorBox() {
    for (const char* minutes : {"10 ", "ten"}) {
        Harness h;
        h.start();
        fillValidStart(h, minutes);
        h.messages.expectBox();
        click(h);
        QCOMPARE(h.messages.shown.size(), std::size_t(1));
        QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
        QCOMPARE(h.messages.shown[0].text,
                 "'" + std::string(minutes) + "' is not a valid integer value.");
        QCOMPARE(h.messages.shown[0].icon, BoxIcon::Error);
        QCOMPARE(h.caption(), std::string("Start The Sentinel"));
        QVERIFY(!h.sentinel.running);
        QVERIFY(!h.timer()->isActive());
    }
}

void Form1SentinelTest::startArmsTheTimerAndStopDisarmsIt() {
    Harness h;
    h.start();
    h.form().show();
    fillValidStart(h, " 10");
    h.box("CheckBox3")->setChecked(false);
    h.box("CheckBox4")->setChecked(true);
    click(h);
    QVERIFY(h.messages.shown.empty());
    QCOMPARE(h.caption(), std::string("Stop The Sentinel"));
    QVERIFY(h.sentinel.running);
    QVERIFY(h.timer()->isActive());
    QCOMPARE(h.timer()->interval(), 10 * 60000);
    QCOMPARE(h.trims, 1);
    QVERIFY(h.form().isVisible());

    click(h);
    QCOMPARE(h.caption(), std::string("Start The Sentinel"));
    QVERIFY(!h.sentinel.running);
    QVERIFY(!h.timer()->isActive());
    QCOMPARE(h.trims, 2);
    QVERIFY(h.form().isVisible());
    QVERIFY(!h.tray.iconShown);

    // Without the box ticked nothing is trimmed.
    h.box("CheckBox4")->setChecked(false);
    click(h);
    click(h);
    QCOMPARE(h.trims, 2);
}

void Form1SentinelTest::startInBackgroundModeHidesBehindTheTray() {
    Harness h;
    h.start();
    h.form().show();
    fillValidStart(h);
    click(h); // state A -> B
    QVERIFY(h.sentinel.running);
    QVERIFY(!h.form().isVisible());
    QVERIFY(h.tray.iconShown);

    h.form().SpeedButton1Click(); // stopping changes neither window nor icon
    QVERIFY(!h.sentinel.running);
    QVERIFY(!h.form().isVisible());
    QVERIFY(h.tray.iconShown);

    h.action("Settings1")->trigger(); // B -> C on the Settings tab
    QVERIFY(h.form().isVisible());
    QCOMPARE(h.currentTab(), 1);
    QVERIFY(h.tray.iconShown);
    h.action("Notify1")->trigger();
    QCOMPARE(h.currentTab(), 2);
    h.form().close(); // C -> B
    QVERIFY(!h.form().isVisible());
    h.action("Open1")->trigger();
    QVERIFY(h.form().isVisible());
    QCOMPARE(h.currentTab(), 0);
}

void Form1SentinelTest::tickCopiesTheOptionsAndRunsOneCycle() {
    WaitingCycle cycle;
    cycle.finishNow = true;
    Harness h;
    h.start(&cycle);
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    h.box("CheckBox1")->setChecked(false);
    h.box("CheckBox2")->setChecked(true);
    h.box("CheckBox9")->setChecked(true);
    h.edit("Edit1")->setText(" host ");
    h.edit("Edit2")->setText("$10");
    h.edit("Edit6")->setText("smtp");
    h.edit("Edit7")->setText("u");
    h.edit("Edit8")->setText("p");
    h.edit("Edit12")->setText("from@example.org");
    click(h);
    QVERIFY(h.sentinel.running);
    QCOMPARE(cycle.runs, 0); // no check at the start itself
    h.form().Timer1Timer();
    QCOMPARE(cycle.runs, 1);
    QCOMPARE(cycle.seenOptions.autoRepair, false);
    QCOMPARE(cycle.seenOptions.sendMail, true);
    QCOMPARE(cycle.seenOptions.saveDifferent, true);
    QCOMPARE(cycle.seenOptions.server, std::string(" host "));
    QCOMPARE(cycle.seenOptions.port, 16);
    QCOMPARE(cycle.seenOptions.userName, std::string("web"));
    QCOMPARE(cycle.seenOptions.password, std::string("secret"));
}

void Form1SentinelTest::tickWithABadPortShowsTheErrorBoxAndKeepsRunning() {
    WaitingCycle cycle;
    cycle.finishNow = true;
    Harness h;
    h.start(&cycle);
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    h.edit("Edit2")->setText("abc");
    h.box("CheckBox9")->setChecked(true);
    h.edit("Edit1")->setText("new.host");
    click(h);
    h.messages.expectBox();
    // The tick as the timer's binding runs it.
    h.form().guarded([&] { h.form().Timer1Timer(); });
    QCOMPARE(h.messages.shown.size(), std::size_t(1));
    QCOMPARE(h.messages.shown[0].text, std::string("'abc' is not a valid integer value."));
    QCOMPARE(h.messages.shown[0].title, std::string("Brindlequill"));
    QCOMPARE(cycle.runs, 0);
    QVERIFY(h.sentinel.running);
    QVERIFY(h.timer()->isActive());
    // The options before the port took their new values; the later ones did not.
    QCOMPARE(h.sentinel.options.saveDifferent, true);
    QCOMPARE(h.sentinel.options.server, std::string("new.host"));
    QCOMPARE(h.sentinel.options.userName, std::string(""));
}

void Form1SentinelTest::tickAfterStopOnlyDisablesTheTimer() {
    WaitingCycle cycle;
    Harness h;
    h.start(&cycle);
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    click(h);
    h.sentinel.running = false; // stopped while a tick was already due
    h.form().Timer1Timer();
    QVERIFY(!h.timer()->isActive());
    QCOMPARE(cycle.runs, 0);
}

void Form1SentinelTest::exitDuringACycleEndsTheWorkerAtOnce() {
    WaitingCycle cycle;
    Harness h;
    h.start(&cycle);
    h.form().show();
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    click(h);
    int nestedRunsSeen = -1;
    cycle.duringCycle = [&] {
        // A tick due during the cycle starts no second one; the menu still works.
        QTimer::singleShot(0, &h.form(), [&] {
            h.form().Timer1Timer();
            nestedRunsSeen = cycle.runs;
            h.action("Exit1")->trigger();
        });
    };
    h.form().Timer1Timer();
    QCOMPARE(nestedRunsSeen, 1);
    QCOMPARE(cycle.endWorkerCalls, 1);
    QCOMPARE(h.endedWith, std::vector<int>{0});
    QVERIFY(h.sentinel.stopRequested);
    QVERIFY(!h.sentinel.running);
    QVERIFY(pathExists(h.appFile("Settings.ini")));
    QCOMPARE(readFile(h.appFile("Files.dat")), h.files.at(0)->localPath + "|/www\r\n");
}

void Form1SentinelTest::closingDuringACycleEndsTheProgramWhenTheCycleIsOver() {
    WaitingCycle cycle;
    Harness h;
    h.start(&cycle);
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    fillValidStart(h);
    h.box("CheckBox3")->setChecked(false);
    click(h);
    std::vector<std::string> order;
    cycle.duringCycle = [&] {
        QTimer::singleShot(0, &h.form(), [&] {
            h.form().close(); // the program is told to end
            order.push_back("closed");
            QTimer::singleShot(50, &h.form(), [&] {
                order.push_back("cycle over");
                cycle.finishNow = true;
            });
        });
    };
    QTimer::singleShot(0, &h.form(), [&] { h.form().Timer1Timer(); });
    QApplication::exec(); // the event loop ends only once the tick has returned
    order.push_back("event loop ended");
    QCOMPARE(order, (std::vector<std::string>{"closed", "cycle over", "event loop ended"}));
    QCOMPARE(cycle.endWorkerCalls, 0);
    QVERIFY(h.endedWith.empty());
    QVERIFY(pathExists(h.appFile("Settings.ini")));
}

QTEST_MAIN(Form1SentinelTest)
#include "form1_sentinel_test.moc"
