#include "app/command_line.h"

#include "config/build_settings.h"

#include <string_view>

std::optional<std::string> commandLineAnswer(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version")
            return std::string("brindlequill ") + bq::build::version + "\n";
        if (arg == "--help" || arg == "-h")
            return std::string(
                "Usage: brindlequill [--help] [--version]\n"
                "\n"
                "Watches the files of a website for unauthorised change and puts them right.\n"
                "Everything is set in the window, which needs a desktop session; the program\n"
                "keeps Settings.ini, Files.dat, Folders.dat and its logs beside itself when\n"
                "that folder can be written, else in $XDG_DATA_HOME/brindlequill/.\n"
                "\n"
                "  --help      show this help and exit\n"
                "  --version   show the version and exit\n"
                "\n"
                "Without a desktop, brindlequill-check runs one check of the same folder\n"
                "(see brindlequill-check --help).\n");
    }
    return std::nullopt;
}
