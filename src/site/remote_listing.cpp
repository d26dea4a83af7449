#include "site/remote_listing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <optional>

namespace {

// Splits at LF; a CR before it belongs to the line end.
template <typename Parse> ParsedListing parseLines(std::string_view text, Parse parseLine) {
    ParsedListing result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        parseLine(line, result);
    }
    return result;
}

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

void parseMlsdLine(std::string_view line, ParsedListing& result) {
    // "fact=value;fact=value; name": the facts hold no blank, the name may.
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0 || line[blank - 1] != ';' ||
        blank + 1 >= line.size()) {
        result.unknownLines.emplace_back(line);
        return;
    }
    std::string_view facts = line.substr(0, blank);
    const std::string_view name = line.substr(blank + 1);
    std::optional<RemoteEntry::Kind> kind;
    bool skip = false;
    std::int64_t size = -1;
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
        } else if (key == "size" || key == "sizd") {
            if (const auto parsed = number(fact.substr(equals + 1)))
                size = *parsed;
        }
    }
    if (skip || isSelfOrParent(name))
        return;
    if (!kind) {
        result.unknownLines.emplace_back(line);
        return;
    }
    result.entries.push_back({std::string(name), *kind, size});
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
bool parseUnixLine(std::string_view line, ParsedListing& result) {
    const char type = line[0];
    if (line.size() < 10 || std::string_view("-dlbcps").find(type) == std::string_view::npos)
        return false;
    const std::string_view permissions = line.substr(1, 9);
    if (std::any_of(permissions.begin(), permissions.end(), [](char c) {
            return std::string_view("rwxsStTl-").find(c) == std::string_view::npos;
        }))
        return false;
    const auto fields = tokens(line, 9);
    for (std::size_t i = 2; i + 2 < fields.size(); ++i) {
        if (!isMonth(fields[i].text) || !isDay(fields[i + 1].text) ||
            !isTimeOrYear(fields[i + 2].text))
            continue;
        const auto size = number(fields[i - 1].text);
        if (!size)
            return false;
        // The name starts after the single blank that follows the time field.
        const std::size_t nameStart = fields[i + 2].end + 1;
        if (nameStart >= line.size())
            return false;
        std::string name(line.substr(nameStart));
        RemoteEntry entry;
        entry.size = *size;
        if (type == 'd') {
            entry.kind = RemoteEntry::Kind::Folder;
        } else if (type == 'l') {
            entry.kind = RemoteEntry::Kind::Link;
            if (const auto arrow = name.find(" -> "); arrow != std::string::npos)
                name.resize(arrow);
            // " -> target" alone names no entry: a line not understood.
            if (name.empty())
                return false;
        } else if (type == '-') {
            entry.kind = RemoteEntry::Kind::File;
        } else {
            return true; // devices, pipes, sockets: nothing a site is made of
        }
        if (!isSelfOrParent(name)) {
            entry.name = std::move(name);
            result.entries.push_back(std::move(entry));
        }
        return true;
    }
    return false;
}

// "01-31-24  09:15PM       <DIR>          name" or "... 1234 name".
bool parseDosLine(std::string_view line, ParsedListing& result) {
    const auto fields = tokens(line, 3);
    if (fields.size() < 3 || fields[0].text.size() < 8 || fields[0].text[2] != '-' ||
        !isTimeOrYear(fields[1].text.substr(0, fields[1].text.size() - 2)))
        return false;
    const std::size_t nameStart = line.find_first_not_of(' ', fields[2].end);
    if (nameStart == std::string_view::npos)
        return false;
    RemoteEntry entry;
    entry.name = std::string(line.substr(nameStart));
    if (fields[2].text == "<DIR>") {
        entry.kind = RemoteEntry::Kind::Folder;
    } else if (const auto size = number(fields[2].text)) {
        entry.size = *size;
    } else {
        return false;
    }
    if (!isSelfOrParent(entry.name))
        result.entries.push_back(std::move(entry));
    return true;
}

void parseListLine(std::string_view line, ParsedListing& result) {
    if (line.starts_with("total ") && number(line.substr(6)))
        return;
    if (!parseUnixLine(line, result) && !parseDosLine(line, result))
        result.unknownLines.emplace_back(line);
}

} // namespace

ParsedListing parseMlsdListing(std::string_view text) {
    return parseLines(text, parseMlsdLine);
}

ParsedListing parseListListing(std::string_view text) {
    return parseLines(text, parseListLine);
}
