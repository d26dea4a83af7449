// Feeds arbitrary bytes to decipherFromHex: the first byte picks the key length,
// the rest is split into key and hexadecimal text. A text that deciphers must
// encipher back to its digits in lower case; anything else must be a clean
// EConvertError or ECipherError.

#include "base/exceptions.h"
#include "config/cipher.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t keyLength = std::min<std::size_t>(data[0], size - 1);
    const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
    const std::string hex(reinterpret_cast<const char*>(data + 1 + keyLength),
                          size - 1 - keyLength);
    try {
        const std::string plain = decipherFromHex(hex, key);
        if (plain.size() != hex.size() / 2)
            std::abort();
        std::string digits = hex.substr(0, plain.size() * 2);
        for (char& c : digits)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (encipherToHex(plain, key) != digits)
            std::abort();
    } catch (const EConvertError&) {
    } catch (const ECipherError&) {
        if (!key.empty())
            std::abort(); // 1 to 255 characters is always a valid key here
    }
    return 0;
}
