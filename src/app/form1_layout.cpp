// The main window's controls: names, texts, defaults, places and sizes.
#include "app/form1.h"

#include "config/build_settings.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Grid lines between the cells, and in-place editing of the first column only.
class ListViewDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        painter->save();
        painter->setPen(option.palette.color(QPalette::Mid));
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->restore();
    }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        if (index.column() != 0)
            return nullptr;
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
};

QLabel* addLabel(QWidget* parent, const char* name, const char* text, int x, int y,
                 bool bold = false) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    label->adjustSize();
    label->move(x, y);
    return label;
}

QLineEdit* addEdit(QWidget* parent, const char* name, int x, int y, int w, int h,
                   const char* text = "", bool password = false) {
    auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
    edit->setObjectName(name);
    edit->setGeometry(x, y, w, h);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QCheckBox* addCheckBox(QWidget* parent, const char* name, int x, int y, int size, bool ticked) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    // The style's indicator may need more than the nominal square: it grows
    // right and down from its place rather than being clipped.
    box->setGeometry(QRect(QPoint(x, y), QSize(size, size).expandedTo(box->sizeHint())));
    box->setChecked(ticked);
    return box;
}

QPushButton* addButton(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                       int h) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    button->setGeometry(x, y, w, h);
    return button;
}

void addBevel(QWidget* parent, const char* name, int x, int y, int w, int h) {
    auto* line = new QFrame(parent);
    line->setObjectName(name);
    line->setFrameShape(w > h ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(x, y, w, h);
}

QAction* addItem(QMenu* menu, const char* name, const char* text) {
    QAction* action = menu->addAction(QString::fromUtf8(text));
    action->setObjectName(name);
    return action;
}

void addSeparator(QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(name);
}

QMenu* addTopMenu(QMenuBar* bar, const char* name, const char* text) {
    QMenu* menu = bar->addMenu(QString::fromUtf8(text));
    menu->setObjectName(name);
    menu->menuAction()->setObjectName(QString(name) + "Action");
    return menu;
}

// The maker's address without its scheme, as the link label shows it.
QString shortMakerAddress() {
    QString url = QString::fromUtf8(bq::build::makerUrl);
    const int scheme = url.indexOf("://");
    return scheme >= 0 ? url.mid(scheme + 3) : url;
}

} // namespace

