// Passwords kept in files ("[FTP] PassFile", "[SMTP] PassFile" in
// Settings.ini), honoured as the checker honours them: a check or a test reads
// the file each time, and the window neither shows nor stores its content.
#include "app/form1.h"

#include "config/build_settings.h"

#include <QLineEdit>
#include <QTime>

#include <algorithm>

SecretFileControls TForm1::runSettings() const {
    return SecretFileControls(*this, deps_.appFolder, deps_.credentialsDirectory);
}

void TForm1::showPasswordFiles() {
    const std::vector<PasswordFile> files =
        passwordFiles(deps_.appFolder, deps_.credentialsDirectory);
    for (const char* control : {"Edit4", "Edit8"}) {
        QLineEdit* box = edit(control);
        const auto file = std::find_if(files.begin(), files.end(),
                                       [control](const auto& f) { return f.control == control; });
        if (file == files.end()) {
            box->setReadOnly(false);
            box->setPlaceholderText({});
            box->setToolTip({});
            continue;
        }
        // A password typed here would never be used (the file wins, for the
        // checker too) and would put a copy of the secret in Settings.ini:
        // typing is refused, and the box says where the password comes from.
        const QString path = QString::fromStdString(file->path);
        const QString setting = QString::fromStdString(file->setting);
        box->setReadOnly(true);
        box->setPlaceholderText("from " + path);
        box->setToolTip("The password is read from " + path + " at every check (" + setting +
                        " in Settings.ini); it is not typed or kept here. Empty " + setting +
                        " to type a password instead.");
    }
}

bool TForm1::refusedForPasswordFile(const SecretFileControls& settings) {
    if (!settings.problem())
        return false;
    deps_.messages->showBox("Password File", *settings.problem() + ".", BoxIcon::Warning,
                            BoxButtons::Ok);
    return true;
}

void TForm1::skipCheckForPasswordFile(const std::string& problem) {
    lastCheck_ = QTime::currentTime().toString("HH:mm") + " not run: a password file is unusable";
    showSchedule();
    if (passwordFileProblemShown_)
        return;
    passwordFileProblemShown_ = true;
    deps_.messages->showBox(bq::build::applicationTitle,
                            problem +
                                ". The sentinel keeps running, but no check runs until the file "
                                "can be read.",
                            BoxIcon::Warning, BoxButtons::Ok);
}
