#include "report/recipient_list.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A display name as typed, without the double quotes that may surround it.
std::string unquotedName(std::string_view name) {
    name = trimmed(name);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        std::string result;
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\' && i + 2 < name.size())
                ++i;
            result += name[i];
        }
        return result;
    }
    return std::string(name);
}

// Position of the last occurrence of c outside double quotes, or npos.
std::size_t lastUnquoted(std::string_view text, char c) {
    std::size_t found = std::string_view::npos;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"')
            quoted = !quoted;
        else if (text[i] == '\\' && quoted)
            ++i;
        else if (text[i] == c && !quoted)
            found = i;
    }
    return found;
}

Recipient readPiece(std::string_view piece) {
    if (piece.back() == '>') {
        const std::size_t open = lastUnquoted(piece, '<');
        if (open != std::string_view::npos)
            return {unquotedName(piece.substr(0, open)),
                    std::string(trimmed(piece.substr(open + 1, piece.size() - open - 2)))};
    }
    if (piece.back() == ')') {
        const std::size_t open = piece.find('(');
        if (open != std::string_view::npos)
            return {std::string(trimmed(piece.substr(open + 1, piece.size() - open - 2))),
                    std::string(trimmed(piece.substr(0, open)))};
    }
    return {"", std::string(piece)};
}

} // namespace

std::vector<Recipient> parseRecipientList(std::string_view text) {
    std::vector<Recipient> result;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size()) {
            if (text[i] == '"')
                quoted = !quoted;
            else if (text[i] == '\\' && quoted && i + 1 < text.size())
                ++i;
            if (quoted || text[i] != ',')
                continue;
        }
        const std::string_view piece = trimmed(text.substr(start, i - start));
        if (!piece.empty())
            result.push_back(readPiece(piece));
        start = i + 1;
    }
    return result;
}

std::string headerForm(const Recipient& recipient) {
    if (recipient.name.empty())
        return recipient.address;
    bool needsQuotes = false;
    for (const char c : recipient.name)
        if (std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos)
            needsQuotes = true;
    if (!needsQuotes)
        return recipient.name + " <" + recipient.address + ">";
    std::string quoted = "\"";
    for (const char c : recipient.name) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\" <" + recipient.address + ">";
}