void TForm1::buildWindow() {
    setObjectName("Form1");
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font("Tahoma");
    font.setPixelSize(11);
    setFont(font);

    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setFixedSize(672, 467);
    client->setAutoFillBackground(true);
    client->setBackgroundRole(QPalette::Button);
    setCentralWidget(client);

    auto* link = addLabel(client, "Label25", "", 544, 0);
    link->setText(shortMakerAddress());
    // The whole address, in whatever font the desktop substitutes: a wider
    // text grows to the left, keeping the right end clear of the window's edge.
    const QSize linkSize = QSize(115, 13).expandedTo(link->sizeHint());
    link->setGeometry(544 + 115 - linkSize.width(), 0, linkSize.width(), linkSize.height());
    link->setStyleSheet("color: navy; text-decoration: underline;");
    link->setCursor(Qt::PointingHandCursor);

    auto* pages = new QTabWidget(client);
    pages->setObjectName("PageControl1");
    pages->setGeometry(5, 16, 662, 425);
    pages->setStyleSheet("QTabBar::tab { height: 21px; }");
    auto* sheet1 = new QWidget;
    sheet1->setObjectName("TabSheet1");
    auto* sheet2 = new QWidget;
    sheet2->setObjectName("TabSheet2");
    auto* sheet3 = new QWidget;
    sheet3->setObjectName("TabSheet3");
    pages->addTab(sheet1, " Main ");
    pages->addTab(sheet2, " Settings ");
    pages->addTab(sheet3, " Notify ");
    buildMainTab(sheet1);
    buildSettingsTab(sheet2);
    buildNotifyTab(sheet3);

    auto* status = new QStatusBar(client);
    status->setObjectName("StatusBar1");
    status->setGeometry(0, 448, 672, 19);
    status->setSizeGripEnabled(false);
    auto* notice =
        new QLabel("Keep a trusted master of every file; the sentinel puts the live copies right.");
    notice->setObjectName("StatusPanel");
    status->addWidget(notice, 1);

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(25000);

    buildMenus();
    // The client area alone decides the window's size; nobody can resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm1::buildMainTab(QWidget* page) {
    addLabel(page, "Label1", "Select File:", 8, 16);
    auto* edit13 = addEdit(page, "Edit13", 8, 32, 281, 21);
    edit13->installEventFilter(this);
    addButton(page, "BitBtn1", "...", 296, 32, 25, 22);
    addLabel(page, "Label2", "Set remote directory:", 336, 16);
    addEdit(page, "Edit10", 336, 32, 217, 21, "/");
    addButton(page, "BitBtn2", "Add File", 560, 32, 81, 22);

    listView1_ = new QTreeWidget(page);
    listView1_->setObjectName("ListView1");
    listView1_->setGeometry(8, 64, 636, 281);
    listView1_->setColumnCount(2);
    listView1_->setHeaderLabels({"Files to monitor", "Remote Directory"});
    listView1_->setColumnWidth(0, 420);
    listView1_->setColumnWidth(1, 210);
    listView1_->header()->setSectionsClickable(false);
    listView1_->header()->setSectionsMovable(false);
    listView1_->setRootIsDecorated(false);
    listView1_->setItemsExpandable(false);
    listView1_->setSortingEnabled(false);
    listView1_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView1_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView1_->setEditTriggers(QAbstractItemView::SelectedClicked |
                                QAbstractItemView::EditKeyPressed |
                                QAbstractItemView::DoubleClicked);
    listView1_->setIconSize(QSize(16, 16));
    listView1_->setItemDelegate(new ListViewDelegate(listView1_));
    listView1_->setContextMenuPolicy(Qt::CustomContextMenu);

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName("PopupMenu1");
    addItem(popupMenu1_, "RemoveSelectedFile1", "Remove Selected File");
    addItem(popupMenu1_, "AddFolder2", "Add Folder...");

    speedButton1_ = addButton(page, "SpeedButton1", "Start The Sentinel", 8, 353, 225, 33);
    speedButton1_->setFlat(true);
    QFont bold = speedButton1_->font();
    bold.setBold(true);
    speedButton1_->setFont(bold);
    speedButton1_->setCursor(Qt::PointingHandCursor);
    speedButton1_->setFocusPolicy(Qt::NoFocus);
}

void TForm1::buildSettingsTab(QWidget* page) {
    addBevel(page, "Bevel1", 320, 16, 6, 361);
    addLabel(page, "Label18", "FTP Details", 16, 16, true);
    addLabel(page, "Label8", "Server Address", 16, 48);
    addEdit(page, "Edit1", 16, 72, 193, 21);
    addLabel(page, "Label7", "Port", 216, 48);
    addEdit(page, "Edit2", 216, 72, 73, 21, "21");
    addLabel(page, "Label9", "Username", 16, 104);
    addEdit(page, "Edit3", 16, 128, 273, 21);
    addLabel(page, "Label10", "Password", 16, 160);
    addEdit(page, "Edit4", 16, 184, 273, 21, "", true);
    addButton(page, "Button1", "Test FTP", 16, 224, 75, 25);

    addLabel(page, "Label19", "General Settings", 352, 16, true);
    addLabel(page, "Label3", "Monitor files every:", 352, 48);
    addEdit(page, "Edit5", 352, 72, 73, 21, "60");
    addLabel(page, "Label4", "minutes", 432, 80);
    addCheckBox(page, "CheckBox1", 352, 112, 13, true);
    addLabel(page, "Label5", "Auto repair modified files", 376, 112);
    addCheckBox(page, "CheckBox3", 352, 136, 13, true);
    addLabel(page, "Label6", "Enable background mode", 376, 136);
    addCheckBox(page, "CheckBox4", 352, 160, 17, false);
    addLabel(page, "Label20", "Try to reduce memory usage", 376, 161);
    addCheckBox(page, "CheckBox5", 352, 184, 17, false);
    addLabel(page, "Label21", "Single instance of application", 376, 185);
    addCheckBox(page, "CheckBox8", 352, 208, 17, false);
    addLabel(page, "Label24", "Save logs only if file was modified", 376, 209);
    addCheckBox(page, "CheckBox9", 352, 232, 17, false);
    addLabel(page, "Label26", "Save the different files", 376, 234);
    addCheckBox(page, "CheckBox6", 352, 256, 17, false);
    // The box keeps its name and its Settings.ini key; on Linux it means the login.
    addLabel(page, "Label22", "Start at login", 376, 257);
    addCheckBox(page, "CheckBox7", 376, 280, 17, false);
    addLabel(page, "Label23", "Start the Sentinel", 399, 281);
    addBevel(page, "Bevel2", 358, 273, 2, 15);
    addBevel(page, "Bevel3", 358, 288, 13, 2);
}

