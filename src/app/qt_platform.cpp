#include "app/qt_platform.h"

#include "app/desktop_notifications.h"
#include "app/program_icon.h"
#include "app/watched_launch.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdio>

bool headlessPlatform() {
    const QString platform = QGuiApplication::platformName();
    return platform == "offscreen" || platform == "minimal";
}

void endOnlyWhenTold() {
    QApplication::setQuitOnLastWindowClosed(false);
}

void endEventLoopSoon() {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

BoxAnswer QtMessageSeam::showBox(const std::string& title, const std::string& text, BoxIcon icon,
                                 BoxButtons buttons) {
    if (headlessPlatform()) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        std::fflush(stderr);
        return buttons == BoxButtons::YesNo ? BoxAnswer::No : BoxAnswer::Ok;
    }
    QMessageBox box(
        QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(text),
        buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok);
    switch (icon) {
    case BoxIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case BoxIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case BoxIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case BoxIcon::None:
        break;
    }
    const int answer = box.exec();
    if (buttons == BoxButtons::YesNo)
        return answer == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
    return BoxAnswer::Ok;
}

std::optional<std::string> QtMessageSeam::chooseOpenFile() {
    if (headlessPlatform())
        return std::nullopt;
    const QString chosen =
        QFileDialog::getOpenFileName(nullptr, QString(), QString::fromStdString(lastFolder_));
    if (chosen.isEmpty())
        return std::nullopt;
    lastFolder_ = QFileInfo(chosen).absolutePath().toStdString();
    return chosen.toStdString();
}

std::optional<std::string> QtMessageSeam::chooseFolder() {
    if (headlessPlatform())
        return std::nullopt;
    const QString chosen =
        QFileDialog::getExistingDirectory(nullptr, QString(), QString::fromStdString(lastFolder_));
    if (chosen.isEmpty())
        return std::nullopt;
    lastFolder_ = chosen.toStdString();
    return chosen.toStdString();
}

QtTray::QtTray(NotificationService* notifications) : notifications_(notifications) {}
QtTray::~QtTray() = default;

void QtTray::setup(const QIcon& icon, const QString& tip, QMenu* menu) {
    normalIcon_ = std::make_unique<QIcon>(icon);
    icon_ = std::make_unique<QSystemTrayIcon>(icon);
    icon_->setToolTip(tip);
    // The platform opens the context menu on the right button only; a left
    // click or a double click reaches nothing.
    icon_->setContextMenu(menu);
}

void QtTray::addTrayIcon() {
    if (icon_)
        icon_->show(); // showing a shown icon changes nothing: never two icons
}

void QtTray::removeTrayIcon() {
    if (icon_)
        icon_->hide();
}

bool QtTray::available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTray::setTip(const QString& tip) {
    if (icon_)
        icon_->setToolTip(tip);
}

void QtTray::notify(const QString& title, const QString& text) {
    if (!icon_ || !icon_->isVisible())
        return;
    if (!notifications_) {
        showBalloon(title, text);
        return;
    }
    // The balloon comes later, should no service take the notification; the
    // icon may be gone by then.
    notifications_->notify(title, text,
                           [icon = QPointer<QSystemTrayIcon>(icon_.get()), title, text] {
                               if (icon && icon->isVisible())
                                   icon->showMessage(title, text, QSystemTrayIcon::Information);
                           });
}

void QtTray::showBalloon(const QString& title, const QString& text) {
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

void QtTray::showOutcome(CheckOutcome outcome) {
    if (!icon_)
        return;
    icon_->setIcon(outcome == CheckOutcome::Normal && normalIcon_ ? *normalIcon_
                                                                  : outcomeIcon(outcome));
}

bool QtDesktopOpener::openUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool QtDesktopOpener::openPath(const std::string& path) {
    // xdg-open hands the file to the desktop's program and says by its exit
    // status whether there was one; QDesktopServices would not tell.
    return launchFor("xdg-open", path);
}

bool QtDesktopOpener::launchFor(const std::string& program, const std::string& path) {
    return launchWatched(program, {path}, watches_.get(), [this, path](bool succeeded) {
        if (!succeeded)
            openingFailed(path);
    });
}
