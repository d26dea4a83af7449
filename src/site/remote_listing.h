#pragma once
// The entries of one remote directory listing, as MLSD sends them (RFC 3659
// facts) or as LIST sends them in the Unix "ls -l" form or the DOS form.
//
// A name is taken only when it is one plain part of a path: never empty, "."
// or "..", and holding no "/", NUL, CR or LF, nor "\" (a separator to servers
// on Windows). Anything else comes from a server that lies (or a line altered
// on the way) and is a line not understood, so that no path built from it can
// point outside its folder.

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

struct RemoteEntry {
    enum class Kind { File, Folder, Link };
    std::string name;
    Kind kind = Kind::File;
    std::int64_t size = -1; // -1 when the listing does not say
    // The modification time as the listing wrote it (MLSD "modify", the date
    // of a LIST line with its blanks made single); empty when it gave none.
    // Only compared with an earlier listing's text, never read as a date.
    std::string time;
};

// Whether a server's name may stand as one part of a path (see above).
bool isPlainName(std::string_view name);

// Reads a listing piece by piece as it arrives, so that a long one is never
// held whole: each entry goes to the sink as soon as its line is complete.
// "." and ".." folders (or MLSD's cdir and pdir) and empty lines are left out.
class ListingReader {
public:
    enum class Form { Mlsd, List };
    using EntrySink = std::function<void(RemoteEntry&&)>;

    // Lines longer than this are not understood (a name is at most a few KB).
    static constexpr std::size_t maxLineLength = 16 * 1024;

    // At most keepUnknown lines not understood are kept; the rest are counted.
    ListingReader(Form form, EntrySink sink,
                  std::size_t keepUnknown = std::numeric_limits<std::size_t>::max());

    void feed(std::string_view piece);
    // Reads the last line when the listing did not end in a line feed.
    void finish();

    // Lines read so far, but for empty ones.
    std::size_t lines() const { return lines_; }
    // Lines but for LIST's "total" line: what a server's cap on the entries
    // of a listing counts at most.
    std::size_t entryLines() const { return lines_ - totals_; }
    // Lines that fit no known form (a name broken by a line feed, a name
    // that is no plain name, a format never seen): the listing of that
    // directory cannot be trusted whole.
    const std::vector<std::string>& unknownLines() const { return unknown_; }
    std::size_t unknownLineCount() const { return unknownCount_; }
    // Whether the listing held the folder's own entry (LIST's "." folder,
    // MLSD's type=cdir): what a file listed in a folder's place never shows.
    bool ownFolderListed() const { return ownFolder_; }

private:
    void line(std::string_view text);
    void notUnderstood(std::string_view text);

    Form form_;
    EntrySink sink_;
    std::size_t keepUnknown_;
    std::string pending_; // the start of a line whose end has not come yet
    bool overlong_ = false;
    std::size_t lines_ = 0;
    std::size_t totals_ = 0;
    std::vector<std::string> unknown_;
    std::size_t unknownCount_ = 0;
    bool ownFolder_ = false;
};

struct ParsedListing {
    std::vector<RemoteEntry> entries;
    std::vector<std::string> unknownLines;
};

// A whole listing at once.
ParsedListing parseMlsdListing(std::string_view text);
ParsedListing parseListListing(std::string_view text);
