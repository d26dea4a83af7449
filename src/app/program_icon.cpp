#include "app/program_icon.h"

#include <QSize>
#include <QString>

QIcon bundledProgramIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1/brindlequill.png").arg(size), QSize(size, size));
    return icon;
}

QIcon programIcon() {
    return QIcon::fromTheme(QStringLiteral("brindlequill"), bundledProgramIcon());
}
