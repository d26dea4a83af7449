#pragma once
// The production forms of the platform seams, on Qt.

#include "app/platform_seams.h"
#include "config/build_settings.h"

#include <memory>

class NotificationService;
class QObject;
class QSystemTrayIcon;

// Message boxes without an owner window, and the open-file dialog. On a
// platform without a screen (offscreen, minimal) nobody could answer a box, so
// its title and text go to the standard error stream and the box takes its
// default answer (OK, or No for a question).
class QtMessageSeam : public MessageSeam {
public:
    BoxAnswer showBox(const std::string& title, const std::string& text, BoxIcon icon,
                      BoxButtons buttons) override;
    std::optional<std::string> chooseOpenFile() override;
    std::optional<std::string> chooseFolder() override;

private:
    std::string lastFolder_;
};

// QSystemTrayIcon; the platform opens the menu on the right button.
// Notifications go to the desktop's notification service when one is given
// and answers, else to the platform's balloon by the icon.
class QtTray : public TraySeam {
public:
    explicit QtTray(NotificationService* notifications = nullptr);
    ~QtTray() override;
    void setup(const QIcon& icon, const QString& tip, QMenu* menu) override;
    void addTrayIcon() override;
    void removeTrayIcon() override;
    bool available() const override;
    void setTip(const QString& tip) override;
    void notify(const QString& title, const QString& text) override;
    void showOutcome(CheckOutcome outcome) override;
    // The platform's icon, for looking at what the desktop is given.
    const QSystemTrayIcon* icon() const { return icon_.get(); }

private:
    void showBalloon(const QString& title, const QString& text);

    NotificationService* notifications_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QIcon> normalIcon_; // the icon setup() was given
};

// The desktop's program for each document or folder (through xdg-open) and
// web page (QDesktopServices). The logs go to the first installed editor of
// textEditors (text_editor.h). A document's program or the editor that ends
// in failure is told through the failure handler.
class QtDesktopOpener : public DesktopOpener {
public:
    explicit QtDesktopOpener(std::string textEditors = bq::build::textEditor);
    ~QtDesktopOpener() override;
    bool openUrl(const std::string& url) override;
    bool openPath(const std::string& path) override;
    bool openInEditor(const std::string& path) override;

private:
    // Starts program for path and watches how it ends.
    bool launchFor(const std::string& program, const std::string& path);

    std::string textEditors_;
    std::unique_ptr<QObject> watches_; // the watches end with the opener
};

// True on a platform plugin that has no screen anyone can see.
bool headlessPlatform();

// The program ends only by its own roads (the Exit commands, closing the
// window outside background mode), not when its last visible window closes:
// a box dismissed while the window hides behind the tray would end it.
void endOnlyWhenTold();
// Ends the event loop once the current event has been handled.
void endEventLoopSoon();
