#include "app/program_icon.h"

#include <QSize>
#include <QString>

QIcon bundledProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1/brindlequill.png").arg(size), QSize(size, size));
    return icon;
}

QIcon outcomeIcon(CheckOutcome outcome) {
    if (outcome == CheckOutcome::Normal)
        return programIcon();
    const QString name = outcome == CheckOutcome::Found ? QStringLiteral("brindlequill-found")
                                                        : QStringLiteral("brindlequill-failed");
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/%1/%2.png").arg(size).arg(name), QSize(size, size));
    return icon;
}

QIcon programIcon() {
    return QIcon::fromTheme(QStringLiteral("brindlequill"), bundledProgramIcon());
}
