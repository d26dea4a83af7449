// The About window: its controls, how "Info..." shows it, how it hides.
#include "app/form2.h"
#include "gui_harness.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

class Form2AboutTest : public QObject {
    Q_OBJECT
private slots:
    void createdHiddenWithItsControls();
    void memoStartsWithTheProductAndCannotBeChanged();
    void infoShowsItOnTheInfoTabEachTime();
    void closingHidesItAndNeverEndsTheProgram();
    void linkOpensTheMakersHomePage();

private:
    static TForm2& about(Harness& h) { return h.form().aboutWindow(); }
    template <class T> static T* child(Harness& h, const char* name) {
        return about(h).findChild<T*>(name);
    }
};

void Form2AboutTest::createdHiddenWithItsControls() {
    Harness h;
    h.start();
    TForm2& form2 = about(h);
    QCOMPARE(form2.objectName(), QString("Form2"));
    QVERIFY(!form2.isVisible());
    QCOMPARE(form2.windowTitle(), QString("About"));
    QCOMPARE(form2.size(), QSize(401, 245));
    QCOMPARE(form2.minimumSize(), form2.maximumSize()); // cannot be resized
    QVERIFY(!form2.isModal());
    const Qt::WindowFlags flags = form2.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    struct Place {
        const char* name;
        QRect rect;
    };
    const std::vector<Place> places = {
        {"PageControl1", {0, 0, 401, 217}}, {"Button2", {0, 220, 401, 25}},
        {"Icon", {16, 8, 49, 49}},          {"Bevel2", {16, 112, 320, 2}},
        {"Memo1", {0, 4, 393, 181}},
    };
    for (const Place& place : places) {
        auto* widget = child<QWidget>(h, place.name);
        QVERIFY2(widget, place.name);
        QCOMPARE(widget->geometry(), place.rect);
    }
    // The two one-line labels keep their place and Tahoma size, and grow to
    // the right only where a wider stand-in font would cut their text off.
    const std::vector<Place> labels = {{"Label6", {80, 16, 123, 13}},
                                       {"Label11", {20, 160, 115, 13}}};
    for (const Place& place : labels) {
        auto* label = child<QLabel>(h, place.name);
        const int textWidth = label->fontMetrics().horizontalAdvance(label->text());
        QCOMPARE(label->pos(), place.rect.topLeft());
        QCOMPARE(label->height(), place.rect.height());
        QCOMPARE(label->width(), std::max(place.rect.width(), textWidth + 1));
    }
    auto* pages = child<QTabWidget>(h, "PageControl1");
    QCOMPARE(pages->count(), 2);
    QCOMPARE(pages->tabText(0), QString("Info"));
    QCOMPARE(pages->tabText(1), QString("Details"));
    QCOMPARE(pages->widget(0)->objectName(), QString("TabSheet1"));
    QCOMPARE(pages->widget(1)->objectName(), QString("TabSheet2"));
    QCOMPARE(child<QPushButton>(h, "Button2")->text(), QString("Close"));

    auto* name = child<QLabel>(h, "Label6");
    QCOMPARE(name->text(), QString("Brindlequill v2.2.0.0"));
    QVERIFY(name->font().bold());
    QCOMPARE(name->font().family(), QString("Tahoma"));
    QCOMPARE(name->font().pixelSize(), 11);
    QVERIFY(name->parentWidget()->objectName() == "TabSheet1");

    auto* link = child<QLabel>(h, "Label11");
    QCOMPARE(link->text(), QString("www.brindlequill.example"));
    QVERIFY(link->font().underline());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(link->styleSheet().contains("navy"));

    auto* bevel = child<QFrame>(h, "Bevel2");
    QCOMPARE(bevel->frameShape(), QFrame::HLine);
    auto* icon = child<QLabel>(h, "Icon");
    QCOMPARE(icon->pixmap().deviceIndependentSize().toSize(), QSize(48, 48));
    QCOMPARE(form2.font().pixelSize(), 11);
}

void Form2AboutTest::memoStartsWithTheProductAndCannotBeChanged() {
    Harness h;
    h.start();
    h.action("Info1")->trigger();
    child<QTabWidget>(h, "PageControl1")->setCurrentIndex(1);
    auto* memo = child<QPlainTextEdit>(h, "Memo1");
    QCOMPARE(memo->parentWidget()->objectName(), QString("TabSheet2"));
    const QString before = memo->toPlainText();
    QCOMPARE(before.section('\n', 0, 0), QString("Brindlequill v2.2.0.0"));
    QVERIFY(before.count('\n') > 2); // a credits text follows
    QVERIFY(memo->isReadOnly());
    QCOMPARE(memo->frameShadow(), QFrame::Sunken);
    QCOMPARE(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    memo->setFocus();
    QTest::keyClicks(memo, "typed");
    QTest::keyClick(memo, Qt::Key_Backspace);
    QCOMPARE(memo->toPlainText(), before);
    memo->selectAll();
    QCOMPARE(memo->textCursor().selectedText().size(), before.size());
}

void Form2AboutTest::infoShowsItOnTheInfoTabEachTime() {
    Harness h;
    h.start();
    h.form().show();
    auto* pages = child<QTabWidget>(h, "PageControl1");
    h.action("Info1")->trigger();
    QVERIFY(about(h).isVisible());
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(QApplication::activeModalWidget(), nullptr); // the main window stays usable
    h.action("Notify1")->trigger();
    QCOMPARE(h.currentTab(), 2);

    // Already shown: "Info..." only brings it to the front.
    pages->setCurrentIndex(1);
    h.action("Info1")->trigger();
    QCOMPARE(pages->currentIndex(), 1);

    // Hidden on "Details", shown again on "Info", where the user left it.
    about(h).move(40, 30);
    const QPoint place = about(h).pos();
    QTest::mouseClick(child<QPushButton>(h, "Button2"), Qt::LeftButton);
    QVERIFY(!about(h).isVisible());
    h.action("Info1")->trigger();
    QVERIFY(about(h).isVisible());
    QCOMPARE(pages->currentIndex(), 0);
    QCOMPARE(about(h).pos(), place);
}

void Form2AboutTest::closingHidesItAndNeverEndsTheProgram() {
    Harness h;
    h.start(); // the main window stays hidden, as behind the tray
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    h.action("Info1")->trigger();
    child<QTabWidget>(h, "PageControl1")->setCurrentIndex(1);
    QVERIFY(about(h).close()); // the title bar's close button
    QVERIFY(!about(h).isVisible());
    QCOMPARE(lastClosed.count(), 0);
    h.action("Info1")->trigger();
    QVERIFY(about(h).isVisible());
    QCOMPARE(child<QTabWidget>(h, "PageControl1")->currentIndex(), 0);
    QTest::keyClick(&about(h), Qt::Key_Escape);
    QVERIFY(!about(h).isVisible());
    QCOMPARE(lastClosed.count(), 0);
}

void Form2AboutTest::linkOpensTheMakersHomePage() {
    Harness h;
    h.start();
    h.action("Info1")->trigger();
    QVERIFY(QTest::qWaitForWindowExposed(&about(h)));
    QTest::mouseClick(child<QLabel>(h, "Label11"), Qt::LeftButton);
    QCOMPARE(h.opener.opened, std::vector<std::string>{"https://www.brindlequill.example"});
    QVERIFY(h.messages.shown.empty());
}

QTEST_MAIN(Form2AboutTest)
#include "form2_about_test.moc"
