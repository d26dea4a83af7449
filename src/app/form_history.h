#pragma once

#include "app/background_jobs.h"

#include "check/sentinel_options.h"
#include "records/journal.h"
#include "transport/ftp_timings.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class BackgroundJobs;
class MessageSeam;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class TFormDiff;

// The History window: every finding the checks recorded in the journal,
// newest first. A finding whose foreign copy was kept can be compared with its
// master and taken as the new master. The journal is read, and a master
// replaced and put on the server, on worker threads.
class TFormHistory : public QDialog {
    Q_OBJECT
public:
    // currentOptions gives the server settings the window shows now, for
    // putting an accepted master on the server; startThread starts the workers
    // that read, compare and accept (std::thread when empty).
    TFormHistory(std::string appFolder, MessageSeam& messages,
                 std::function<SentinelOptions()> currentOptions, FtpTimings timings,
                 BackgroundJobs::ThreadStarter startThread = {}, QWidget* parent = nullptr);

    // A fleet's sites, each with its own history in its folder: a chooser
    // shows one of them (the shown one first) or all, merged by time with
    // their site named. Without it, the window's folder alone, as always.
    struct Site {
        std::string name;
        std::string folder; // ends in "/"
    };
    void setSites(std::vector<Site> sites, const std::string& shown);

    // Reads the journal again; the list changes when the read is done.
    void RefreshClick();
    void ShowDifferencesClick();
    // Asks, then replaces the master with the kept copy, keeps the old one
    // beside it and puts the new one on the server.
    void AcceptAsMasterClick();

    bool busy() const { return reading_ || accepting_; }
    const std::vector<FindingRecord>& records() const { return records_; }
    TFormDiff* diffWindow() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each column as wide as its content; where the list is too narrow, the
    // path columns share what is left and elide in the middle.
    void fitColumns();

    const FindingRecord* selectedRecord() const;
    // The folder whose journal holds the selected record ("" when none).
    std::string selectedFolder() const;
    // The records read, newest first, and the folder and site of each.
    struct Read {
        JournalContents contents;
        std::vector<std::string> folders;
        std::vector<std::string> sites;
    };
    void showRecords(Read read, const std::string& error);
    void updateButtons();
    void acceptDone(const FindingRecord& record, const std::string& backup,
                    const std::string& error, const std::string& uploadError);

    std::string appFolder_;
    MessageSeam& messages_;
    std::function<SentinelOptions()> currentOptions_;
    FtpTimings timings_;
    BackgroundJobs* jobs_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* note_ = nullptr;
    QPushButton* showDifferences_ = nullptr;
    QPushButton* accept_ = nullptr;
    QPointer<TFormDiff> diff_;
    std::vector<FindingRecord> records_;
    std::vector<std::string> recordFolders_;
    std::vector<Site> sites_;
    QComboBox* siteChooser_ = nullptr;
    int columns_ = 6;                // a Site column joins when all sites are shown
    bool refreshAgain_ = false;      // asked to read again while a read ran
    std::vector<int> contentWidths_; // each column's width for its whole content
    bool reading_ = false;
    bool accepting_ = false;
};
