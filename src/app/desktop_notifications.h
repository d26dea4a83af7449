#pragma once
// The desktop's own notification service (org.freedesktop.Notifications on
// the session bus), so notifications look and behave as the desktop's others
// do: they stack, stay in its history and follow its do-not-disturb setting.
// The tray falls back on Qt's balloon where no service answers.

#include <QDBusConnection>
#include <QString>

#include <functional>
#include <memory>

class QObject;

class NotificationService {
public:
    virtual ~NotificationService() = default;
    // Hands the notification on without waiting for the answer; unavailable
    // runs later, on the interface thread, when no service took it.
    virtual void notify(const QString& title, const QString& text,
                        std::function<void()> unavailable) = 0;
};

// Notify over QtDBus, asynchronously: the interface thread never waits for
// the bus. A notification replaces the one before it, so a desktop left alone
// for a day shows the last outcome rather than a pile of them.
class FreedesktopNotifications : public NotificationService {
public:
    explicit FreedesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
                                      int timeoutMs = 5000);
    ~FreedesktopNotifications() override;
    void notify(const QString& title, const QString& text,
                std::function<void()> unavailable) override;

private:
    QDBusConnection bus_;
    int timeoutMs_;
    unsigned lastId_ = 0;
    std::unique_ptr<QObject> calls_; // the answers' watchers end with the service
};
