#include "app/form_history.h"

#include "app/background_jobs.h"
#include "app/form_diff.h"
#include "app/platform_seams.h"
#include "history/accept_master.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

const char* const kTitle = "History";

enum Column {
    whenColumn,
    fileColumn,
    remoteColumn,
    statusColumn,
    keptColumn,
    sizeColumn,
    siteColumn
};
const QStringList columnNames = {"Date and time", "File", "Remote folder", "Status",
                                 "Kept copy",     "Size", "Site"};
// Paths may be any length; the other columns are shown whole.
constexpr bool isPathColumn(int column) {
    return column == fileColumn || column == remoteColumn || column == keptColumn;
}
// A path column is never narrowed below this.
constexpr int narrowestPath = 80;
const char* const kAcceptedStatus = "ACCEPTED AS NEW MASTER";

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

TFormHistory::TFormHistory(std::string appFolder, MessageSeam& messages,
                           std::function<SentinelOptions()> currentOptions, FtpTimings timings,
                           BackgroundJobs::ThreadStarter startThread, QWidget* parent)
    : QDialog(parent), appFolder_(std::move(appFolder)), messages_(messages),
      currentOptions_(std::move(currentOptions)), timings_(timings) {
    setObjectName("FormHistory");
    setWindowTitle(kTitle);
    // Wide enough for a date, the longest status and paths of some length
    // side by side, within the screen.
    int width = 1100;
    if (const QScreen* shown = parent ? parent->screen() : QGuiApplication::primaryScreen())
        width = std::min(width, shown->availableGeometry().width() - 40);
    resize(std::max(width, 600), 480);
    jobs_ = new BackgroundJobs(std::move(startThread), this);
    auto* layout = new QVBoxLayout(this);

    list_ = new QTreeWidget(this);
    list_->setObjectName("HistoryList");
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setHeaderLabels(columnNames.mid(0, columns_));
    // "wp-cont...2024/05/shell.php": both ends of a path tell most.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->viewport()->installEventFilter(this);
    layout->addWidget(list_, 1);

    note_ = new QLabel(this);
    note_->setObjectName("HistoryNote");
    note_->setWordWrap(true);
    layout->addWidget(note_);

    auto* row = new QHBoxLayout;
    const auto addButton = [this, row](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromUtf8(caption), this);
        button->setObjectName(name);
        row->addWidget(button);
        return button;
    };
    showDifferences_ = addButton("ShowDifferences", "Show Differences");
    accept_ = addButton("AcceptAsMaster", "Accept as New Master");
    QPushButton* refresh = addButton("HistoryRefresh", "Refresh");
    row->addStretch(1);
    QPushButton* close = addButton("HistoryClose", "Close");
    layout->addLayout(row);

    connect(showDifferences_, &QPushButton::clicked, this, [this] { ShowDifferencesClick(); });
    connect(accept_, &QPushButton::clicked, this, [this] { AcceptAsMasterClick(); });
    connect(refresh, &QPushButton::clicked, this, [this] { RefreshClick(); });
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (showDifferences_->isEnabled())
            ShowDifferencesClick();
    });
    updateButtons();
    RefreshClick();
}

void TFormHistory::setSites(std::vector<Site> sites, const std::string& shown) {
    sites_ = std::move(sites);
    if (sites_.size() < 2 || siteChooser_)
        return;
    auto* row = new QHBoxLayout;
    auto* label = new QLabel("Site:", this);
    siteChooser_ = new QComboBox(this);
    siteChooser_->setObjectName("HistorySite");
    label->setBuddy(siteChooser_);
    siteChooser_->addItem("All sites");
    for (const Site& site : sites_)
        siteChooser_->addItem(text(site.name));
    const auto at = std::find_if(sites_.begin(), sites_.end(),
                                 [&shown](const Site& site) { return site.name == shown; });
    siteChooser_->setCurrentIndex(at == sites_.end() ? 0
                                                     : static_cast<int>(at - sites_.begin()) + 1);
    row->addWidget(label);
    row->addWidget(siteChooser_, 1);
    static_cast<QVBoxLayout*>(layout())->insertLayout(0, row);
    connect(siteChooser_, &QComboBox::currentIndexChanged, this, [this] { RefreshClick(); });
    RefreshClick();
}

