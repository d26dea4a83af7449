// A sealed value opens only as it was sealed: under its key, for its field,
// every byte as written; and no two seals of one value look alike.
#include "secrets/sealed_value.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

SealKey keyOf(unsigned char fill) {
    SealKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<unsigned char>(fill + i);
    return key;
}

} // namespace

TEST(SealedValue, OpensAsSealedWhateverTheBytes) {
    const SealKey key = keyOf(1);
    for (const std::string& plain : {std::string(), std::string("W3b-secret!"),
                                     std::string("\0\xff\r\n=;", 6), std::string(1023, 'p')}) {
        const std::string sealed = sealValue(key, "FTP.Pass", plain);
        EXPECT_EQ(openSealedValue(key, "FTP.Pass", sealed), plain);
        EXPECT_EQ(sealed.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789+/="),
                  std::string::npos);
    }
}

TEST(SealedValue, EachSealTakesAFreshNonce) {
    const SealKey key = keyOf(1);
    std::set<std::string> seals;
    std::set<std::string> nonces;
    for (int i = 0; i < 50; ++i) {
        const std::string sealed = sealValue(key, "FTP.Pass", "same password");
        seals.insert(sealed);
        nonces.insert(sealed.substr(0, 16)); // the first 12 bytes
    }
    EXPECT_EQ(seals.size(), 50u);
    EXPECT_EQ(nonces.size(), 50u);
}

TEST(SealedValue, AnythingButTheSealedTextUnderItsKeyAndFieldDoesNotOpen) {
    const SealKey key = keyOf(1);
    const std::string sealed = sealValue(key, "FTP.Pass", "W3b-secret!");
    const auto flipped = [&](std::size_t at) {
        std::string changed = sealed;
        changed[at] = changed[at] == 'A' ? 'B' : 'A';
        return changed;
    };
    struct Case {
        const char* name;
        SealKey key;
        std::string field;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"another key", keyOf(2), "FTP.Pass", sealed},
        {"another field", key, "SMTP.Pass", sealed},
        {"a changed nonce", key, "FTP.Pass", flipped(2)},
        {"a changed byte of the value", key, "FTP.Pass", flipped(20)},
        {"a changed tag", key, "FTP.Pass", flipped(sealed.size() - 6)},
        {"cut short", key, "FTP.Pass", sealed.substr(0, sealed.size() - 4)},
        {"shorter than a nonce and a tag", key, "FTP.Pass", "AAAA"},
        {"empty", key, "FTP.Pass", ""},
        {"not Base64", key, "FTP.Pass", "!" + sealed.substr(1)},
        {"a blank inside", key, "FTP.Pass", sealed.substr(0, 8) + " " + sealed.substr(9)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(openSealedValue(c.key, c.field, c.text), std::nullopt) << c.name;
}
