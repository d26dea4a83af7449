// The main window as created: defaults, texts, places, menus, list view.
#include "gui_harness.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

class Form1WindowTest : public QObject {
    Q_OBJECT
private slots:
    void firstStartShowsTheDefaults();
    void controlsSitWhereTheyBelong();
    void labelsMenusAndPopupsCarryTheirTexts();
    void windowIsFixedCentredAndCaptioned();
    void listViewHasItsColumnsAndRules();
};

void Form1WindowTest::firstStartShowsTheDefaults() {
    Harness h;
    h.start();
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Edit1", ""},   {"Edit2", "21"}, {"Edit3", ""},
        {"Edit4", ""},   {"Edit5", "60"}, {"Edit6", ""},
        {"Edit7", ""},   {"Edit8", ""},   {"Edit9", "you@example.com"},
        {"Edit10", "/"}, {"Edit11", ""},  {"Edit12", ""},
        {"Edit13", ""}};
    for (const auto& [name, value] : texts)
        QCOMPARE(h.edit(name)->text(), QString(value));
    for (int i = 1; i <= 9; ++i) {
        const std::string name = "CheckBox" + std::to_string(i);
        QVERIFY2(h.box(name.c_str()) != nullptr, name.c_str());
        QCOMPARE(h.box(name.c_str())->isChecked(), i == 1 || i == 3);
        QVERIFY(h.box(name.c_str())->text().isEmpty());
    }
    QCOMPARE(h.list()->topLevelItemCount(), 0);
    QCOMPARE(h.caption(), std::string("Start The Sentinel"));
    QCOMPARE(h.currentTab(), 0);
    QVERIFY(!h.timer()->isActive());
    QCOMPARE(h.timer()->interval(), 25000);
    QCOMPARE(h.edit("Edit4")->echoMode(), QLineEdit::Password);
    QCOMPARE(h.edit("Edit8")->echoMode(), QLineEdit::Password);
    // The worker's view starts from the controls too.
    QCOMPARE(h.live.email().to, std::string("you@example.com"));
    QVERIFY(!h.live.logOnlyModified());
    QVERIFY(h.messages.shown.empty());
    QVERIFY(h.form().showAtStart());
    // The tray record is filled once; nothing is shown yet.
    QCOMPARE(h.tray.setups, 1);
    QCOMPARE(h.tray.tip, std::string("Brindlequill"));
    QVERIFY(!h.tray.iconShown);
}

void Form1WindowTest::controlsSitWhereTheyBelong() {
    Harness h;
    h.start();
    struct Place {
        const char* name;
        int x, y, w, h;
    };
    const std::vector<Place> places = {
        {"PageControl1", 5, 16, 662, 425}, {"StatusBar1", 0, 448, 672, 19},
        {"Edit13", 8, 32, 281, 21},        {"BitBtn1", 296, 32, 25, 22},
        {"Edit10", 336, 32, 217, 21},      {"BitBtn2", 560, 32, 81, 22},
        {"ListView1", 8, 64, 636, 281},    {"SpeedButton1", 8, 353, 225, 33},
        {"Edit1", 16, 72, 193, 21},        {"Edit2", 216, 72, 73, 21},
        {"Edit3", 16, 128, 273, 21},       {"Edit4", 16, 184, 273, 21},
        {"Button1", 16, 224, 75, 25},      {"Edit5", 352, 72, 73, 21},
        {"CheckBox1", 352, 112, 13, 13},   {"CheckBox3", 352, 136, 13, 13},
        {"CheckBox4", 352, 160, 17, 17},   {"CheckBox5", 352, 184, 17, 17},
        {"CheckBox8", 352, 208, 17, 17},   {"CheckBox9", 352, 232, 17, 17},
        {"CheckBox6", 352, 256, 17, 17},   {"CheckBox7", 376, 280, 17, 17},
        {"Bevel1", 320, 16, 6, 361},       {"Bevel2", 358, 273, 2, 15},
        {"Bevel3", 358, 288, 13, 2},       {"CheckBox2", 24, 16, 13, 13},
        {"Edit6", 24, 88, 169, 21},        {"Edit7", 24, 144, 169, 21},
        {"Edit8", 24, 200, 169, 21},       {"Edit9", 248, 88, 201, 21},
        {"Edit12", 248, 144, 201, 21},     {"Edit11", 248, 200, 201, 21},
        {"sButton1", 472, 200, 75, 23},
    };
    for (const Place& p : places) {
        auto* widget = h.form().findChild<QWidget*>(p.name);
        QVERIFY2(widget, p.name);
        if (!qobject_cast<QCheckBox*>(widget)) {
            QCOMPARE(widget->geometry(), QRect(p.x, p.y, p.w, p.h));
            continue;
        }
        // A check box keeps its place and draws whole: at least its nominal
        // size and what the style needs for it.
        QCOMPARE(widget->pos(), QPoint(p.x, p.y));
        QVERIFY2(widget->width() >= p.w && widget->height() >= p.h, p.name);
        QVERIFY2(widget->width() >= widget->sizeHint().width() &&
                     widget->height() >= widget->sizeHint().height(),
                 p.name);
    }
    // The link shows its whole address at the top right, inside the window,
    // its right end where the nominal 115 pixels from 544 end.
    auto* link = h.form().findChild<QLabel*>("Label25");
    QCOMPARE(link->geometry().right(), 544 + 115 - 1);
    QCOMPARE(link->y(), 0);
    QVERIFY(link->x() >= 0 && link->x() <= 544);
    QVERIFY(link->width() >= link->fontMetrics().horizontalAdvance(link->text()));
    QVERIFY(link->height() >= link->fontMetrics().height());
    const std::vector<std::pair<const char*, QPoint>> labels = {
        {"Label1", {8, 16}},     {"Label2", {336, 16}},   {"Label18", {16, 16}},
        {"Label8", {16, 48}},    {"Label7", {216, 48}},   {"Label9", {16, 104}},
        {"Label10", {16, 160}},  {"Label19", {352, 16}},  {"Label3", {352, 48}},
        {"Label4", {432, 80}},   {"Label5", {376, 112}},  {"Label6", {376, 136}},
        {"Label20", {376, 161}}, {"Label21", {376, 185}}, {"Label24", {376, 209}},
        {"Label26", {376, 234}}, {"Label22", {376, 257}}, {"Label23", {399, 281}},
        {"Label11", {48, 16}},   {"Label12", {24, 64}},   {"Label13", {24, 120}},
        {"Label14", {24, 176}},  {"Label15", {248, 64}},  {"Label16", {248, 120}},
        {"Label17", {248, 176}}};
    for (const auto& [name, at] : labels) {
        auto* label = h.form().findChild<QLabel*>(name);
        QVERIFY2(label, name);
        QCOMPARE(label->pos(), at);
    }
    // The controls of each tab live on that tab.
    QCOMPARE(h.edit("Edit13")->parentWidget()->objectName(), QString("TabSheet1"));
    QCOMPARE(h.edit("Edit1")->parentWidget()->objectName(), QString("TabSheet2"));
    QCOMPARE(h.edit("Edit6")->parentWidget()->objectName(), QString("TabSheet3"));
}

