#pragma once
// The platform features the window uses, each behind a small interface so the
// program can run against fakes in tests and a headless platform.

#include "base/exceptions.h"

#include <functional>
#include <optional>
#include <string>

class QIcon;
class QMenu;
class QString;

enum class BoxIcon { None, Information, Warning, Error };
enum class BoxButtons { Ok, YesNo };
enum class BoxAnswer { Ok, Yes, No };

// What the last check came to, as the tray icon shows it.
enum class CheckOutcome {
    Normal, // nothing found, or no check yet: the program's own icon
    Found,  // differences, missing or unknown files
    Failed, // could not connect or log in, or wrote lines to errors.txt
};

// Every message box of the program and the open-file dialog.
class MessageSeam {
public:
    virtual ~MessageSeam() = default;
    virtual BoxAnswer showBox(const std::string& title, const std::string& text, BoxIcon icon,
                              BoxButtons buttons) = 0;
    // The open-file dialog with the platform's defaults: the chosen file or nothing.
    virtual std::optional<std::string> chooseOpenFile() = 0;
    // The folder dialog: the chosen folder or nothing.
    virtual std::optional<std::string> chooseFolder() = 0;
};

// The notification-area icon. setup() fills the record once (icon, tip, the
// menu the platform opens on the right button); add and remove never fail and
// never show the icon twice.
class TraySeam {
public:
    virtual ~TraySeam() = default;
    virtual void setup(const QIcon& icon, const QString& tip, QMenu* menu) = 0;
    virtual void addTrayIcon() = 0;
    virtual void removeTrayIcon() = 0;
    // Whether the desktop has a notification area at this moment.
    virtual bool available() const = 0;
    // The text shown when the pointer rests on the icon.
    virtual void setTip(const QString& tip) = 0;
    // A desktop notification from the icon; nothing when no icon is shown.
    virtual void notify(const QString& title, const QString& text) = 0;
    // The icon's picture for the last check's outcome.
    virtual void showOutcome(CheckOutcome outcome) = 0;
};

// Registration to start at login. Throws ERegistryException when the entry
// cannot be written; removing an absent entry does nothing.
class AutostartSeam {
public:
    virtual ~AutostartSeam() = default;
    virtual void setStartWithWindows(bool enable) = 0;
};

// The named single-instance lock, held until release() or the process ends.
class InstanceLockSeam {
public:
    virtual ~InstanceLockSeam() = default;
    // Takes the lock; true when another process already holds one of this name.
    virtual bool acquire(const std::string& name) = 0;
    virtual void release() = 0;
};

// Opening documents, folders and web pages with the desktop's programs. Each
// call is false when no program could be started; a program that started and
// then ended in failure is told later, through the failure handler.
class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    virtual bool openUrl(const std::string& url) = 0;
    virtual bool openPath(const std::string& path) = 0;
    // The logs open in one fixed plain-text editor, whatever program the
    // desktop prefers for text files. The path is passed as one argument.
    virtual bool openInEditor(const std::string& path) = 0;

    // Runs on the interface thread, from the event loop, when the program
    // started for path ended in failure (none could open it). Empty: unheard.
    void whenOpeningFails(std::function<void(const std::string& path)> handler) {
        openingFailed_ = std::move(handler);
    }

protected:
    void openingFailed(const std::string& path) const {
        if (openingFailed_)
            openingFailed_(path);
    }

private:
    std::function<void(const std::string& path)> openingFailed_;
};