void TFormHistory::RefreshClick() {
    if (reading_) {
        refreshAgain_ = true;
        return;
    }
    reading_ = true;
    note_->setText("Reading the history...");
    // The sites whose history is read: the chosen one, or all.
    std::vector<Site> chosen;
    if (siteChooser_ && siteChooser_->currentIndex() == 0)
        chosen = sites_;
    else if (siteChooser_)
        chosen.push_back(sites_[static_cast<std::size_t>(siteChooser_->currentIndex() - 1)]);
    else
        chosen.push_back({std::string(), appFolder_});
    auto read = std::make_shared<Read>();
    auto error = std::make_shared<std::string>();
    const bool started = jobs_->start(
        [chosen, read, error] {
            std::vector<std::pair<FindingRecord, std::size_t>> merged;
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                try {
                    JournalContents contents = readJournal(chosen[i].folder);
                    read->contents.truncated = read->contents.truncated || contents.truncated;
                    read->contents.unreadLines += contents.unreadLines;
                    for (FindingRecord& record : contents.records)
                        merged.emplace_back(std::move(record), i);
                } catch (const std::exception& failure) {
                    *error += (error->empty() ? "" : "; ") +
                              (chosen[i].name.empty() ? "" : chosen[i].name + ": ") +
                              failure.what();
                }
            }
            // Newest first across the sites; local times sort as text.
            std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
                return a.first.time > b.first.time;
            });
            for (auto& [record, site] : merged) {
                read->contents.records.push_back(std::move(record));
                read->folders.push_back(chosen[site].folder);
                read->sites.push_back(chosen[site].name);
            }
        },
        [this, read, error] { showRecords(std::move(*read), *error); });
    if (!started)
        showRecords({}, "No thread could be started to read the history.");
}

void TFormHistory::showRecords(Read read, const std::string& error) {
    reading_ = false;
    if (refreshAgain_) {
        refreshAgain_ = false;
        RefreshClick();
        return;
    }
    JournalContents& contents = read.contents;
    records_ = std::move(contents.records);
    recordFolders_ = std::move(read.folders);
    list_->clear();
    // All sites at once: each finding names its site in a column of its own.
    const bool allSites = siteChooser_ && siteChooser_->currentIndex() == 0;
    columns_ = allSites ? siteColumn + 1 : siteColumn;
    list_->setColumnCount(columns_);
    list_->setHeaderLabels(columnNames.mid(0, columns_));
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(records_.size()));
    for (const FindingRecord& record : records_) {
        QString when = text(record.time);
        when.replace('T', ' ');
        auto* item = new QTreeWidgetItem(
            {when, text(record.file), text(record.remoteFolder), text(record.status),
             text(record.keptCopy),
             record.foreignSize >= 0 ? QString::number(record.foreignSize) : QString()});
        if (allSites && items.size() < static_cast<qsizetype>(read.sites.size()))
            item->setText(siteColumn, text(read.sites[static_cast<std::size_t>(items.size())]));
        item->setToolTip(fileColumn, text(record.localPath));
        item->setToolTip(remoteColumn, text(record.remotePath));
        item->setToolTip(statusColumn, text(record.status));
        item->setToolTip(keptColumn, text(record.keptCopy));
        items.append(item);
    }
    list_->addTopLevelItems(items);
    // QTreeView's own measure of a column's items, public through its base.
    const QAbstractItemView& view = *list_;
    contentWidths_.assign(static_cast<std::size_t>(columns_), 0);
    for (int column = 0; column < columns_; ++column)
        contentWidths_[static_cast<std::size_t>(column)] =
            std::max(list_->header()->sectionSizeHint(column), view.sizeHintForColumn(column));
    fitColumns();
    QStringList notes;
    if (!error.empty())
        notes << "Cannot read the history: " + text(error) + ".";
    else if (records_.empty())
        notes << "No findings yet: every check so far found the site as its masters.";
    else
        notes << QString::number(records_.size()) +
                     (records_.size() == 1 ? " finding" : " findings") + ", newest first.";
    if (contents.truncated)
        notes << (allSites ? QString("Older findings are in the sites' ") + text(journalFileName) +
                                 " but not shown."
                           : "Older findings are in " +
                                 text(recordFolders_.empty()
                                          ? appFolder_ + journalFileName
                                          : recordFolders_.front() + journalFileName) +
                                 " but not shown.");
    if (contents.unreadLines > 0)
        notes << QString::number(contents.unreadLines) + " lines of the history could not be read.";
    note_->setText(notes.join(" "));
    updateButtons();
}

bool TFormHistory::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize)
        fitColumns();
    return QDialog::eventFilter(watched, event);
}

void TFormHistory::fitColumns() {
    if (contentWidths_.size() != static_cast<std::size_t>(columns_))
        return;
    std::vector<int> widths = contentWidths_;
    int room = list_->viewport()->width();
    std::vector<int> paths;
    for (int column = 0; column < columns_; ++column)
        if (isPathColumn(column))
            paths.push_back(column);
        else
            room -= widths[static_cast<std::size_t>(column)];
    // The narrowest paths first: what one leaves unused goes to the others.
    std::sort(paths.begin(), paths.end(), [&widths](int a, int b) {
        return widths[static_cast<std::size_t>(a)] < widths[static_cast<std::size_t>(b)];
    });
    for (std::size_t i = 0; i < paths.size(); ++i) {
        int& width = widths[static_cast<std::size_t>(paths[i])];
        const int share = room / static_cast<int>(paths.size() - i);
        width = std::max(std::min(width, share), narrowestPath);
        room -= width;
    }
    for (int column = 0; column < columns_; ++column)
        list_->header()->resizeSection(column, widths[static_cast<std::size_t>(column)]);
}

