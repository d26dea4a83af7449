#include "app/form_diff.h"

#include "app/background_jobs.h"
#include "app/diff_model.h"
#include "base/fingerprint.h"
#include "diff/text_diff.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <memory>

namespace {

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString bytes(std::uint64_t count) {
    return QString::number(count) + (count == 1 ? " byte" : " bytes");
}

} // namespace

struct TFormDiff::Result {
    TextDiff diff;
    std::string masterFingerprint; // of the master as it is now
    std::string error;
};

TFormDiff::TFormDiff(std::string appFolder, FindingRecord record, BackgroundJobs& jobs,
                     QWidget* parent)
    : QDialog(parent), appFolder_(std::move(appFolder)), record_(std::move(record)) {
    setObjectName("FormDiff");
    setWindowTitle("Differences - " + text(record_.file));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(820, 560);
    auto* layout = new QVBoxLayout(this);

    header_ = new QLabel(this);
    header_->setObjectName("DiffHeader");
    header_->setWordWrap(true);
    header_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header_->setText("Master: " + text(record_.localPath) + "\nLive copy found " +
                     text(record_.time).replace('T', ' ') + " at " + text(record_.remotePath) +
                     ", kept as " + text(record_.keptCopy));
    layout->addWidget(header_);

    note_ = new QLabel("Comparing...", this);
    note_->setObjectName("DiffNote");
    note_->setWordWrap(true);
    layout->addWidget(note_);

    model_ = new DiffModel(this);
    view_ = new QTableView(this);
    view_->setObjectName("DiffView");
    view_->setModel(model_);
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setShowGrid(false);
    view_->setWordWrap(false);
    // Fixed heights and widths: nothing is measured row by row, so tens of
    // thousands of lines show at once.
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
    view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setColumnWidth(DiffModel::MasterLine, 64);
    view_->setColumnWidth(DiffModel::ForeignLine, 64);
    view_->setColumnWidth(DiffModel::Mark, 28);
    layout->addWidget(view_, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setObjectName("DiffClose");
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    layout->addWidget(buttons);

    start(jobs);
}

std::string TFormDiff::keptCopyPath(const std::string& appFolder, const FindingRecord& record) {
    return appFolder + "Different Files/" + record.keptCopy;
}

QString TFormDiff::noteText() const {
    return note_->text();
}

void TFormDiff::start(BackgroundJobs& jobs) {
    auto result = std::make_shared<Result>();
    const std::string master = record_.localPath;
    const std::string kept = keptCopyPath(appFolder_, record_);
    QPointer<TFormDiff> self(this);
    const bool started = jobs.start(
        [result, master, kept] {
            try {
                result->masterFingerprint = fileFingerprint(master);
                result->diff = diffFiles(master, kept);
            } catch (const std::exception& failure) {
                result->error = failure.what();
            }
        },
        [self, result] {
            if (self)
                self->showResult(*result);
        });
    if (!started) {
        result->error = "No thread could be started for the comparison.";
        showResult(*result);
    }
}

void TFormDiff::showResult(const Result& result) {
    ready_ = true;
    if (!result.error.empty()) {
        note_->setText("Cannot compare: " + text(result.error) + ".");
        return;
    }
    const TextDiff& diff = result.diff;
    QStringList notes;
    if (!record_.masterFingerprint.empty() && result.masterFingerprint != record_.masterFingerprint)
        notes << "The master has changed since this check; it is compared as it is now.";
    if (diff.binary || diff.tooLarge) {
        notes << text(diff.note);
        notes << "Master: " + bytes(diff.masterBytes) + ", MD5 " + text(result.masterFingerprint) +
                     ". Live copy: " + bytes(diff.foreignBytes) + ", MD5 " +
                     text(record_.foreignFingerprint) + ".";
    } else {
        notes << QString::number(diff.removed) + " lines removed, " + QString::number(diff.added) +
                     " lines added (master on the left, the "
                     "live copy found on the server on the right).";
        if (diff.capped || !diff.note.empty())
            notes << text(diff.note);
    }
    note_->setText(notes.join("\n"));
    model_->setLines(diff.lines);
}
