// The program's icon where the icon theme holds one: the installed package
// puts it in hicolor, where every theme falls back to. Its own process, so
// the name meets Qt's icon cache for the first time under this theme.
#include "app/program_icon.h"
#include "support/temp_dir.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <filesystem>

class ProgramIconTest : public QObject {
    Q_OBJECT
private slots:
    void theThemesIconWinsOverTheBuiltInOne();
};

void ProgramIconTest::theThemesIconWinsOverTheBuiltInOne() {
    TempDir themes;
    std::filesystem::create_directories(themes.path() + "hicolor/32x32/apps");
    std::filesystem::create_directories(themes.path() + "desk");
    writeFile(themes.path() + "hicolor/index.theme",
              "[Icon Theme]\nName=Hicolor\nDirectories=32x32/apps\n\n"
              "[32x32/apps]\nSize=32\nType=Fixed\n");
    writeFile(themes.path() + "desk/index.theme",
              "[Icon Theme]\nName=Desk\nInherits=hicolor\nDirectories=\n");
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(
        red.save(QString::fromStdString(themes.path() + "hicolor/32x32/apps/brindlequill.png")));
    QIcon::setThemeSearchPaths({QString::fromStdString(themes.path())});
    QIcon::setThemeName("desk");

    const QIcon icon = programIcon();
    QCOMPARE(icon.name(), QString("brindlequill"));
    const QImage shown =
        icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown, red);
    // The built-in pictures are there all the same.
    QCOMPARE(bundledProgramIcon().availableSizes().size(), qsizetype(8));
}

QTEST_MAIN(ProgramIconTest)
#include "program_icon_test.moc"