void Form1WindowTest::labelsMenusAndPopupsCarryTheirTexts() {
    Harness h;
    h.start();
    const std::vector<std::pair<const char*, const char*>> labels = {
        {"Label1", "Select File:"},
        {"Label2", "Set remote directory:"},
        {"Label18", "FTP Details"},
        {"Label8", "Server Address"},
        {"Label7", "Port"},
        {"Label9", "Username"},
        {"Label10", "Password"},
        {"Label19", "General Settings"},
        {"Label3", "Monitor files every:"},
        {"Label4", "minutes"},
        {"Label5", "Auto repair modified files"},
        {"Label6", "Enable background mode"},
        {"Label20", "Try to reduce memory usage"},
        {"Label21", "Single instance of application"},
        {"Label24", "Save logs only if file was modified"},
        {"Label26", "Save the different files"},
        {"Label22", "Start at login"},
        {"Label23", "Start the Sentinel"},
        {"Label11", "Enable Email Notification"},
        {"Label12", "SMTP Server"},
        {"Label13", "SMTP Username"},
        {"Label14", "SMTP Password"},
        {"Label15", "Send Email To"},
        {"Label16", "Send Email From"},
        {"Label17", "CC"}};
    for (const auto& [name, text] : labels)
        QCOMPARE(h.form().findChild<QLabel*>(name)->text(), QString(text));
    QVERIFY(h.form().findChild<QLabel*>("Label18")->font().bold());
    QVERIFY(h.form().findChild<QLabel*>("Label19")->font().bold());
    const std::vector<std::pair<const char*, const char*>> buttons = {{"BitBtn1", "..."},
                                                                      {"BitBtn2", "Add File"},
                                                                      {"Button1", "Test FTP"},
                                                                      {"sButton1", "Test Email"}};
    for (const auto& [name, text] : buttons)
        QCOMPARE(h.button(name)->text(), QString(text));
    QVERIFY(h.button("SpeedButton1")->font().bold());
    QCOMPARE(h.button("SpeedButton1")->focusPolicy(), Qt::NoFocus);

    auto* pages = h.form().findChild<QTabWidget*>("PageControl1");
    QCOMPARE(pages->count(), 3);
    QCOMPARE(pages->tabText(0), QString(" Main "));
    QCOMPARE(pages->tabText(1), QString(" Settings "));
    QCOMPARE(pages->tabText(2), QString(" Notify "));

    // The menu bar, left to right, each menu's items in order ("-" a separator).
    auto* bar = h.form().findChild<QMenuBar*>("MainMenu1");
    QVERIFY(bar);
    QStringList top;
    for (QAction* a : bar->actions())
        top << a->text();
    QCOMPARE(top, QStringList({"File", "Settings", "Resources", "Help", "Check for Updates"}));
    QVERIFY(h.action("CheckforUpdates1") && !h.action("CheckforUpdates1")->menu());
    const std::vector<std::pair<const char*, QStringList>> menus = {
        {"File1",
         {"OpenLogs1:Open Logs", "ClearLogs1:Delete Logs", "N1:-", "OpenErrors1:Open Errors",
          "ClearErrors1:Delete Errors", "N4:-", "OpenDifferentFiles1:Open Different Files",
          "DeleteDifferentFiles1:Delete Different Files", "N2:-", "Readme1:Readme", "Eula1:Eula",
          "N6:-", "CheckNow1:Check Now", "History1:History...", "N3:-", "Exit1:Exit"}},
        {"SaveLoadSettings1",
         {"SaveSettings1:Save Settings", "LoadSettings1:Load Settings", "N5:-",
          "AdvancedSettings1:Advanced Settings...", "AddFolder1:Add Folder..."}},
        {"Resources1",
         {"Homepage1:Oskelund Homepage", "Products1:Oskelund Products",
          "Services1:Oskelund Services"}},
        {"Help1", {"FAQs1:Help File", "Info1:Info..."}},
        {"PopupMenu1", {"RemoveSelectedFile1:Remove Selected File", "AddFolder2:Add Folder..."}},
        {"PopupMenu2",
         {"Open1:Show Window", "Settings1:Settings...", "Notify1:Notify...", "CheckNow2:Check Now",
          "History2:History...", "Exit2:Exit"}},
    };
    for (const auto& [menuName, items] : menus) {
        auto* menu = h.form().findChild<QMenu*>(menuName);
        QVERIFY2(menu, menuName);
        QStringList seen;
        for (QAction* a : menu->actions())
            seen << a->objectName() + ":" + (a->isSeparator() ? QString("-") : a->text());
        QCOMPARE(seen, items);
    }
    // The tray was given the icon's menu.
    QCOMPARE(h.tray.menu, h.form().findChild<QMenu*>("PopupMenu2"));
}

