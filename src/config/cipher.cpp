#include "config/cipher.h"

#include "base/base64.h"
#include "base/exceptions.h"
#include "base/int_conversion.h"
#include "config/build_settings.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr char base64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const unsigned group =
            (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
        out += base64Alphabet[(group >> 18) & 63];
        out += base64Alphabet[(group >> 12) & 63];
        out += left > 1 ? base64Alphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? base64Alphabet[group & 63] : '=';
    }
    return out;
}

std::vector<std::uint8_t> base64Decode(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
        int v[4] = {0, 0, 0, 0};
        int padding = 0;
        bool valid = true;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && k >= 2) {
                v[k] = 0;
                ++padding;
            } else if (padding > 0 || (v[k] = base64DigitValue(c)) < 0) {
                valid = false; // a digit after padding, or outside the alphabet
            }
        }
        if (!valid)
            break;
        const unsigned group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(group));
        if (padding > 0)
            break; // padding ends the data
    }
    return out;
}

} // namespace

void TCipherComponent::SetKey(const void*, int sizeInBits, const void*) {
    if (initialized_)
        Wipe();
    if (sizeInBits <= 0 || sizeInBits % 4 != 0 || sizeInBits > MaxKeySize())
        throw ECipherError("Invalid key size");
    initialized_ = true;
}

void TCipherComponent::Wipe() {
    initialized_ = false;
}

void TCipherComponent::EncipherBytes(const void*, void*, std::size_t) {}

void TCipherComponent::DecipherBytes(const void*, void*, std::size_t) {}

std::string TCipherComponent::EncipherText(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EncipherBytes(bytes.data(), bytes.data(), bytes.size());
    return base64Encode(bytes);
}

std::string TCipherComponent::DecipherText(const std::string& text) {
    std::vector<std::uint8_t> bytes = base64Decode(text);
    DecipherBytes(bytes.data(), bytes.data(), bytes.size());
    return std::string(bytes.begin(), bytes.end());
}

TRC4StreamCipher::TRC4StreamCipher() {
    fillTables(0xFF);
}

TRC4StreamCipher::~TRC4StreamCipher() {
    // Leave no key-derived bytes in released memory.
    if (initialized_)
        TRC4StreamCipher::Wipe();
}

void TRC4StreamCipher::fillTables(std::uint8_t value) {
    // Through volatile, so the wipe before release is not optimised away.
    volatile std::uint8_t* state = state_;
    volatile std::uint8_t* saved = saved_;
    for (int i = 0; i < 256; ++i) {
        state[i] = value;
        saved[i] = value;
    }
}

bool TRC4StreamCipher::SelfCheck() {
    static const std::uint8_t key[5] = {0x01, 0x02, 0x03, 0x04, 0x05};
    static const std::uint8_t plain[5] = {0, 0, 0, 0, 0};
    static const std::uint8_t expected[5] = {0xb2, 0x39, 0x63, 0x05, 0xf0};
    try {
        TRC4StreamCipher cipher;
        cipher.SetKey(key, 40, nullptr);
        std::uint8_t enciphered[5];
        cipher.EncipherBytes(plain, enciphered, 5);
        const bool encipherOk = std::memcmp(enciphered, expected, 5) == 0;
        cipher.Rewind();
        std::uint8_t deciphered[5];
        cipher.DecipherBytes(enciphered, deciphered, 5);
        const bool decipherOk = std::memcmp(deciphered, plain, 5) == 0;
        cipher.Wipe();
        return encipherOk && decipherOk;
    } catch (const Exception&) {
        return false;
    }
}

void TRC4StreamCipher::SetKey(const void* key, int sizeInBits, const void* initialVector) {
    if (initialized_)
        Wipe();
    TCipherComponent::SetKey(key, sizeInBits, initialVector);
    const std::size_t keyBytes = static_cast<std::size_t>(sizeInBits) / 8;
    if (keyBytes == 0) {
        Wipe();
        throw ECipherError("Invalid key size");
    }
    const auto* k = static_cast<const std::uint8_t*>(key);
    for (int i = 0; i < 256; ++i)
        state_[i] = static_cast<std::uint8_t>(i);
    unsigned j = 0;
    for (unsigned i = 0; i < 256; ++i) {
        j = (j + state_[i] + k[i % keyBytes]) & 0xFF;
        std::swap(state_[i], state_[j]);
    }
    std::memcpy(saved_, state_, sizeof state_);
}

void TRC4StreamCipher::Wipe() {
    fillTables(0xFF);
    TCipherComponent::Wipe();
}

void TRC4StreamCipher::Rewind() {
    std::memcpy(state_, saved_, sizeof state_);
}

void TRC4StreamCipher::transform(const void* input, void* output, std::size_t count) {
    if (!initialized_)
        throw ECipherError("Cipher not initialized");
    const auto* in = static_cast<const std::uint8_t*>(input);
    auto* out = static_cast<std::uint8_t*>(output);
    unsigned i = 0;
    unsigned j = 0;
    for (std::size_t n = 0; n < count; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + state_[i]) & 0xFF;
        std::swap(state_[i], state_[j]);
        out[n] = in[n] ^ state_[(state_[i] + state_[j]) & 0xFF];
    }
}

void TRC4StreamCipher::EncipherBytes(const void* input, void* output, std::size_t count) {
    transform(input, output, count);
}

void TRC4StreamCipher::DecipherBytes(const void* input, void* output, std::size_t count) {
    transform(input, output, count);
}

std::string encipherToHex(const std::string& plain, const std::string& key) {
    TRC4StreamCipher cipher;
    cipher.SetKey(key.data(), static_cast<int>(std::min<std::size_t>(key.size(), 1u << 20) * 8),
                  nullptr);
    std::string bytes(plain.size(), '\0');
    cipher.EncipherBytes(plain.data(), bytes.data(), plain.size());
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0x0F];
    }
    return hex;
}

std::string decipherFromHex(const std::string& hex, const std::string& key) {
    TRC4StreamCipher cipher;
    cipher.SetKey(key.data(), static_cast<int>(std::min<std::size_t>(key.size(), 1u << 20) * 8),
                  nullptr);
    const std::size_t count = hex.size() / 2;
    std::string bytes(count, '\0');
    std::string digits = "$..";
    for (std::size_t i = 0; i < count; ++i) {
        digits[1] = hex[2 * i];
        digits[2] = hex[2 * i + 1];
        bytes[i] = static_cast<char>(strToInt(digits));
    }
    cipher.DecipherBytes(bytes.data(), bytes.data(), count);
    return bytes;
}

std::string credentialKey() {
    return std::string(bq::build::credentialLetters) +
           std::to_string(bq::build::credentialNumber1) +
           std::to_string(bq::build::credentialNumber2);
}
