#pragma once
// An INI store with the rules of the Windows profile-string functions: section
// and key names match without regard to case; an absent key reads as the empty
// text; a value comes back without surrounding blanks and one pair of enclosing
// quotation marks, at most 2047 characters; writing creates the section and the
// key as needed, replaces a value in place, and leaves every other line of the
// file byte for byte as it was.

#include "base/exceptions.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of an INI file, line by line, with every byte kept.
class IniDocument {
public:
    static constexpr std::size_t maxValueLength = 2047;

    static IniDocument parse(std::string_view text);

    // The value as the profile-string rules return it; nullopt when the key is
    // absent (which callers read as the empty text).
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // Replaces the key's value in place, or adds the key at the end of its
    // section, or adds the section at the end of the text. Line ends inside a
    // name or value would split the line, so each becomes a blank.
    void setValue(std::string_view section, std::string_view key, std::string_view value);

    // Every key line's section and key, in the order of the file (a key
    // written twice is named twice; value() reads the first).
    struct Name {
        std::string section;
        std::string key;
    };
    std::vector<Name> names() const;

    // The whole text; parse(t).text() == t for every t.
    std::string text() const;

private:
    struct Line {
        std::string content; // without its line end
        std::string ending;  // "\r\n", "\n" or empty for a last line without one
    };
    struct Entry {
        std::size_t line;
        std::string value;
    };

    std::optional<Entry> findKey(std::string_view section, std::string_view key) const;
    std::optional<std::size_t> findSectionEnd(std::string_view section) const;

    std::vector<Line> lines_;
};

// The INI file at one path. Reads the file once when created; every write
// replaces the whole file atomically. A new file is readable and writable by
// its owner only, since it holds credentials; a replaced one keeps its owner
// and its owner's permission bits. A read-only file is never replaced.
class TIniFile {
public:
    // A missing file reads as empty. A file that exists but cannot be read
    // throws EFOpenError.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return fileName_; }
    const IniDocument& Document() const { return document_; }

    // The value, or defaultValue when the key is absent.
    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& defaultValue = {}) const;
    // Throws EIniFileException "Unable to write to <full path>"; the file then
    // keeps its previous content whole.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Replaces the whole file with document in one step, so the file holds
    // either all of its changes or none; throws as WriteString does.
    void WriteDocument(IniDocument document);

private:
    std::string fileName_;
    IniDocument document_;
};
