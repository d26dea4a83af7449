// The monitored-file list in the window: choosing, adding, removing and
// editing rows, kept in step with the list the check cycle reads.
#include "app/form1.h"

#include "config/monitored_list.h"
#include "config/row_refusals.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QTreeWidget>

#include <optional>

namespace {

// The file's type: by its name where that tells, so a long list opens without
// reading every master; by its first bytes only where the name says nothing.
QMimeType fileType(const QString& path) {
    const QMimeDatabase types;
    const QMimeType byName = types.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return byName.isDefault() ? types.mimeTypeForFile(path) : byName;
}

// The part of a file name that decides its type by name: ".html" of
// "index.HTML"; empty where there is no short extension to go by.
QString typeSuffix(const QString& path) {
    const qsizetype slash = path.lastIndexOf('/');
    const qsizetype dot = path.lastIndexOf('.');
    if (dot <= slash + 1 || path.size() - dot > 12)
        return {};
    return path.mid(dot).toLower();
}

// The small icon of a file type from the desktop's icon theme.
QIcon smallTypeIcon(const QMimeType& type, const QString& path) {
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull())
        icon = QFileIconProvider().icon(QFileInfo(path));
    return icon;
}

bool existingFile(const std::string& path) {
    return !path.empty() && QFileInfo(QString::fromStdString(path)).isFile();
}

} // namespace

int TForm1::iconIndexFor(const QString& path) {
    // One image a file type, shared by its rows: a list of thousands of pages
    // holds a handful of icons, not one per row, and looks each extension up once.
    const QString suffix = typeSuffix(path);
    if (!suffix.isEmpty())
        if (const auto known = iconIndexBySuffix_.find(suffix); known != iconIndexBySuffix_.end())
            return known->second;
    const QMimeType type = fileType(path);
    auto [known, added] =
        iconIndexByType_.try_emplace(type.name(), static_cast<int>(imageList1_.size()));
    if (added)
        imageList1_.push_back(smallTypeIcon(type, path));
    if (!suffix.isEmpty())
        iconIndexBySuffix_.emplace(suffix, known->second);
    return known->second;
}

void TForm1::addMonitoredFile(const std::string& localPath, const std::string& remoteDirectory) {
    MonitoredFile row{localPath, remoteDirectory, -1};
    auto* item = new QTreeWidgetItem;
    const QString path = QString::fromStdString(localPath);
    if (existingFile(localPath)) {
        row.iconIndex = iconIndexFor(path);
        item->setIcon(0, imageList1_[static_cast<std::size_t>(row.iconIndex)]);
    }
    item->setText(0, path);
    item->setText(1, QString::fromStdString(remoteDirectory));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    const QSignalBlocker quiet(listView1_);
    listView1_->addTopLevelItem(item);
    deps_.files->add(row);
}

std::vector<MonitoredFile> TForm1::listRows() const {
    return deps_.files->rows();
}

void TForm1::listItemEdited(QTreeWidgetItem* item, int column) {
    if (column != 0)
        return;
    if (isFolderItem(item)) {
        folderItemEdited(item);
        return;
    }
    const int index = rowIndexOf(item);
    auto row = deps_.files->at(static_cast<std::size_t>(index));
    if (index < 0 || !row)
        return;
    const std::string edited = item->text(0).toStdString();
    if (const auto refusal = refusalOfMaster(deps_.appFolder, edited)) {
        const QSignalBlocker quiet(listView1_);
        item->setText(0, QString::fromStdString(row->localPath));
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    row->localPath = edited;
    deps_.files->updateAt(static_cast<std::size_t>(index), *row);
    saveSettingsAndList();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched->objectName() == "Edit13") {
        guarded([this] { Edit13MouseDown(); });
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::Edit13MouseDown() {
    BitBtn1Click();
}

void TForm1::BitBtn1Click() {
    const auto chosen = deps_.messages->chooseOpenFile();
    if (!chosen)
        return;
    lastChosenFile_ = *chosen;
    if (existingFile(*chosen))
        setText("Edit13", *chosen);
}

void TForm1::BitBtn2Click() {
    const std::string path = text("Edit13");
    const std::string remote = text("Edit10");
    if (!existingFile(path) || remote.empty())
        return;
    // The box may have been typed into after the dialog: add what it shows,
    // which is the file just checked to exist.
    if (const auto refusal = refusalOfMaster(deps_.appFolder, path)) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    if (const auto refusal = refusalOfRemoteFolder(remote)) {
        deps_.messages->showBox("Warning", *refusal, BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    addMonitoredFile(path, remote);
    // A change of the list is on disk at once, for a crash and for the checker.
    saveSettingsAndList();
}

void TForm1::RemoveSelectedFile1Click() {
    QTreeWidgetItem* selected = listView1_->currentItem();
    if (!selected || !selected->isSelected())
        return;
    const int index = rowIndexOf(selected);
    MonitoredFileList* rows = isFolderItem(selected) ? deps_.folders : deps_.files;
    delete selected;
    if (rows)
        rows->removeAt(static_cast<std::size_t>(index));
    saveSettingsAndList();
}
