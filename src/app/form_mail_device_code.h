#pragma once
// The device code of a mail sign-in (RFC 8628): the address to visit on any
// device with a browser and the code to type there. It stays open while the
// sign-in waits in the background; closing it cancels the sign-in.

#include <QDialog>

#include <string>

class MailDeviceCodeDialog : public QDialog {
    Q_OBJECT
public:
    MailDeviceCodeDialog(const std::string& address, const std::string& code, QWidget* parent);
};
