#include "config/ini_file.h"

#include "base/atomic_file.h"
#include "base/exceptions.h"
#include "base/file_system.h"
#include "base/system_error.h"

#include <cerrno>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The name of a section header line ("[name]"), or nullopt for any other line.
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    const auto close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

struct KeyLine {
    std::string_view key;
    std::string_view rawValue;
};

// A "key=value" line; comment lines and lines without "=" hold no key.
std::optional<KeyLine> keyLine(std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == ';')
        return std::nullopt;
    const auto equals = trimmed.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return KeyLine{trim(trimmed.substr(0, equals)), trimmed.substr(equals + 1)};
}

std::string profileValue(std::string_view raw) {
    std::string_view value = trim(raw);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > IniDocument::maxValueLength)
        value = value.substr(0, IniDocument::maxValueLength);
    return std::string(value);
}

std::string withoutLineEnds(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

const std::string lineEnd = "\r\n";

} // namespace

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument document;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        Line line;
        if (newline == std::string_view::npos) {
            line.content = std::string(text);
            text = {};
        } else {
            std::string_view content = text.substr(0, newline);
            const bool crlf = !content.empty() && content.back() == '\r';
            if (crlf)
                content.remove_suffix(1);
            line.ending = crlf ? lineEnd : std::string("\n");
            line.content = std::string(content);
            text.remove_prefix(newline + 1);
        }
        document.lines_.push_back(std::move(line));
    }
    return document;
}

std::string IniDocument::text() const {
    std::string out;
    for (const Line& line : lines_) {
        out += line.content;
        out += line.ending;
    }
    return out;
}

std::vector<IniDocument::Name> IniDocument::names() const {
    std::vector<Name> names;
    std::optional<std::string> section;
    for (const Line& line : lines_) {
        if (const auto name = sectionName(line.content)) {
            section = std::string(*name);
            continue;
        }
        if (!section)
            continue;
        if (const auto entry = keyLine(line.content))
            names.push_back({*section, std::string(entry->key)});
    }
    return names;
}

std::optional<IniDocument::Entry> IniDocument::findKey(std::string_view section,
                                                       std::string_view key) const {
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i].content)) {
            inSection = sameName(*name, section);
            continue;
        }
        if (!inSection)
            continue;
        if (const auto entry = keyLine(lines_[i].content); entry && sameName(entry->key, key))
            return Entry{i, profileValue(entry->rawValue)};
    }
    return std::nullopt;
}

std::optional<std::size_t> IniDocument::findSectionEnd(std::string_view section) const {
    std::optional<std::size_t> end;
    bool inSection = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (const auto name = sectionName(lines_[i].content)) {
            if (end)
                break; // the first section of that name takes new keys
            inSection = sameName(*name, section);
            if (inSection)
                end = i + 1;
            continue;
        }
        if (inSection && !trim(lines_[i].content).empty())
            end = i + 1;
    }
    return end;
}

std::optional<std::string> IniDocument::value(std::string_view section,
                                              std::string_view key) const {
    if (const auto entry = findKey(section, key))
        return entry->value;
    return std::nullopt;
}

void IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
    const std::string cleanSection = withoutLineEnds(section);
    const std::string cleanKey = withoutLineEnds(key);
    const std::string cleanValue = withoutLineEnds(value);

    if (const auto entry = findKey(cleanSection, cleanKey)) {
        Line& line = lines_[entry->line];
        // Keep the key as the file spells it.
        line.content = std::string(keyLine(line.content)->key) + "=" + cleanValue;
        return;
    }

    Line newKey{cleanKey + "=" + cleanValue, lineEnd};
    if (const auto end = findSectionEnd(cleanSection)) {
        if (lines_[*end - 1].ending.empty())
            lines_[*end - 1].ending = lineEnd;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*end), std::move(newKey));
        return;
    }

    if (!lines_.empty() && lines_.back().ending.empty())
        lines_.back().ending = lineEnd;
    lines_.push_back(Line{"[" + cleanSection + "]", lineEnd});
    lines_.push_back(std::move(newKey));
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::string content;
    const int error = readWholeFile(fileName_, content);
    if (error == ENOENT || error == ENOTDIR)
        return; // no file yet: every key reads as absent
    if (error != 0)
        throw EFOpenError("Cannot open file \"" + fileName_ + "\". " + systemErrorText(error));
    document_ = IniDocument::parse(content);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& defaultValue) const {
    return document_.value(section, key).value_or(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    IniDocument updated = document_;
    updated.setValue(section, key, value);
    WriteDocument(std::move(updated));
}

void TIniFile::WriteDocument(IniDocument document) {
    // A replaced file keeps its owner and its owner's bits, never more: it holds credentials.
    if (replaceFileAtomically(fileName_, document.text(), 0600, 0700) != 0)
        throw EIniFileException("Unable to write to " + fileName_);
    document_ = std::move(document);
}
