#pragma once
// The entries of one remote directory listing, as MLSD sends them (RFC 3659
// facts) or as LIST sends them in the Unix "ls -l" form or the DOS form.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RemoteEntry {
    enum class Kind { File, Folder, Link };
    std::string name;
    Kind kind = Kind::File;
    std::int64_t size = -1; // -1 when the listing does not say
};

struct ParsedListing {
    std::vector<RemoteEntry> entries;
    // Lines that fit no known form (a name broken by a line feed, a format
    // never seen): the listing of that directory cannot be trusted whole.
    std::vector<std::string> unknownLines;
};

// "." and ".." (or MLSD's cdir and pdir) and empty lines are left out.
ParsedListing parseMlsdListing(std::string_view text);
ParsedListing parseListListing(std::string_view text);
