// Feeds arbitrary bytes as a server's directory listing, in both forms: every
// name taken must be a plain name (so no path built from it leaves its
// folder), and the listing cut into pieces anywhere must read the same.

#include "site/remote_listing.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> namesOf(ListingReader::Form form, std::string_view text,
                                 std::size_t piece) {
    std::vector<std::string> names;
    ListingReader reader(form, [&names](RemoteEntry&& entry) {
        if (!isPlainName(entry.name))
            std::abort();
        names.push_back(entry.name);
    });
    for (std::size_t at = 0; at < text.size(); at += piece)
        reader.feed(text.substr(at, piece));
    reader.finish();
    if (reader.unknownLineCount() != reader.unknownLines().size())
        std::abort();
    for (const auto& line : reader.unknownLines())
        if (line.size() > ListingReader::maxLineLength + 3)
            std::abort();
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte chooses where the listing is cut.
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (const auto form : {ListingReader::Form::Mlsd, ListingReader::Form::List})
        if (namesOf(form, text, piece) != namesOf(form, text, text.size() + 1))
            std::abort();
    return 0;
}
