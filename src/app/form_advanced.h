#pragma once
// The "Advanced Settings" window: settings that have no control on the main
// window, kept under [ADVANCED] in Settings.ini (those of folder rows under
// [SITE], the alerts' under [ALERTS]). One group box per topic; a
// topic adds its group with its fields in one builder function.

#include "config/advanced_settings.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class DesktopOpener;
class MailSignInPart;
class MessageSeam;
class QFormLayout;
class QScrollArea;
class QTabWidget;
class QVBoxLayout;
class QLineEdit;

class TFormAdvanced : public QDialog {
    Q_OBJECT
public:
    // showError is the framework's error box for a failed save.
    // mailDetailsWhenAbsent: what a missing MailDetails key stands for (on for
    // settings this version started afresh). opener: where the mail sign-in
    // opens the browser (none: it offers the device code only).
    TFormAdvanced(std::string appFolder, MessageSeam& messages,
                  std::function<void(const std::string&)> showError, QWidget* parent = nullptr,
                  bool mailDetailsWhenAbsent = false, DesktopOpener* opener = nullptr);

    // OK: checks every field, writes the section at once and closes; a refused
    // field or a failed write keeps the window open with what was typed.
    void OkClick();
    // Cancel: closes and changes nothing.
    void CancelClick();
    void BrowseSftpKeyClick();

private:
    // One key of [ADVANCED] and the control that shows it.
    struct Field {
        Field(std::string key, std::function<std::string()> value,
              std::function<void(const std::string&)> show,
              std::function<std::string(const std::string&)> problem,
              std::string section = advancedSection, std::string absent = {})
            : key(std::move(key)), value(std::move(value)), show(std::move(show)),
              problem(std::move(problem)), section(std::move(section)), absent(std::move(absent)) {}

        std::string key;
        std::function<std::string()> value;
        std::function<void(const std::string&)> show;
        // Returns why the value is refused (shown as a warning), or empty.
        std::function<std::string(const std::string&)> problem;
        std::string section;
        std::string absent; // what the key reads as when the file lacks it
    };

    QFormLayout* addGroup(const char* name, const char* title);
    void buildConnectionsGroup();
    void buildSiteGroup();
    // How often a folder row's files are verified by content.
    void buildVerifyFields(QFormLayout* form);
    void buildAlertsGroup();
    void buildHistoryGroup(bool mailDetailsWhenAbsent);
    // [SMTP] Auth and the OAuth2 sign-in (form_mail_sign_in.h).
    void buildMailSignInGroup(DesktopOpener* opener);
    // A check box stored as "Yes" or "No".
    void addCheckField(QFormLayout* form, const char* name, const char* text, const char* key,
                       const char* section, bool whenAbsent);
    QLineEdit* addLineEdit(QFormLayout* form, const char* name, const char* label,
                           const char* labelName);
    void loadFields();
    // The size that shows every group whole (wrapped help texts at the height
    // their lines need), within the screen; a smaller screen scrolls.
    void chooseSize();

    std::string appFolder_;
    MessageSeam& messages_;
    std::function<void(const std::string&)> showError_;
    std::vector<Field> fields_;
    QLineEdit* sftpKey_ = nullptr;
    MailSignInPart* mailSignIn_ = nullptr;
    QTabWidget* tabs_ = nullptr; // a page for each group
    struct Page {
        QScrollArea* area;
        QWidget* content; // the group, set into the area once its rows are in
    };
    std::vector<Page> pages_; // in the order of the tabs
};
