#include "site/remote_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

// Own: the folder's own entry ("." or MLSD's cdir), which proves that what
// was listed is a folder.
enum class Line { Entry, Skipped, Own, Total, NotUnderstood };

bool isSelfOrParent(std::string_view name) {
    return name == "." || name == "..";
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// Self and parent folders are left out; any other entry so named is a lie.
Line taken(RemoteEntry& entry, std::string_view name) {
    if (isSelfOrParent(name) && entry.kind == RemoteEntry::Kind::Folder)
        return name == "." ? Line::Own : Line::Skipped;
    if (!isPlainName(name))
        return Line::NotUnderstood;
    entry.name = std::string(name);
    return Line::Entry;
}

Line parseMlsdLine(std::string_view line, RemoteEntry& entry) {
    // "fact=value;fact=value; name": the facts hold no blank, the name may.
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0 || line[blank - 1] != ';' ||
        blank + 1 >= line.size())
        return Line::NotUnderstood;
    std::string_view facts = line.substr(0, blank);
    const std::string_view name = line.substr(blank + 1);
    std::optional<RemoteEntry::Kind> kind;
    bool skip = false;
    bool own = false;
    std::int64_t size = -1;
    std::string time;
    while (!facts.empty()) {
        const auto semicolon = facts.find(';');
        const std::string_view fact = facts.substr(0, semicolon);
        facts =
            semicolon == std::string_view::npos ? std::string_view{} : facts.substr(semicolon + 1);
        const auto equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string key = lowered(fact.substr(0, equals));
        const std::string value = lowered(fact.substr(equals + 1));
        if (key == "type") {
            if (value == "file")
                kind = RemoteEntry::Kind::File;
            else if (value == "dir")
                kind = RemoteEntry::Kind::Folder;
            else if (value == "cdir" || value == "pdir")
                skip = true;
            else if (value.starts_with("os.unix=slink") || value.starts_with("os.unix=symlink"))
                kind = RemoteEntry::Kind::Link;
            own = own || value == "cdir";
        } else if (key == "size" || key == "sizd") {
            if (const auto parsed = number(fact.substr(equals + 1)))
                size = *parsed;
        } else if (key == "modify") {
            time = std::string(fact.substr(equals + 1));
        }
    }
    if (skip)
        return own ? Line::Own : Line::Skipped;
    if (!kind)
        return Line::NotUnderstood;
    entry.kind = *kind;
    entry.size = size;
    entry.time = std::move(time);
    return taken(entry, name);
}

constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                     "jul", "aug", "sep", "oct", "nov", "dec"};

bool isMonth(std::string_view token) {
    const std::string low = lowered(token);
    return std::find(months.begin(), months.end(), low) != months.end();
}

bool isDay(std::string_view token) {
    const auto day = number(token);
    return day && *day >= 1 && *day <= 31;
}

// "12:34" or a four-digit year.
bool isTimeOrYear(std::string_view token) {
    if (token.size() == 4 && number(token))
        return true;
    const auto colon = token.find(':');
    return colon != std::string_view::npos && number(token.substr(0, colon)) &&
           number(token.substr(colon + 1));
}

struct Token {
    std::string_view text;
    std::size_t end; // offset just past the token in the line
};

std::vector<Token> tokens(std::string_view line, std::size_t limit) {
    std::vector<Token> result;
    std::size_t i = 0;
    while (i < line.size() && result.size() < limit) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            result.push_back({line.substr(start, i - start), i});
    }
    return result;
}

// "drwxr-xr-x 2 owner group 4096 Jan  1 12:00 name": the fields before the
// name vary between servers (no group, no link count), so the date is found
// by its shape and the size is the number just before it.
Line parseUnixLine(std::string_view line, RemoteEntry& entry) {
    const char type = line[0];
    if (line.size() < 10 || std::string_view("-dlbcps").find(type) == std::string_view::npos)
        return Line::NotUnderstood;
    const std::string_view permissions = line.substr(1, 9);
    if (std::any_of(permissions.begin(), permissions.end(), [](char c) {
            return std::string_view("rwxsStTl-").find(c) == std::string_view::npos;
        }))
        return Line::NotUnderstood;
    const auto fields = tokens(line, 9);
    for (std::size_t i = 2; i + 2 < fields.size(); ++i) {
        if (!isMonth(fields[i].text) || !isDay(fields[i + 1].text) ||
            !isTimeOrYear(fields[i + 2].text))
            continue;
        const auto size = number(fields[i - 1].text);
        if (!size)
            return Line::NotUnderstood;
        // The name starts after the single blank that follows the time field.
        const std::size_t nameStart = fields[i + 2].end + 1;
        if (nameStart >= line.size())
            return Line::NotUnderstood;
        std::string_view name = line.substr(nameStart);
        entry.size = *size;
        entry.time = std::string(fields[i].text) + " " + std::string(fields[i + 1].text) + " " +
                     std::string(fields[i + 2].text);
        if (type == 'd') {
            entry.kind = RemoteEntry::Kind::Folder;
        } else if (type == 'l') {
            entry.kind = RemoteEntry::Kind::Link;
            if (const auto arrow = name.find(" -> "); arrow != std::string_view::npos)
                name = name.substr(0, arrow);
        } else if (type == '-') {
            entry.kind = RemoteEntry::Kind::File;
        } else {
            return Line::Skipped; // devices, pipes, sockets: nothing a site is made of
        }
        return taken(entry, name);
    }
    return Line::NotUnderstood;
}

