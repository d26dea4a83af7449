#include "gui_harness.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

BoxAnswer FakeMessages::showBox(const std::string& title, const std::string& text, BoxIcon icon,
                                BoxButtons buttons) {
    shown.push_back({title, text, icon, buttons});
    if (answers.empty()) {
        QTest::qFail(("unexpected message box: " + title + ": " + text).c_str(), __FILE__,
                     __LINE__);
        return BoxAnswer::Ok;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

std::optional<std::string> FakeMessages::chooseOpenFile() {
    ++dialogsShown;
    if (dialogAnswers.empty()) {
        QTest::qFail("unexpected open-file dialog", __FILE__, __LINE__);
        return std::nullopt;
    }
    auto answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

std::optional<std::string> FakeMessages::chooseFolder() {
    ++dialogsShown;
    if (dialogAnswers.empty()) {
        QTest::qFail("unexpected folder dialog", __FILE__, __LINE__);
        return std::nullopt;
    }
    auto answer = dialogAnswers.front();
    dialogAnswers.pop_front();
    return answer;
}

void FakeTray::setup(const QIcon& trayIcon, const QString& tipText, QMenu* trayMenu) {
    ++setups;
    icon = trayIcon;
    tip = tipText.toStdString();
    menu = trayMenu;
}

void FakeTray::addTrayIcon() {
    if (hasTray)
        iconShown = true;
}

void FakeTray::removeTrayIcon() {
    iconShown = false;
}

bool FakeOpener::openUrl(const std::string& url) {
    opened.push_back(url);
    return programFound;
}

bool FakeOpener::openPath(const std::string& path) {
    opened.push_back(path);
    return programFound;
}

bool FakeOpener::openInEditor(const std::string& path) {
    edited.push_back(path);
    return programFound;
}

Harness::Harness()
    : autostart(std::make_unique<XdgAutostart>(config.file("autostart"),
                                               "/opt/brindlequill/brindlequill")),
      lock(std::make_unique<FileInstanceLock>(runtime.path())) {}

Harness::~Harness() {
    form_.reset();
}

TForm1& Harness::start(CheckCycleRunner* runner) {
    Form1Dependencies deps;
    deps.appFolder = app.path();
    deps.messages = &messages;
    deps.tray = &tray;
    deps.autostart = autostart.get();
    deps.instanceLock = lock.get();
    deps.opener = &opener;
    deps.clock = &clock;
    deps.live = &live;
    deps.files = &files;
    deps.folders = &folders;
    deps.logs = &logs;
    deps.sentinel = &sentinel;
    deps.checkCycle = runner;
    deps.trimMemory = [this] { ++trims; };
    deps.endProcess = [this](int code) { endedWith.push_back(code); };
    deps.endEventLoop = [this] { ++eventLoopEnds; };
    if (adjust)
        adjust(deps);
    form_ = std::make_unique<TForm1>(std::move(deps));
    return *form_;
}

void Harness::writeSettings(const std::string& content) {
    writeFile(appFile("Settings.ini"), content);
}

std::string Harness::makeMaster(const std::string& name) {
    writeFile(app.file(name), "<html>" + name + "</html>\n");
    return app.file(name);
}

QLineEdit* Harness::edit(const char* name) {
    return form_->findChild<QLineEdit*>(name);
}
QCheckBox* Harness::box(const char* name) {
    return form_->findChild<QCheckBox*>(name);
}
QAction* Harness::action(const char* name) {
    return form_->findChild<QAction*>(name);
}
QPushButton* Harness::button(const char* name) {
    return form_->findChild<QPushButton*>(name);
}
QTreeWidget* Harness::list() {
    return form_->findChild<QTreeWidget*>("ListView1");
}
QTimer* Harness::timer() {
    return form_->findChild<QTimer*>("Timer1");
}
std::string Harness::caption() {
    return button("SpeedButton1")->text().toStdString();
}
int Harness::currentTab() {
    return form_->findChild<QTabWidget*>("PageControl1")->currentIndex();
}

void fillValidStart(Harness& h, const std::string& minutes) {
    h.form().addMonitoredFile(h.makeMaster("index.html"), "/www");
    h.edit("Edit1")->setText("127.0.0.1");
    h.edit("Edit2")->setText("2121");
    h.edit("Edit3")->setText("web");
    h.edit("Edit4")->setText("secret");
    h.edit("Edit5")->setText(QString::fromStdString(minutes));
}

FtpTimings quickFtpTimings() {
    FtpTimings timings;
    timings.pauseAfterConnect = std::chrono::milliseconds(0);
    return timings;
}

void addSiteFile(Harness& h, const TempDir& site, const std::string& name,
                 const std::string& master, const std::string& live) {
    writeFile(h.appFile(name), master);
    writeFile(site.file(name), live);
    h.form().addMonitoredFile(h.appFile(name), "/");
}