void TForm1::buildNotifyTab(QWidget* page) {
    addCheckBox(page, "CheckBox2", 24, 16, 13, false);
    addLabel(page, "Label11", "Enable Email Notification", 48, 16);
    addLabel(page, "Label12", "SMTP Server", 24, 64);
    addEdit(page, "Edit6", 24, 88, 169, 21);
    addLabel(page, "Label13", "SMTP Username", 24, 120);
    addEdit(page, "Edit7", 24, 144, 169, 21);
    addLabel(page, "Label14", "SMTP Password", 24, 176);
    addEdit(page, "Edit8", 24, 200, 169, 21, "", true);
    addLabel(page, "Label15", "Send Email To", 248, 64);
    addEdit(page, "Edit9", 248, 88, 201, 21, "you@example.com");
    addLabel(page, "Label16", "Send Email From", 248, 120);
    addEdit(page, "Edit12", 248, 144, 201, 21);
    addLabel(page, "Label17", "CC", 248, 176);
    addEdit(page, "Edit11", 248, 200, 201, 21);
    addButton(page, "sButton1", "Test Email", 472, 200, 75, 23);
}

void TForm1::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    QMenu* file = addTopMenu(bar, "File1", "File");
    addItem(file, "OpenLogs1", "Open Logs");
    addItem(file, "ClearLogs1", "Delete Logs");
    addSeparator(file, "N1");
    addItem(file, "OpenErrors1", "Open Errors");
    addItem(file, "ClearErrors1", "Delete Errors");
    addSeparator(file, "N4");
    addItem(file, "OpenDifferentFiles1", "Open Different Files");
    addItem(file, "DeleteDifferentFiles1", "Delete Different Files");
    addSeparator(file, "N2");
    addItem(file, "Readme1", "Readme");
    addItem(file, "Eula1", "Eula");
    addSeparator(file, "N6");
    addItem(file, "CheckNow1", "Check Now");
    addItem(file, "History1", "History...");
    addSeparator(file, "N3");
    addItem(file, "Exit1", "Exit");
    QMenu* settings = addTopMenu(bar, "SaveLoadSettings1", "Settings");
    addItem(settings, "SaveSettings1", "Save Settings");
    addItem(settings, "LoadSettings1", "Load Settings");
    addSeparator(settings, "N5");
    addItem(settings, "AdvancedSettings1", "Advanced Settings...");
    addItem(settings, "AddFolder1", "Add Folder...");
    // A window that can be switched among the sites of a fleet lists them.
    if (!deps_.fleetFolder.empty() && deps_.openSite)
        addItem(settings, "Sites1", "Sites...");
    QMenu* resources = addTopMenu(bar, "Resources1", "Resources");
    addItem(resources, "Homepage1", "Oskelund Homepage");
    addItem(resources, "Products1", "Oskelund Products");
    addItem(resources, "Services1", "Oskelund Services");
    QMenu* help = addTopMenu(bar, "Help1", "Help");
    addItem(help, "FAQs1", "Help File");
    addItem(help, "Info1", "Info...");
    QAction* updates = bar->addAction("Check for Updates");
    updates->setObjectName("CheckforUpdates1");

    popupMenu2_ = new QMenu(this);
    popupMenu2_->setObjectName("PopupMenu2");
    addItem(popupMenu2_, "Open1", "Show Window");
    addItem(popupMenu2_, "Settings1", "Settings...");
    addItem(popupMenu2_, "Notify1", "Notify...");
    addItem(popupMenu2_, "CheckNow2", "Check Now");
    addItem(popupMenu2_, "History2", "History...");
    addItem(popupMenu2_, "Exit2", "Exit");
}
