#include "report/message_id.h"

#include "base/exceptions.h"

#include <openssl/rand.h>

bool isPlainDomain(const std::string& name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.')
        return false;
    char previous = '.';
    for (const char c : name) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '.')
            return false;
        if (c == '.' && previous == '.')
            return false;
        previous = c;
    }
    return true;
}

std::string newMessageId(const std::string& fromAddress, const std::string& hostName) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw Exception("No random bytes for the Message-ID");
    static constexpr char hex[] = "0123456789abcdef";
    std::string id = "<";
    for (const unsigned char byte : bytes) {
        id += hex[byte >> 4];
        id += hex[byte & 0x0F];
    }
    const auto at = fromAddress.rfind('@');
    const std::string fromDomain = at == std::string::npos ? "" : fromAddress.substr(at + 1);
    if (isPlainDomain(fromDomain))
        return id + "@" + fromDomain + ">";
    return id + "@" + (isPlainDomain(hostName) ? hostName : "localhost") + ">";
}
