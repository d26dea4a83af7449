#include "app/form2.h"
#include "app/window_placement.h"

#include "app/click_binding.h"
#include "app/platform_seams.h"
#include "config/build_settings.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>

namespace {

const char* const kCredits =
    "\n"
    "Keeps the files of a website as their owner made them: it compares each\n"
    "live copy with a trusted local master and puts back the master where\n"
    "they differ.\n"
    "\n"
    "Written in C++ with the Qt toolkit and libcurl.\n"
    "MD5 message digest after RFC 1321; credentials kept with RC4.\n"
    "\n"
    "Thanks to everyone who reported a problem or asked for a feature.\n";

QFont tahoma(bool bold, bool underline) {
    QFont font("Tahoma");
    font.setPixelSize(11);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

QLabel* addLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w,
                 int h) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(x, y, w, h);
    return label;
}

// A one-line label sized for its text in Tahoma; where a wider font stands in
// for Tahoma it grows to the right rather than cut its text off.
void fitWidth(QLabel* label) {
    const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 1;
    if (needed > label->width())
        label->resize(needed, label->height());
}

// The maker's address without its scheme, as the link shows it.
QString shortMakerAddress() {
    QString url = QString::fromUtf8(bq::build::makerUrl);
    const int scheme = url.indexOf("://");
    return scheme >= 0 ? url.mid(scheme + 3) : url;
}

// The program's emblem, 48 x 48 in 32-bit colour: a shield with a quill.
QPixmap emblem() {
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(24, 3);
    shield.lineTo(42, 9);
    shield.cubicTo(42, 28, 35, 38, 24, 45);
    shield.cubicTo(13, 38, 6, 28, 6, 9);
    shield.closeSubpath();
    painter.fillPath(shield, QColor(0x1f, 0x3a, 0x6e));
    painter.setPen(QPen(QColor(0xd9, 0xa4, 0x41), 2));
    painter.drawPath(shield);
    QPainterPath quill;
    quill.moveTo(31, 11);
    quill.cubicTo(22, 15, 17, 25, 16, 36);
    quill.cubicTo(22, 30, 30, 22, 31, 11);
    painter.fillPath(quill, Qt::white);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawLine(QPointF(16, 36), QPointF(14, 40));
    return QPixmap::fromImage(image);
}

QString productLine() {
    return QString::fromUtf8(bq::build::applicationTitle) + " v" +
           QString::fromUtf8(bq::build::version);
}

} // namespace

TForm2::TForm2(DesktopOpener& opener, QWidget* parent) : QDialog(parent), opener_(opener) {
    setObjectName("Form2");
    setWindowTitle("About");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setModal(false);
    // Closing it never ends the program, even with the main window hidden.
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    setFont(font);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    setFixedSize(401, 245);

    pageControl1_ = new QTabWidget(this);
    pageControl1_->setObjectName("PageControl1");
    pageControl1_->setGeometry(0, 0, 401, 217);
    auto* info = new QWidget;
    info->setObjectName("TabSheet1");
    auto* details = new QWidget;
    details->setObjectName("TabSheet2");
    pageControl1_->addTab(info, "Info");
    pageControl1_->addTab(details, "Details");
    buildInfoTab(info);
    buildDetailsTab(details);

    auto* close = new QPushButton("Close", this);
    close->setObjectName("Button2");
    close->setGeometry(0, 220, 401, 25);
    connect(close, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TForm2::buildInfoTab(QWidget* page) {
    auto* icon = addLabel(page, "Icon", QString(), 16, 8, 49, 49);
    icon->setPixmap(emblem());

    auto* name = addLabel(page, "Label6", productLine(), 80, 16, 123, 13);
    name->setFont(tahoma(true, false));
    fitWidth(name);
    addLabel(page, "Label8", "Made by Oskelund for the keepers of websites.", 80, 40, 300, 13);
    auto* warning = addLabel(page, "Label7",
                             "This program is protected by copyright law. Copying or passing it "
                             "on without the maker's permission is not allowed.",
                             16, 64, 360, 40);
    warning->setWordWrap(true);

    auto* bevel = new QFrame(page);
    bevel->setObjectName("Bevel2");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(16, 112, 320, 2);

    auto* link = addLabel(page, "Label11", shortMakerAddress(), 20, 160, 115, 13);
    link->setFont(tahoma(false, true));
    link->setStyleSheet("color: navy;");
    link->setCursor(Qt::PointingHandCursor);
    fitWidth(link);
    ClickBinding::bind(link, [this] { Label11Click(); });
}

void TForm2::buildDetailsTab(QWidget* page) {
    auto* memo = new QPlainTextEdit(page);
    memo->setObjectName("Memo1");
    memo->setGeometry(0, 4, 393, 181);
    memo->setReadOnly(true); // still selectable and scrollable
    memo->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setPlainText(productLine() + "\n" + kCredits);
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    centreOnFirstShow(*this, centred_);
    // A show the window system makes on its own (a restore) changes no tab.
    if (!event->spontaneous())
        FormShow();
}

void TForm2::FormShow() {
    pageControl1_->setCurrentIndex(0);
}

void TForm2::Button2Click() {
    hide();
}

void TForm2::Label11Click() {
    opener_.openUrl(bq::build::makerUrl);
}
