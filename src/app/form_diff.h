#pragma once

#include "records/journal.h"

#include <QDialog>

#include <string>

class BackgroundJobs;
class DiffModel;
class QLabel;
class QTableView;

// The differences between a master and the foreign copy kept from the server:
// a line diff for text, sizes and fingerprints for anything else. The diff is
// made on a worker thread; the window shows "Comparing..." meanwhile and
// stays usable. Long or large files stop at a cap, which the note names.
class TFormDiff : public QDialog {
    Q_OBJECT
public:
    TFormDiff(std::string appFolder, FindingRecord record, BackgroundJobs& jobs,
              QWidget* parent = nullptr);

    // Whether the worker's answer has been shown.
    bool ready() const { return ready_; }
    const DiffModel& model() const { return *model_; }
    QString noteText() const;

    // Where the kept copy of record lies.
    static std::string keptCopyPath(const std::string& appFolder, const FindingRecord& record);

private:
    struct Result;
    void start(BackgroundJobs& jobs);
    void showResult(const Result& result);

    std::string appFolder_;
    FindingRecord record_;
    QLabel* header_ = nullptr;
    QLabel* note_ = nullptr;
    QTableView* view_ = nullptr;
    DiffModel* model_ = nullptr;
    bool ready_ = false;
};
