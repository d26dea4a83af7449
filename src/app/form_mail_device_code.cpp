#include "app/form_mail_device_code.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

MailDeviceCodeDialog::MailDeviceCodeDialog(const std::string& address, const std::string& code,
                                           QWidget* parent)
    : QDialog(parent) {
    setObjectName("DialogMailDeviceCode");
    setWindowTitle("Mail sign-in");
    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel("No browser could be opened here. On any computer or phone, open "
                             "this address and type the code below; this window closes once "
                             "the sign-in is done.",
                             this);
    intro->setObjectName("LabelDeviceIntro");
    intro->setWordWrap(true);
    layout->addWidget(intro);

    // Selectable, so both can be copied; never a link that would try a browser again.
    auto* where = new QLabel(QString::fromStdString(address), this);
    where->setObjectName("LabelDeviceAddress");
    where->setTextFormat(Qt::PlainText);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(where);

    auto* typed = new QLabel(QString::fromStdString(code), this);
    typed->setObjectName("LabelDeviceCode");
    typed->setTextFormat(Qt::PlainText);
    typed->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QFont large = typed->font();
    large.setPointSizeF(large.pointSizeF() * 1.6);
    large.setBold(true);
    typed->setFont(large);
    layout->addWidget(typed);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("ButtonDeviceCancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);
}