const FindingRecord* TFormHistory::selectedRecord() const {
    const QTreeWidgetItem* item = list_->currentItem();
    if (!item || !item->isSelected())
        return nullptr;
    const int index = list_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(item));
    if (index < 0 || static_cast<std::size_t>(index) >= records_.size())
        return nullptr;
    return &records_[static_cast<std::size_t>(index)];
}

std::string TFormHistory::selectedFolder() const {
    const FindingRecord* record = selectedRecord();
    if (!record)
        return {};
    const auto index = static_cast<std::size_t>(record - records_.data());
    return index < recordFolders_.size() ? recordFolders_[index] : appFolder_;
}

void TFormHistory::updateButtons() {
    const FindingRecord* record = selectedRecord();
    const bool kept = record && !record->keptCopy.empty();
    showDifferences_->setEnabled(kept);
    // A master goes back to the server with the main window's settings: only
    // a finding of the site it shows can be accepted.
    accept_->setEnabled(kept && !accepting_ && record->status != kAcceptedStatus &&
                        selectedFolder() == appFolder_);
}

void TFormHistory::ShowDifferencesClick() {
    const FindingRecord* record = selectedRecord();
    if (!record || record->keptCopy.empty())
        return;
    if (diff_)
        diff_->close();
    diff_ = new TFormDiff(selectedFolder(), *record, *jobs_, this);
    diff_->show();
}

void TFormHistory::AcceptAsMasterClick() {
    const FindingRecord* selected = selectedRecord();
    if (!selected || selected->keptCopy.empty() || accepting_ || selectedFolder() != appFolder_)
        return;
    const FindingRecord record = *selected;
    const std::string question = "Take the copy of " + record.file + " found on the server (" +
                                 record.time + ") as the new master?\n\nThe master " +
                                 record.localPath + " is kept beside it as " +
                                 fileNameOf(record.localPath) +
                                 ".bak-<date and time>, and the new master is put on the server.";
    if (messages_.showBox(kTitle, question, BoxIcon::Information, BoxButtons::YesNo) !=
        BoxAnswer::Yes)
        return;
    std::string optionsError;
    SentinelOptions options;
    try {
        options = currentOptions_();
    } catch (const std::exception& failure) {
        optionsError = failure.what();
    }
    accepting_ = true;
    updateButtons();
    auto outcome = std::make_shared<AcceptOutcome>();
    auto uploadError = std::make_shared<std::string>(optionsError);
    const std::string folder = appFolder_;
    const FtpTimings timings = timings_;
    const auto now = std::chrono::system_clock::now();
    const bool started = jobs_->start(
        [folder, record, options, timings, now, outcome, uploadError] {
            *outcome = acceptAsNewMaster(folder, record, now);
            if (outcome->replaced && uploadError->empty())
                *uploadError = putMasterOnServer(folder, record, options, timings);
        },
        [this, record, outcome, uploadError] {
            acceptDone(record, outcome->backupPath,
                       outcome->replaced ? std::string() : outcome->error, *uploadError);
        });
    if (!started)
        acceptDone(record, {}, "no thread could be started", {});
}

void TFormHistory::acceptDone(const FindingRecord& record, const std::string& backup,
                              const std::string& error, const std::string& uploadError) {
    accepting_ = false;
    updateButtons();
    if (!error.empty()) {
        messages_.showBox(kTitle, "The master " + record.localPath + " was not replaced: " + error,
                          BoxIcon::Warning, BoxButtons::Ok);
        return;
    }
    FindingRecord accepted = record;
    accepted.time.clear();
    accepted.status = kAcceptedStatus;
    accepted.masterFingerprint = record.foreignFingerprint;
    Journal(appFolder_).append(accepted);

    std::string said = "The copy found on the server is now the master " + record.localPath + ".";
    if (!backup.empty())
        said += " The old master is kept as " + backup + ".";
    if (uploadError.empty()) {
        said += " The new master is on the server.";
        messages_.showBox(kTitle, said, BoxIcon::Information, BoxButtons::Ok);
    } else {
        said += " It could not be put on the server (" + uploadError +
                "); the next check puts it there.";
        messages_.showBox(kTitle, said, BoxIcon::Warning, BoxButtons::Ok);
    }
    RefreshClick();
}

TFormDiff* TFormHistory::diffWindow() const {
    return diff_;
}
