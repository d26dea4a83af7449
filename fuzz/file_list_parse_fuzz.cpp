// Feeds arbitrary bytes as a Files.dat text: every row read must be well formed,
// and saving the rows and reading them again must give the same rows.

#include "config/file_list_store.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto rows = parseFileList(text);
    for (const MonitoredFile& row : rows) {
        if (row.localPath.empty() || row.localPath.find('|') != std::string::npos)
            std::abort();
        if (row.remoteDirectory.size() > maxRemoteDirectoryLength)
            std::abort();
        for (const std::string* field : {&row.localPath, &row.remoteDirectory})
            if (field->find_first_of(std::string("\r\n\x1a", 3)) != std::string::npos)
                std::abort();
    }

    const auto again = parseFileList(formatFileList(rows));
    if (again.size() != rows.size())
        std::abort();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (again[i].localPath != rows[i].localPath ||
            again[i].remoteDirectory != rows[i].remoteDirectory)
            std::abort();
    return 0;
}
