#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text fit for one line of a log, a mail or the journal: every control
// character (a line break above all, which would start a line of its own
// there) shown as "?". File names reach such lines from the local disk and
// from the server, and neither may add lines.
std::string singleLine(std::string text);

// True when the text holds a byte below space or DEL: a line break, a tab,
// Ctrl-Z or another control character.
bool hasControlCharacter(std::string_view text);

// The first control character of text named for a sentence ("a tab", "a line
// feed (LF)", "Ctrl-Z (end of file)", "the control character 0x01"), or
// nothing when it holds none.
std::optional<std::string> firstControlCharacter(std::string_view text);
