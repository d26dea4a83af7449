#include "app/desktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection bus, int timeoutMs)
    : bus_(std::move(bus)), timeoutMs_(timeoutMs), calls_(std::make_unique<QObject>()) {}

FreedesktopNotifications::~FreedesktopNotifications() = default;

void FreedesktopNotifications::notify(const QString& title, const QString& text,
                                      std::function<void()> unavailable) {
    if (!bus_.isConnected()) {
        // No session bus at all (a bare X session, a service manager's
        // session): the balloon, after the caller's turn as with a refusal.
        QMetaObject::invokeMethod(
            calls_.get(), [fallback = std::move(unavailable)] { fallback(); },
            Qt::QueuedConnection);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("brindlequill"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
    call << QStringLiteral("Brindlequill") << lastId_ << QStringLiteral("brindlequill") << title
         << text << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, timeoutMs_), calls_.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, calls_.get(),
                     [this, fallback = std::move(unavailable)](QDBusPendingCallWatcher* done) {
                         const QDBusPendingReply<uint> reply = *done;
                         done->deleteLater();
                         if (reply.isError()) {
                             lastId_ = 0;
                             fallback();
                             return;
                         }
                         lastId_ = reply.value();
                     });
}
