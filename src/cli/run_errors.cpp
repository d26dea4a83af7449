#include "cli/run_errors.h"

#include <fstream>
#include <sys/stat.h>

std::uintmax_t errorLogEnd(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

std::vector<std::string> errorLinesSince(const std::string& path, std::uintmax_t mark) {
    std::vector<std::string> lines;
    if (errorLogEnd(path) <= mark)
        return lines;
    std::ifstream in(path, std::ios::binary);
    if (!in.seekg(static_cast<std::streamoff>(mark)))
        return lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

void printRunErrors(std::ostream& out, const std::string& path,
                    const std::vector<std::string>& lines, std::size_t shown) {
    if (lines.empty())
        return;
    out << "brindlequill-check: " << lines.size()
        << (lines.size() == 1 ? " error line" : " error lines") << " in " << path << ":\n";
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i)
        out << "  " << lines[i] << "\n";
    if (lines.size() > shown)
        out << "  ... and " << lines.size() - shown << " more\n";
}
