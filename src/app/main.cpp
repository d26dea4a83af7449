#include "app/program.h"

#include <csignal>

int main(int argc, char** argv) {
    // Past a file-size limit a write fails with EFBIG and is reported like
    // any other failed write, instead of the signal ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return runBrindlequill(argc, argv);
}
