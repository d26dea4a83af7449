#include "app/form_sites.h"

#include "app/fleet_checks.h"
#include "app/platform_seams.h"
#include "app/program_icon.h"
#include "config/build_settings.h"
#include "fleet/fleet_folder.h"
#include "fleet/site_outcome.h"
#include "fleet/site_set_up.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <ctime>
#include <set>

namespace {

QString timeText(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm");
}

QPushButton* addButton(QBoxLayout* row, QWidget* parent, const char* name, const char* text) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}

// The tray's mark for how a site's last check ended; none for a check that
// could not tell (locked, never checked).
QIcon outcomeMark(const SiteStatus& site) {
    if (!site.record)
        return {};
    switch (site.record->exitStatus) {
    case exitNormal:
        return outcomeIcon(CheckOutcome::Normal);
    case exitFound:
        return outcomeIcon(CheckOutcome::Found);
    case exitFolderBusy:
        return {};
    default:
        return outcomeIcon(CheckOutcome::Failed);
    }
}

} // namespace

TFormSites::TFormSites(std::string fleet, FleetChecks& checks, MessageSeam& messages,
                       std::function<std::string()> shownSite,
                       std::function<bool(const std::string&)> showSite, QWidget* parent,
                       std::function<bool()> shownSiteChecking)
    : QDialog(parent), fleet_(std::move(fleet)), checks_(checks), messages_(messages),
      shownSite_(std::move(shownSite)), showSite_(std::move(showSite)),
      shownSiteChecking_(std::move(shownSiteChecking)) {
    setObjectName("FormSites");
    setWindowTitle("Sites");
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    auto* filterRow = new QHBoxLayout;
    auto* filterLabel = new QLabel("Filter:", this);
    filterRow->addWidget(filterLabel);
    filter_ = new QLineEdit(this);
    filter_->setObjectName("EditSitesFilter");
    filter_->setPlaceholderText("Name, server or outcome");
    filterLabel->setBuddy(filter_);
    filterRow->addWidget(filter_);
    layout->addLayout(filterRow);

    table_ = new QTreeWidget(this);
    table_->setObjectName("SitesTable");
    table_->setColumnCount(Columns);
    table_->setHeaderLabels(
        {"Site", "Server", "Last check", "Outcome", "Standing", "Next check", "Paused"});
    table_->setRootIsDecorated(false);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSortingEnabled(true);
    table_->sortByColumn(Site, Qt::AscendingOrder);
    table_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setMinimumSize(720, 260);
    layout->addWidget(table_);

    auto* siteRow = new QHBoxLayout;
    QPushButton* show = addButton(siteRow, this, "ButtonShowSite", "Show in Main Window");
    QPushButton* pause = addButton(siteRow, this, "ButtonPauseSite", "Pause");
    QPushButton* resume = addButton(siteRow, this, "ButtonResumeSite", "Resume");
    QPushButton* remove = addButton(siteRow, this, "ButtonRemoveSite", "Remove Site...");
    siteRow->addStretch();
    QPushButton* checkSelected = addButton(siteRow, this, "ButtonCheckSelected", "Check Selected");
    QPushButton* checkAll = addButton(siteRow, this, "ButtonCheckAll", "Check All");
    layout->addLayout(siteRow);

    auto* addRow = new QHBoxLayout;
    auto* nameLabel = new QLabel("New site:", this);
    addRow->addWidget(nameLabel);
    newName_ = new QLineEdit(this);
    newName_->setObjectName("EditSiteName");
    newName_->setPlaceholderText("letters, digits, - _ .");
    newName_->setMaxLength(static_cast<int>(maxSiteNameLength));
    nameLabel->setBuddy(newName_);
    addRow->addWidget(newName_);
    copySelected_ = new QCheckBox("Copy the selected site's settings", this);
    copySelected_->setObjectName("CheckBoxCopySite");
    addRow->addWidget(copySelected_);
    QPushButton* add = addButton(addRow, this, "ButtonAddSite", "Add Site");
    layout->addLayout(addRow);

    const auto guardedClick = [this](QPushButton* button, void (TFormSites::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                warn(e.what());
            }
        });
    };
    guardedClick(show, &TFormSites::ShowSiteClick);
    guardedClick(pause, &TFormSites::PauseSiteClick);
    guardedClick(resume, &TFormSites::ResumeSiteClick);
    guardedClick(remove, &TFormSites::RemoveSiteClick);
    guardedClick(checkSelected, &TFormSites::CheckSelectedClick);
    guardedClick(checkAll, &TFormSites::CheckAllClick);
    guardedClick(add, &TFormSites::AddSiteClick);
    connect(table_, &QTreeWidget::itemActivated, this, [this] { ShowSiteClick(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(&checks_, &FleetChecks::changed, this, [this] { refresh(); });
    // The next check times move on while the window stays open.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(30 * 1000);
    connect(refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    refreshTimer_->start();
    refresh();
}

void TFormSites::refresh() {
    const std::vector<std::string> selected = selectedNames();
    status_ = readFleetStatus(fleet_, std::time(nullptr));
    const std::string shown = shownSite_ ? shownSite_() : std::string();
    table_->setSortingEnabled(false);
    table_->clear();
    for (const SiteStatus& site : status_.sites) {
        auto* item = new QTreeWidgetItem(table_);
        const SiteRecord* record = site.record ? &*site.record : nullptr;
        item->setText(Site, QString::fromStdString(site.name));
        item->setData(Site, Qt::UserRole, QString::fromStdString(site.name));
        item->setText(Server, QString::fromStdString(site.server));
        item->setText(LastCheck, record ? timeText(record->ended) : QString());
        std::string outcome = site.state;
        if (checks_.running(site.name) ||
            (site.name == shown && shownSiteChecking_ && shownSiteChecking_()))
            outcome = "checking now";
        else if (checks_.waiting(site.name))
            outcome = "waiting for room";
        else if (const std::string note = checks_.note(site.name); !note.empty())
            outcome = note;
        if (record && !record->failure.empty())
            item->setToolTip(Outcome, QString::fromStdString(record->failure));
        item->setText(Outcome, QString::fromStdString(outcome));
        item->setIcon(Outcome, outcomeMark(site));
        // Numbers sort as numbers.
        if (record)
            item->setData(Standing, Qt::DisplayRole, static_cast<qulonglong>(record->standing()));
        if (site.nextDue)
            item->setText(NextCheck, timeText(*site.nextDue));
        item->setText(Paused, site.paused ? "yes" : site.setUp ? "no" : "");
        if (site.name == shown) {
            QFont bold = item->font(Site);
            bold.setBold(true);
            item->setFont(Site, bold);
            item->setToolTip(Site, "Shown in the main window");
        }
    }
    table_->setSortingEnabled(true);
    select(selected);
    applyFilter();
}

void TFormSites::applyFilter() {
    const QString text = filter_->text().trimmed();
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table_->topLevelItem(i);
        bool match = text.isEmpty();
        for (int column = 0; column < Columns && !match; ++column)
            match = item->text(column).contains(text, Qt::CaseInsensitive);
        item->setHidden(!match);
    }
}

std::vector<std::string> TFormSites::selectedNames() const {
    std::vector<std::string> names;
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = table_->topLevelItem(i);
        if (item->isSelected() && !item->isHidden())
            names.push_back(item->data(Site, Qt::UserRole).toString().toStdString());
    }
    return names;
}

void TFormSites::select(const std::vector<std::string>& names) {
    const std::set<std::string> wanted(names.begin(), names.end());
    for (int i = 0; i < table_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = table_->topLevelItem(i);
        item->setSelected(wanted.count(item->data(Site, Qt::UserRole).toString().toStdString()) >
                          0);
    }
}

const SiteStatus* TFormSites::siteNamed(const std::string& name) const {
    for (const SiteStatus& site : status_.sites)
        if (site.name == name)
            return &site;
    return nullptr;
}

void TFormSites::warn(const std::string& text) {
    messages_.showBox(bq::build::applicationTitle, text, BoxIcon::Warning, BoxButtons::Ok);
}

void TFormSites::ShowSiteClick() {
    const std::vector<std::string> names = selectedNames();
    if (names.size() != 1) {
        warn("Select one site to show it in the main window.");
        return;
    }
    if (showSite_ && showSite_(names.front()))
        refresh();
}

void TFormSites::AddSiteClick() {
    const std::string name = newName_->text().toStdString();
    std::optional<std::string> from;
    if (copySelected_->isChecked()) {
        const std::vector<std::string> names = selectedNames();
        if (names.size() != 1) {
            warn("Select the one site whose settings the new site copies.");
            return;
        }
        from = names.front();
    }
    const NewSiteOutcome made = makeSite(fleet_, name, from);
    if (!made.problem.empty()) {
        warn(made.problem + " No site was made.");
        return;
    }
    newName_->clear();
    refresh();
    select({name});
    emit sitesChanged();
}

void TFormSites::RemoveSiteClick() {
    const std::vector<std::string> names = selectedNames();
    if (names.empty()) {
        warn("Select the sites to remove.");
        return;
    }
    const std::string shown = shownSite_ ? shownSite_() : std::string();
    for (const std::string& name : names) {
        if (name == defaultSiteName) {
            warn("The site default is the program's own folder; it cannot be removed.");
            return;
        }
        if (name == shown) {
            warn("The site " + name +
                 " is shown in the main window: show another site before removing it.");
            return;
        }
        if (checks_.running(name) || checks_.waiting(name)) {
            warn("The site " + name + " is being checked: remove it when the check has ended.");
            return;
        }
    }
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    const std::string question =
        (names.size() == 1 ? "Remove the site " : "Remove the sites ") + list +
        "? Each folder moves to " + fleet_ + removedSitesFolderName +
        "/ with its settings, lists and logs; the masters stay where they are.";
    if (messages_.showBox(bq::build::applicationTitle, question, BoxIcon::Warning,
                          BoxButtons::YesNo) != BoxAnswer::Yes)
        return;
    for (const std::string& name : names) {
        std::string movedTo;
        if (const std::string problem = removeSite(fleet_, name, std::time(nullptr), movedTo);
            !problem.empty()) {
            warn(problem);
            break;
        }
    }
    refresh();
    emit sitesChanged();
}

void TFormSites::pause(bool paused) {
    const std::vector<std::string> names = selectedNames();
    if (names.empty()) {
        warn(paused ? "Select the sites to pause." : "Select the sites to resume.");
        return;
    }
    for (const std::string& name : names) {
        const SiteStatus* site = siteNamed(name);
        if (!site || !site->setUp) {
            warn("The site " + name + " is not set up yet (no Settings.ini); there is nothing to " +
                 (paused ? "pause." : "resume."));
            continue;
        }
        if (const std::string failure = setSitePaused(site->folder, paused); !failure.empty())
            warn(failure);
    }
    refresh();
}

void TFormSites::PauseSiteClick() {
    pause(true);
}

void TFormSites::ResumeSiteClick() {
    pause(false);
}

void TFormSites::check(const std::vector<std::string>& names) {
    if (names.empty()) {
        warn("Select the sites to check.");
        return;
    }
    if (const std::string problem = checks_.checkNow(names); !problem.empty())
        warn(problem);
    refresh();
}

void TFormSites::CheckSelectedClick() {
    check(selectedNames());
}

void TFormSites::CheckAllClick() {
    // Every site that is set up and not paused, as the checker's --all.
    std::vector<std::string> names;
    for (const SiteStatus& site : status_.sites)
        if (site.setUp && !site.paused)
            names.push_back(site.name);
    if (names.empty()) {
        warn("No site is set up and not paused.");
        return;
    }
    check(names);
}
