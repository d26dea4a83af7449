#include "diff/mail_details.h"

#include "diff/text_diff.h"

#include <exception>

namespace {

// A line fit for a mail: control characters (a stray CR above all, which
// would break the line) as "?", and cut, at a character's start, when long.
std::string mailLine(const std::string& line) {
    std::string text = line;
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            c = '?';
    }
    if (text.size() <= mailLineBytes)
        return text;
    std::size_t cut = mailLineBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + " [line cut: " + std::to_string(line.size()) + " bytes in all]";
}

std::string sizeText(std::uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

} // namespace

std::string findingDetailsText(const FindingDetails& details) {
    std::string text = "Remote folder: " + mailLine(details.remoteFolder) + "\r\n" +
                       "Master MD5: " + details.masterFingerprint + "\r\n" +
                       "Live copy MD5: " + details.foreignFingerprint + "\r\n";
    try {
        DiffLimits limits;
        limits.maxChangedLines = mailDiffLines;
        const TextDiff diff = diffFiles(details.masterPath, details.foreignPath, limits);
        if (diff.binary || diff.tooLarge)
            return text + diff.note + " Master " + sizeText(diff.masterBytes) + ", live copy " +
                   sizeText(diff.foreignBytes) + ".\r\n";
        const std::string unified =
            unifiedDiff(diff, details.masterPath, details.remotePath, mailDiffLines, false);
        std::size_t start = 0;
        while (start < unified.size()) {
            const auto end = unified.find('\n', start);
            text += mailLine(unified.substr(start, end - start)) + "\r\n";
            start = end + 1;
        }
        // The line-end note says why "-" and "+" lines may read alike.
        if (!diff.capped && !diff.note.empty())
            text += diff.note + "\r\n";
    } catch (const std::exception& failure) {
        text += std::string("No line differences: ") + failure.what() + "\r\n";
    }
    return text;
}
