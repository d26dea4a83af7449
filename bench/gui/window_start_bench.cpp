// How long the main window takes from creation (FormCreate with a settings
// file and a list of files) to being shown on the screen. Target: under half a
// second on the project's machine. Runs on the offscreen platform by default.
#include "gui_harness.h"

#include <QApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdlib>

static void WindowCreateAndShow(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto h = std::make_unique<Harness>();
        std::string list;
        for (int i = 0; i < 20; ++i)
            list += h->makeMaster("page" + std::to_string(i) + ".html") + "|/www\r\n";
        writeFile(h->appFile("Files.dat"), list);
        h->writeSettings("[FTP]\r\nPort=21\r\n[MONITOR]\r\nTime=60\r\n[REPAIR]\r\nAuto=Yes\r\n");
        state.ResumeTiming();

        TForm1& form = h->start();
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            state.SkipWithError("window never shown");

        state.PauseTiming();
        h.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(WindowCreateAndShow)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
