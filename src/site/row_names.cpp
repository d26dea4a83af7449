#include "site/row_names.h"

namespace site_detail {

std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

std::string remoteJoin(const std::string& root, const std::string& relative) {
    if (relative.empty())
        return root;
    if (root.empty())
        return relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace site_detail
