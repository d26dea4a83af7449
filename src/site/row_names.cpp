#include "site/row_names.h"

#include "site/remote_listing.h"

#include <string_view>

namespace site_detail {

std::string remoteJoin(const std::string& root, const std::string& relative) {
    if (relative.empty())
        return root;
    if (root.empty())
        return relative;
    return root.back() == '/' ? root + relative : root + "/" + relative;
}

std::optional<std::string> remotePathBelow(const std::string& root, const std::string& relative) {
    std::string_view rest = relative;
    do {
        const auto slash = rest.find('/');
        if (!isPlainName(rest.substr(0, slash)))
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (slash != std::string_view::npos && rest.empty())
            return std::nullopt; // a trailing "/" ends in an empty part
    } while (!rest.empty());
    return remoteJoin(root, relative);
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace site_detail