// "01-31-24  09:15PM       <DIR>          name" or "... 1234 name".
Line parseDosLine(std::string_view line, RemoteEntry& entry) {
    const auto fields = tokens(line, 3);
    if (fields.size() < 3 || fields[0].text.size() < 8 || fields[0].text[2] != '-' ||
        !isTimeOrYear(fields[1].text.substr(0, fields[1].text.size() - 2)))
        return Line::NotUnderstood;
    const std::size_t nameStart = line.find_first_not_of(' ', fields[2].end);
    if (nameStart == std::string_view::npos)
        return Line::NotUnderstood;
    if (fields[2].text == "<DIR>") {
        entry.kind = RemoteEntry::Kind::Folder;
    } else if (const auto size = number(fields[2].text)) {
        entry.kind = RemoteEntry::Kind::File;
        entry.size = *size;
    } else {
        return Line::NotUnderstood;
    }
    entry.time = std::string(fields[0].text) + " " + std::string(fields[1].text);
    return taken(entry, line.substr(nameStart));
}

Line parseListLine(std::string_view line, RemoteEntry& entry) {
    if (line.starts_with("total ") && number(line.substr(6)))
        return Line::Total;
    const Line unix = parseUnixLine(line, entry);
    if (unix != Line::NotUnderstood)
        return unix;
    entry = {};
    return parseDosLine(line, entry);
}

// How much of an overlong line is kept to name it.
constexpr std::size_t shownLength = 200;

} // namespace

bool isPlainName(std::string_view name) {
    return !name.empty() && !isSelfOrParent(name) &&
           name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

ListingReader::ListingReader(Form form, EntrySink sink, std::size_t keepUnknown)
    : form_(form), sink_(std::move(sink)), keepUnknown_(keepUnknown) {}

void ListingReader::feed(std::string_view piece) {
    while (!piece.empty()) {
        const auto end = piece.find('\n');
        const std::string_view part = piece.substr(0, end);
        if (!overlong_) {
            if (pending_.size() + part.size() > maxLineLength) {
                pending_.append(part.substr(0, std::min(part.size(), shownLength)));
                pending_.resize(std::min(pending_.size(), shownLength));
                ++lines_;
                notUnderstood(pending_ + "...");
                pending_.clear();
                overlong_ = true;
            } else if (end != std::string_view::npos && pending_.empty()) {
                line(part); // the usual case: the whole line is in this piece
            } else {
                pending_.append(part);
                if (end != std::string_view::npos) {
                    line(pending_);
                    pending_.clear();
                }
            }
        }
        if (end == std::string_view::npos)
            return;
        overlong_ = false;
        piece.remove_prefix(end + 1);
    }
}

void ListingReader::finish() {
    if (!overlong_ && !pending_.empty())
        line(pending_);
    pending_.clear();
    overlong_ = false;
}

void ListingReader::line(std::string_view text) {
    // A CR before the LF belongs to the line end.
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.empty())
        return;
    ++lines_;
    RemoteEntry entry;
    const Line result =
        form_ == Form::Mlsd ? parseMlsdLine(text, entry) : parseListLine(text, entry);
    if (result == Line::Entry) {
        sink_(std::move(entry));
    } else if (result == Line::Own) {
        ownFolder_ = true;
    } else if (result == Line::NotUnderstood) {
        notUnderstood(text);
    } else if (result == Line::Total) {
        ++totals_;
    }
}

void ListingReader::notUnderstood(std::string_view text) {
    ++unknownCount_;
    if (unknown_.size() < keepUnknown_)
        unknown_.emplace_back(text);
}

namespace {

ParsedListing parseWhole(ListingReader::Form form, std::string_view text) {
    ParsedListing result;
    ListingReader reader(form, [&result](RemoteEntry&& entry) { result.entries.push_back(entry); });
    reader.feed(text);
    reader.finish();
    result.unknownLines = reader.unknownLines();
    return result;
}

} // namespace

ParsedListing parseMlsdListing(std::string_view text) {
    return parseWhole(ListingReader::Form::Mlsd, text);
}

ParsedListing parseListListing(std::string_view text) {
    return parseWhole(ListingReader::Form::List, text);
}
