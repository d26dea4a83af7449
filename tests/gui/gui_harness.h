#pragma once
// The real main window in a temporary app folder, with fakes only where the
// test platform has no counterpart (message boxes nobody could answer, a tray
// the offscreen platform lacks) and real files everywhere else.

#include "app/form1.h"
#include "app/instance_lock.h"
#include "app/xdg_autostart.h"
#include "base/clock.h"
#include "config/live_settings.h"
#include "config/monitored_list.h"
#include "records/logs.h"
#include "sentinel/sentinel_state.h"
#include "support/temp_dir.h"

#include <QIcon>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

struct ShownBox {
    std::string title;
    std::string text;
    BoxIcon icon;
    BoxButtons buttons;
};

// Answers boxes and the file dialog from queues; a box or dialog that nobody
// queued an answer for fails the running test instead of waiting for a user.
class FakeMessages : public MessageSeam {
public:
    BoxAnswer showBox(const std::string& title, const std::string& text, BoxIcon icon,
                      BoxButtons buttons) override;
    std::optional<std::string> chooseOpenFile() override;
    std::optional<std::string> chooseFolder() override;

    void expectBox(BoxAnswer answer = BoxAnswer::Ok) { answers.push_back(answer); }
    void expectDialog(std::optional<std::string> chosen) { dialogAnswers.push_back(chosen); }

    std::deque<BoxAnswer> answers;
    std::deque<std::optional<std::string>> dialogAnswers;
    std::vector<ShownBox> shown;
    int dialogsShown = 0;
};

// Records what the platform would show; one icon at most.
class FakeTray : public TraySeam {
public:
    void setup(const QIcon& icon, const QString& tip, QMenu* menu) override;
    void addTrayIcon() override;
    void removeTrayIcon() override;
    bool available() const override { return hasTray; }
    void setTip(const QString& text) override { tip = text.toStdString(); }
    void notify(const QString& title, const QString& text) override {
        if (iconShown)
            notifications.push_back(title.toStdString() + ": " + text.toStdString());
    }

    void showOutcome(CheckOutcome shown) override { outcome = shown; }

    bool hasTray = true;
    CheckOutcome outcome = CheckOutcome::Normal;
    std::vector<std::string> notifications;
    bool iconShown = false;
    int setups = 0;
    QIcon icon;
    std::string tip;
    QMenu* menu = nullptr;
};

class FakeOpener : public DesktopOpener {
public:
    bool openUrl(const std::string& url) override;
    bool openPath(const std::string& path) override;
    bool openInEditor(const std::string& path) override;
    std::vector<std::string> opened;
    std::vector<std::string> edited; // what went to the text editor
    bool programFound = true;        // false: nothing could be started
};

class Harness {
public:
    Harness();
    ~Harness();

    // Creates the window (runs FormCreate) from what lies in the app folder.
    TForm1& start(CheckCycleRunner* runner = nullptr);
    TForm1& form() { return *form_; }
    void destroyForm() { form_.reset(); }

    std::string appFile(const std::string& name) const { return app.file(name); }
    std::string autostartEntry() const { return autostart->entryPath(); }

    // Writes Settings.ini from "[SECTION]" and "Key=Value" lines.
    void writeSettings(const std::string& content);
    // A real master file in the app folder; returns its full path.
    std::string makeMaster(const std::string& name);

    QLineEdit* edit(const char* name);
    QCheckBox* box(const char* name);
    QAction* action(const char* name);
    QPushButton* button(const char* name);
    QTreeWidget* list();
    QTimer* timer();
    std::string caption();
    int currentTab();

    TempDir app;
    TempDir runtime;
    TempDir config;
    FakeMessages messages;
    FakeTray tray;
    FakeOpener opener;
    std::unique_ptr<XdgAutostart> autostart;
    std::unique_ptr<FileInstanceLock> lock;
    SystemClock clock;
    LiveSettings live;
    Logs logs{app.path(), clock, live, "https://www.brindlequill.example"};
    MonitoredFileList files;
    MonitoredFileList folders;
    SentinelState sentinel;
    int trims = 0;
    std::vector<int> endedWith;
    int eventLoopEnds = 0;
    // Last changes to the window's dependencies before start() creates it.
    std::function<void(Form1Dependencies&)> adjust;

private:
    std::unique_ptr<TForm1> form_;
};

// FTP timings without the pause after connecting, for cycles against local servers.
FtpTimings quickFtpTimings();

// A master in the app folder, its live copy in the site folder served at
// "/", and the row listing them.
void addSiteFile(Harness& h, const TempDir& site, const std::string& name,
                 const std::string& master, const std::string& live);

// Fills a valid configuration: one real file listed, FTP fields, minutes.
void fillValidStart(Harness& h, const std::string& minutes = "10");
