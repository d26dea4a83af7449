// The history features' worst cases: the line diff of a file near the 2 MiB limit, full of
// changes (it must stay near a second at the default limits, or the mail
// and the History window would wait on it) and reading the newest records of
// a journal of 100 000 lines. Run through scripts/bench.sh.

#include "diff/text_diff.h"
#include "records/journal.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// Lines of about 40 bytes up to bytes; every changeEvery-th line differs in
// the foreign copy (1: every line).
std::string pageText(std::size_t bytes, std::uint64_t firstState) {
    std::string text;
    std::uint64_t state = firstState;
    for (std::size_t line = 0; text.size() < bytes; ++line) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        text += "<p id=\"" + std::to_string(line) + "\">" + std::to_string(state >> 20) + "</p>\n";
    }
    return text;
}

std::string changedEvery(const std::string& text, std::size_t every) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t line = 0; start < text.size(); ++line) {
        const std::size_t end = text.find('\n', start) + 1;
        out += line % every == 0 ? "<script>intruder(" + std::to_string(line) + ")</script>\n"
                                 : text.substr(start, end - start);
        start = end;
    }
    return out;
}

void BM_DiffNearTheSizeLimit(benchmark::State& state) {
    const std::size_t every = static_cast<std::size_t>(state.range(0));
    const std::string master = pageText(1800 * 1024, 7);
    const std::string foreign =
        every == 0 ? pageText(1800 * 1024, 11) : changedEvery(master, every);
    for (auto _ : state) {
        const TextDiff diff = diffTexts(master, foreign);
        benchmark::DoNotOptimize(diff.lines.data());
        state.counters["changed"] = static_cast<double>(diff.added + diff.removed);
        state.counters["capped"] = diff.capped;
        state.counters["tooLarge"] = diff.tooLarge;
    }
}
// 0: a wholly different page of the same size; n: every n-th line changed.
BENCHMARK(BM_DiffNearTheSizeLimit)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(10)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

void BM_ReadNewestOfALongJournal(benchmark::State& state) {
    TempDir app;
    Journal journal(app.path());
    FindingRecord record;
    record.time = "2026-12-16T14:05:03";
    record.localPath = "/home/web/site/pages/article.html";
    record.remoteFolder = "/public_html/pages";
    record.status = "!!!DIFFERENT!!! ==> FIXED !!!";
    record.masterFingerprint = std::string(32, 'A');
    record.foreignFingerprint = record.keptCopy = std::string(32, 'B');
    record.server = "ftp.example.com";
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        record.file = "pages/article-" + std::to_string(i) + ".html";
        record.remotePath = "/public_html/" + record.file;
        text += journalLine(record) + "\n";
    }
    writeFile(journal.path(), text);
    const auto limit = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        const JournalContents contents = readJournal(app.path(), limit);
        benchmark::DoNotOptimize(contents.records.data());
    }
}
BENCHMARK(BM_ReadNewestOfALongJournal)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