void Form1WindowTest::windowIsFixedCentredAndCaptioned() {
    Harness h;
    h.start();
    QCOMPARE(h.form().objectName(), QString("Form1"));
    QCOMPARE(h.form().windowTitle(), QString("Brindlequill 2.2.0.0"));
    QCOMPARE(h.form().centralWidget()->size(), QSize(672, 467));
    const Qt::WindowFlags flags = h.form().windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    QCOMPARE(h.form().minimumSize(), h.form().maximumSize());
    const QRect screen = h.form().screen()->availableGeometry();
    const QPoint offset = h.form().frameGeometry().center() - screen.center();
    QVERIFY2(offset.manhattanLength() <= 2, "window not centred");
}

void Form1WindowTest::listViewHasItsColumnsAndRules() {
    Harness h;
    h.start();
    QTreeWidget* list = h.list();
    QCOMPARE(list->columnCount(), 2);
    QCOMPARE(list->headerItem()->text(0), QString("Files to monitor"));
    QCOMPARE(list->headerItem()->text(1), QString("Remote Directory"));
    QCOMPARE(list->columnWidth(0), 420);
    QCOMPARE(list->columnWidth(1), 210);
    QVERIFY(!list->header()->sectionsClickable());
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->contextMenuPolicy(), Qt::CustomContextMenu);

    const std::string master = h.makeMaster("page.html");
    h.form().addMonitoredFile(master, "/www");
    h.form().addMonitoredFile(h.app.file("missing.html"), "/");
    QTreeWidgetItem* row = list->topLevelItem(0);
    QCOMPARE(row->text(0).toStdString(), master);
    QCOMPARE(row->text(1), QString("/www"));
    QVERIFY(row->flags() & Qt::ItemIsEditable);
    QVERIFY(!row->icon(0).isNull()); // an existing file gets its icon
    QVERIFY(list->topLevelItem(1)->icon(0).isNull());
    QCOMPARE(h.files.at(0)->iconIndex, 0);
    QCOMPARE(h.files.at(1)->iconIndex, -1);
    // Rows of one file type share their image; another type gets the next one.
    h.form().addMonitoredFile(h.makeMaster("other.html"), "/www");
    h.form().addMonitoredFile(h.makeMaster("style.css"), "/www");
    QCOMPARE(h.files.at(2)->iconIndex, 0);
    QCOMPARE(h.files.at(3)->iconIndex, 1);
    QVERIFY(!list->topLevelItem(2)->icon(0).isNull());

    // In-place editing reaches the first column only.
    h.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.form()));
    list->editItem(row, 1);
    QVERIFY(!list->isPersistentEditorOpen(row, 1));
    QVERIFY(list->findChildren<QLineEdit*>().isEmpty());
    list->editItem(row, 0);
    QVERIFY(!list->findChildren<QLineEdit*>().isEmpty());

    // A right click opens PopupMenu1 whether or not a row is selected.
    auto* popup = h.form().findChild<QMenu*>("PopupMenu1");
    list->clearSelection();
    emit list->customContextMenuRequested(QPoint(10, 200));
    QVERIFY(popup->isVisible());
    popup->hide();
}

QTEST_MAIN(Form1WindowTest)
#include "form1_window_test.moc"
