// The Differences window on the largest text it diffs line by line and on one
// past the size cap: how long until the diff shows, and the longest pause of
// the interface thread meanwhile (a 10 ms timer's largest gap while the
// worker compares and the view is scrolled). Goal: no pause near 100 ms.
// Offscreen platform by default.
//
//   diff_window_bench

#include "gui_harness.h"

#include "app/diff_model.h"
#include "app/form_diff.h"
#include "app/form_history.h"
#include "records/journal.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Figures {
    qint64 readyMs = -1;
    qint64 longestGapMs = 0;
    std::size_t rows = 0;
};

// A page of about bytes whose foreign copy differs on every other line.
Figures measure(std::size_t bytes) {
    Harness h;
    h.start();
    std::string master, foreign;
    for (int i = 0; master.size() < bytes; ++i) {
        const std::string line = "<p>line " + std::to_string(i) + " of the page text</p>\n";
        master += line;
        foreign += i % 2 ? "<p>changed " + std::to_string(i) + "</p>\n" : line;
    }
    const std::string kept = "0123456789abcdef0123456789abcdef";
    writeFile(h.appFile("big.html"), master);
    std::filesystem::create_directory(h.appFile("Different Files"));
    writeFile(h.appFile("Different Files/" + kept), foreign);
    FindingRecord record;
    record.file = "big.html";
    record.localPath = h.appFile("big.html");
    record.remoteFolder = "/";
    record.remotePath = "/big.html";
    record.status = "!!!DIFFERENT!!! ==> FIXED !!!";
    record.keptCopy = record.foreignFingerprint = kept;
    Journal(h.app.path()).append(record);

    Figures figures;
    h.action("History1")->trigger();
    TFormHistory* history = h.form().historyWindow();
    if (!history || !QTest::qWaitFor([&] { return !history->busy(); }, 10000))
        return figures;
    auto* list = history->findChild<QTreeWidget*>("HistoryList");
    list->setCurrentItem(list->topLevelItem(0));

    QElapsedTimer clock;
    qint64 last = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        figures.longestGapMs = std::max(figures.longestGapMs, now - last);
        last = now;
    });
    clock.start();
    probe.start(10);
    QTest::mouseClick(history->findChild<QPushButton*>("ShowDifferences"), Qt::LeftButton);
    TFormDiff* diff = history->diffWindow();
    if (!diff || !QTest::qWaitFor([&] { return diff->ready(); }, 120000))
        return figures;
    figures.readyMs = clock.elapsed();
    auto* view = diff->findChild<QTableView*>("DiffView");
    view->scrollToBottom();
    QTest::qWait(50);
    view->scrollToTop();
    QTest::qWait(50);
    probe.stop();
    figures.rows = diff->model().lines().size();
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    std::printf("%-12s %12s %10s %16s\n", "bytes", "shown after", "rows", "longest pause");
    for (const std::size_t bytes : {std::size_t{1900} * 1024, std::size_t{5} * 1024 * 1024}) {
        const Figures f = measure(bytes);
        std::printf("%-12zu %9lld ms %10zu %13lld ms\n", bytes, static_cast<long long>(f.readyMs),
                    f.rows, static_cast<long long>(f.longestGapMs));
    }
    return 0;
}
