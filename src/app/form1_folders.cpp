// Folder rows in the window: a local master folder watched whole against a
// remote folder. They share the list with the file rows, told apart by a
// folder icon and a trailing "/", and are kept in Folders.dat.
#include "app/form1.h"

#include "config/monitored_list.h"
#include "config/row_refusals.h"
#include "site/folder_list_store.h"

#include <QApplication>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>

#include <map>
#include <optional>

namespace {

constexpr int folderRole = Qt::UserRole + 1;

// Without the trailing "/" that marks a folder row (but "/" itself stays).
std::string withoutMark(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

QString shownText(const std::string& localFolder) {
    return QString::fromStdString(localFolder == "/" ? localFolder : localFolder + "/");
}

} // namespace

bool TForm1::isFolderItem(const QTreeWidgetItem* item) {
    return item && item->data(0, folderRole).toBool();
}

int TForm1::rowIndexOf(const QTreeWidgetItem* item) const {
    const bool folder = isFolderItem(item);
    int index = 0;
    for (int i = 0; i < listView1_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* other = listView1_->topLevelItem(i);
        if (other == item)
            return index;
        if (isFolderItem(other) == folder)
            ++index;
    }
    return -1;
}

std::vector<MonitoredFile> TForm1::folderRows() const {
    return deps_.folders ? deps_.folders->rows() : std::vector<MonitoredFile>{};
}

void TForm1::addMonitoredFolder(const std::string& localFolder, const std::string& remoteFolder) {
    if (!deps_.folders)
        return;
    const std::string local = withoutMark(localFolder);
    auto* item = new QTreeWidgetItem;
    item->setData(0, folderRole, true);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    item->setText(0, shownText(local));
    item->setText(1, QString::fromStdString(remoteFolder));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    const QSignalBlocker quiet(listView1_);
    listView1_->addTopLevelItem(item);
    deps_.folders->add({local, remoteFolder, -1});
}

void TForm1::loadFolderRows(bool skipShown, std::vector<std::string>& refused) {
    if (!deps_.folders)
        return;
    std::map<std::pair<std::string, std::string>, int> shown;
    if (skipShown)
        for (const MonitoredFile& row : folderRows())
            ++shown[{row.localPath, row.remoteDirectory}];
    for (const MonitoredFile& row : loadFolderList(deps_.appFolder, &refused)) {
        const auto same = shown.find({row.localPath, row.remoteDirectory});
        if (same != shown.end() && same->second > 0)
            --same->second;
        else
            addMonitoredFolder(row.localPath, row.remoteDirectory);
    }
}

void TForm1::folderItemEdited(QTreeWidgetItem* item) {
    const int index = rowIndexOf(item);
    auto row = deps_.folders ? deps_.folders->at(static_cast<std::size_t>(index)) : std::nullopt;
    if (index < 0 || !row)
        return;
    const std::string edited = withoutMark(item->text(0).toStdString());
    const QSignalBlocker quiet(listView1_);
    if (const auto refusal = refusalOfMasterFolder(deps_.appFolder, edited)) {
        item->setText(0, shownText(row->localPath));
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    item->setText(0, shownText(edited));
    row->localPath = edited;
    deps_.folders->updateAt(static_cast<std::size_t>(index), *row);
    saveSettingsAndList();
}

void TForm1::AddFolder1Click() {
    if (!deps_.folders)
        return;
    const auto chosen = deps_.messages->chooseFolder();
    if (!chosen || !QFileInfo(QString::fromStdString(*chosen)).isDir())
        return;
    const std::string remote = text("Edit10");
    if (remote.empty()) {
        deps_.messages->showBox("Warning",
                                "Type the remote folder into \"Remote Directory\" first; the "
                                "folder is watched against it.",
                                BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (const auto refusal = refusalOfMasterFolder(deps_.appFolder, withoutMark(*chosen))) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (const auto refusal = refusalOfRemoteFolder(remote)) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    addMonitoredFolder(*chosen, remote);
    saveSettingsAndList();
}
