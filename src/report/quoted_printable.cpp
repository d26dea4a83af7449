#include "report/quoted_printable.h"

namespace {

constexpr std::size_t maxLineLength = 76; // the soft break's "=" included

void appendEncodedLine(std::string_view line, std::string& out) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        // A blank or tab at the end of a line may be dropped on the way: encode it.
        const bool literal =
            (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
        std::string piece;
        if (literal) {
            piece.assign(1, static_cast<char>(byte));
        } else {
            piece = "=";
            piece += hex[byte >> 4];
            piece += hex[byte & 0x0F];
        }
        // Room for the piece and, unless it ends the line, a soft break after it.
        const std::size_t room = last ? maxLineLength : maxLineLength - 1;
        if (column + piece.size() > room) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
}

} // namespace

std::string quotedPrintableEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n')
            continue;
        appendEncodedLine(text.substr(start, i - start), out);
        if (i == text.size())
            break;
        out += "\r\n";
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return out;
}
