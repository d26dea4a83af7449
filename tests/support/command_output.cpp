/*
 * Reads a command's whole standard output through popen in 4096-byte chunks; when popen fails the
 * result stays empty.
 */
#include "support/command_output.h"

#include <cstdio>

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}
