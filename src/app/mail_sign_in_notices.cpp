#include "app/mail_sign_in_notices.h"

#include "app/platform_seams.h"
#include "config/build_settings.h"
#include "history/history_settings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

std::string noticeText(const std::string& body) {
    for (const char* mark : {" ALERT: ", " WARNING: "})
        if (const auto at = body.find(mark); at != std::string::npos)
            return body.substr(at + 1);
    return body;
}

MailSignInAlerts::Sender mailSignInSender(std::string appFolder, TraySeam& tray,
                                          MailSignInAlerts::Sender deliver) {
    return [appFolder = std::move(appFolder), &tray,
            deliver = std::move(deliver)](const OutgoingReport& report) {
        const std::string outcome = deliver(report);
        // On unless turned off in Advanced Settings, as for the cycles' outcomes
        // (the second argument concerns only the mail details).
        if (!loadHistorySettings(appFolder, false).notifications)
            return outcome;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&tray, text = QString::fromStdString(noticeText(report.body))] {
                tray.notify(QString::fromUtf8(bq::build::applicationTitle), text);
            },
            Qt::QueuedConnection);
        return std::string();
    };
}
