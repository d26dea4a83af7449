// Opening the main window on a long list: the time from creating the window
// (which loads Files.dat) to its first showing, and the memory it takes.
// Goal: 100,000 rows in under 2 s and 200 MB. Offscreen platform by default.
//
//   list_open_bench [ROWS]   (100000 by default)

#include "gui_harness.h"

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Resident and peak resident memory of this process in KiB (/proc/self/status).
long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    QApplication app(argc, argv);

    Harness h;
    // A site's usual mix of file types, each master a real file.
    const char* const kinds[] = {".html", ".css", ".js", ".png", ".php", ".txt"};
    std::string list;
    list.reserve(static_cast<std::size_t>(rows) * 80);
    for (int i = 0; i < rows; ++i) {
        const std::string name = "page" + std::to_string(i) + kinds[i % 6];
        list += h.makeMaster(name) + "|/www/section" + std::to_string(i % 50) + "\r\n";
    }
    writeFile(h.appFile("Files.dat"), list);
    h.writeSettings("[FTP]\r\nPort=21\r\n[MONITOR]\r\nTime=60\r\n[REPAIR]\r\nAuto=Yes\r\n");
    list.clear();
    list.shrink_to_fit();

    const long residentBefore = statusKib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    TForm1& form = h.start();
    form.show();
    const bool exposed = QTest::qWaitForWindowExposed(&form);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = statusKib("VmHWM");

    std::printf("open the window on %d rows: %.2f s (goal under 2 s), memory %.1f MB above "
                "the process before the window (goal under 200 MB), %zu rows shown%s\n",
                rows, seconds, static_cast<double>(peak - residentBefore) / 1024.0,
                form.listRows().size(), exposed ? "" : " (window never exposed)");
    return exposed ? 0 : 1;
}
