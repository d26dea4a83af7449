// The main window's menu commands on the program's files and the maker's
// pages, and the About window.
#include "app/background_jobs.h"
#include "app/click_binding.h"
#include "app/form1.h"
#include "app/form2.h"
#include "app/menu_commands.h"
#include "config/app_folder.h"
#include "config/build_settings.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

namespace {
const std::string kMakerUrl = bq::build::makerUrl;

// Without this the command would do nothing visible at all.
void sayWhenNotOpened(OpenOutcome outcome, const std::string& path, MessageSeam& messages) {
    if (outcome == OpenOutcome::NoProgram)
        messages.showBox(bq::build::applicationTitle, "No program could open " + path + ".",
                         BoxIcon::Warning, BoxButtons::Ok);
}
} // namespace

void TForm1::bindMenuCommands() {
    // A program that started and then could not open the file is said too;
    // the opener may outlive this window, so it asks whether the window is there.
    if (deps_.opener)
        deps_.opener->whenOpeningFails([window = QPointer<TForm1>(this)](const std::string& path) {
            if (window)
                sayWhenNotOpened(OpenOutcome::NoProgram, path, *window->deps_.messages);
        });
    form2_ = new TForm2(*deps_.opener, this);
    form2_->hide();
    jobs_ = new BackgroundJobs(deps_.startThread, this);

    auto on = [this](const char* actionName, void (TForm1::*handler)()) {
        connect(findChild<QAction*>(actionName), &QAction::triggered, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    on("OpenLogs1", &TForm1::OpenLogs1Click);
    on("ClearLogs1", &TForm1::ClearLogs1Click);
    on("OpenErrors1", &TForm1::OpenErrors1Click);
    on("ClearErrors1", &TForm1::ClearErrors1Click);
    on("OpenDifferentFiles1", &TForm1::OpenDifferentFiles1Click);
    on("DeleteDifferentFiles1", &TForm1::DeleteDifferentFiles1Click);
    on("Readme1", &TForm1::Readme1Click);
    on("Eula1", &TForm1::Eula1Click);
    on("FAQs1", &TForm1::FAQs1Click);
    on("Info1", &TForm1::Info1Click);
    on("Homepage1", &TForm1::Homepage1Click);
    on("Products1", &TForm1::Products1Click);
    on("Services1", &TForm1::Services1Click);
    on("CheckforUpdates1", &TForm1::CheckforUpdates1Click);
    ClickBinding::bind(findChild<QLabel*>("Label25"),
                       [this] { guarded([this] { Label25Click(); }); });

    auto click = [this](const char* buttonName, void (TForm1::*handler)()) {
        connect(findChild<QPushButton*>(buttonName), &QPushButton::clicked, this,
                [this, handler] { guarded([this, handler] { (this->*handler)(); }); });
    };
    click("Button1", &TForm1::Button1Click);
    click("sButton1", &TForm1::sButton1Click);
}

void TForm1::OpenLogs1Click() {
    const std::string path = deps_.appFolder + "logs.txt";
    sayWhenNotOpened(openLogIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::ClearLogs1Click() {
    deleteFileIfPresent(deps_.appFolder + "logs.txt");
}

void TForm1::OpenErrors1Click() {
    const std::string path = deps_.appFolder + "errors.txt";
    sayWhenNotOpened(openLogIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::ClearErrors1Click() {
    deleteFileIfPresent(deps_.appFolder + "errors.txt");
}

void TForm1::OpenDifferentFiles1Click() {
    const std::string path = deps_.appFolder + "Different Files/";
    sayWhenNotOpened(openFolderIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::DeleteDifferentFiles1Click() {
    deleteFilesInFolder(deps_.appFolder + "Different Files/");
}

void TForm1::Readme1Click() {
    const std::string path = documentPath(deps_.appFolder, "Readme.txt");
    sayWhenNotOpened(openDocumentIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::Eula1Click() {
    const std::string path = documentPath(deps_.appFolder, "Eula.rtf");
    sayWhenNotOpened(openDocumentIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::FAQs1Click() {
    const std::string path = documentPath(deps_.appFolder, "Help.rtf");
    sayWhenNotOpened(openDocumentIfPresent(path, *deps_.opener), path, *deps_.messages);
}

void TForm1::Info1Click() {
    // Not modal; when already shown it only comes to the front.
    form2_->show();
    form2_->raise();
    form2_->activateWindow();
}

void TForm1::Homepage1Click() {
    deps_.opener->openUrl(kMakerUrl);
}

void TForm1::Products1Click() {
    deps_.opener->openUrl(kMakerUrl + "/products/");
}

void TForm1::Services1Click() {
    deps_.opener->openUrl(kMakerUrl + "/services/");
}

void TForm1::Label25Click() {
    deps_.opener->openUrl(kMakerUrl);
}
