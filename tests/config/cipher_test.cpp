#include "base/exceptions.h"
#include "config/build_settings.h"
#include "config/cipher.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

std::vector<std::uint8_t> keystream(TRC4StreamCipher& cipher, std::size_t count) {
    std::vector<std::uint8_t> zeros(count, 0), out(count, 0);
    cipher.EncipherBytes(zeros.data(), out.data(), count);
    return out;
}

void expectCipherError(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        FAIL() << "no ECipherError \"" << message << "\"";
    } catch (const ECipherError& error) {
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace

struct PublishedVector {
    std::string key;
    std::string plain;
    std::string cipherHex;
};

class Rc4PublishedVector : public testing::TestWithParam<PublishedVector> {};

TEST_P(Rc4PublishedVector, EnciphersToTheKnownAnswerInLowerCaseAndBack) {
    const PublishedVector& v = GetParam();
    EXPECT_EQ(encipherToHex(v.plain, v.key), v.cipherHex);
    EXPECT_EQ(decipherFromHex(v.cipherHex, v.key), v.plain);
    std::string upper = v.cipherHex;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(decipherFromHex(upper, v.key), v.plain);
}

INSTANTIATE_TEST_SUITE_P(
    Published, Rc4PublishedVector,
    testing::Values(PublishedVector{"Key", "Plaintext", "bbf316e8d940af0ad3"},
                    PublishedVector{"Wiki", "pedia", "1021bf0420"},
                    PublishedVector{"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
                    // The cypherpunk posting: key 0123456789abcdef over zero bytes.
                    PublishedVector{fromHex("0123456789abcdef"), std::string(8, '\0'),
                                    "7494c2e7104b0879"},
                    // RFC 6229, 56-bit key, keystream at offset 0.
                    PublishedVector{fromHex("01020304050607"), std::string(16, '\0'),
                                    "293f02d47f37c9b633f2af5285feb46b"}));

TEST(Rc4Cipher, MatchesRfc6229AtLaterOffsetsInOneCall) {
    const std::uint8_t key[] = {1, 2, 3, 4, 5};
    TRC4StreamCipher cipher;
    cipher.SetKey(key, 40, nullptr);
    const std::string stream = toHex(keystream(cipher, 0x110));
    EXPECT_EQ(stream.substr(0, 64),
              "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
    EXPECT_EQ(stream.substr(0xf0 * 2, 64),
              "28cb1132c96ce286421dcaadb8b69eae1cfcf62b03eddb641d77dfcf7f8d8c93");
}

TEST(Rc4Cipher, RestartsIAndJAtEveryCallWhileTheTableMovesOn) {
    const std::string key = "Key";
    TRC4StreamCipher cipher;
    cipher.SetKey(key.data(), 24, nullptr);
    const auto first = keystream(cipher, 9);
    const auto second = keystream(cipher, 9);
    EXPECT_EQ(toHex(first), "eb9f7781b734ca72a7"); // "Key" keystream = bbf3.. XOR "Plaintext"
    EXPECT_NE(first, second);

    // One call over joined input is not two calls over its halves.
    TRC4StreamCipher joined;
    joined.SetKey(key.data(), 24, nullptr);
    const auto whole = keystream(joined, 18);
    EXPECT_NE(toHex(whole).substr(18), toHex(second));

    // Rewind returns to the state right after SetKey.
    cipher.Rewind();
    EXPECT_EQ(keystream(cipher, 9), first);
}

TEST(Rc4Cipher, DecipherIsTheSameTransformationInPlace) {
    const std::string key = "Secret";
    TRC4StreamCipher cipher;
    cipher.SetKey(key.data(), 48, nullptr);
    std::string text = "Attack at dawn";
    cipher.EncipherBytes(text.data(), text.data(), text.size());
    EXPECT_EQ(text, fromHex("45a01f645fc35b383552544b9bf5"));
    cipher.Rewind();
    cipher.DecipherBytes(text.data(), text.data(), text.size());
    EXPECT_EQ(text, "Attack at dawn");
}

TEST(Rc4Cipher, ChecksTheKeySize) {
    const std::string key(300, 'k');
    TRC4StreamCipher cipher;
    for (int bits : {0, -8, 10, 2056, 4})
        expectCipherError([&] { cipher.SetKey(key.data(), bits, nullptr); }, "Invalid key size");
    EXPECT_FALSE(cipher.Initialized());

    for (int bits : {8, 12, 2048}) {
        cipher.SetKey(key.data(), bits, nullptr);
        EXPECT_TRUE(cipher.Initialized()) << bits;
    }

    // 12 bits use the first whole byte only.
    TRC4StreamCipher twelve, eight;
    const std::string keys = "Kx";
    twelve.SetKey(keys.data(), 12, nullptr);
    eight.SetKey(keys.data(), 8, nullptr);
    EXPECT_EQ(keystream(twelve, 16), keystream(eight, 16));
}

TEST(Rc4Cipher, RefusesToWorkWithoutAKeyAndWipesItsTables) {
    TRC4StreamCipher cipher;
    std::uint8_t byte = 0;
    expectCipherError([&] { cipher.EncipherBytes(&byte, &byte, 1); }, "Cipher not initialized");
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(cipher.State()[i], 0xFF);

    const std::string key = "Wiki";
    cipher.SetKey(key.data(), 32, nullptr);
    EXPECT_NE(cipher.State()[0], 0xFF);
    cipher.Wipe();
    EXPECT_FALSE(cipher.Initialized());
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(cipher.State()[i], 0xFF);
        ASSERT_EQ(cipher.SavedState()[i], 0xFF);
    }
    expectCipherError([&] { cipher.DecipherBytes(&byte, &byte, 1); }, "Cipher not initialized");

    // A count of 0 is fine once keyed.
    cipher.SetKey(key.data(), 32, nullptr);
    cipher.EncipherBytes(nullptr, nullptr, 0);
}

TEST(CipherClass, AnswersItsQueriesThroughTheObjectsClass) {
    EXPECT_EQ(TCipherComponent::QueryId(), -1);
    EXPECT_EQ(TCipherComponent::QueryAlgorithm(), "");
    EXPECT_EQ(TCipherComponent::QueryMaxKeySize(), -1);
    EXPECT_FALSE(TCipherComponent::SelfCheck());
    EXPECT_TRUE(TRC4StreamCipher::SelfCheck());

    std::unique_ptr<TCipherComponent> cipher = std::make_unique<TRC4StreamCipher>();
    EXPECT_EQ(cipher->Id(), 19);
    EXPECT_EQ(cipher->Algorithm(), "RC4");
    EXPECT_EQ(cipher->MaxKeySize(), 2048);

    // The base class accepts no key size at all, since its maximum is -1.
    TCipherComponent base;
    expectCipherError([&] { base.SetKey("k", 8, nullptr); }, "Invalid key size");
}

TEST(CipherText, IsBase64OfTheEncipheredBytesAndDecodesWholeGroups) {
    const std::string key = "Key";
    TRC4StreamCipher cipher;
    cipher.SetKey(key.data(), 24, nullptr);
    EXPECT_EQ(cipher.EncipherText("Plaintext"), "u/MW6NlArwrT");
    cipher.Rewind();
    EXPECT_EQ(cipher.DecipherText("u/MW6NlArwrT"), "Plaintext");

    TRC4StreamCipher wiki;
    wiki.SetKey("Wiki", 32, nullptr);
    EXPECT_EQ(wiki.EncipherText("pedia"), "ECG/BCA="); // one "=" of padding
    wiki.Rewind();
    EXPECT_EQ(wiki.DecipherText("ECG/BCA=xy"), "pedia"); // a short tail is ignored
    wiki.Rewind();
    EXPECT_EQ(wiki.DecipherText("ECG"), "");
    wiki.Rewind();
    // Decoding stops at a group with a character outside the alphabet.
    EXPECT_EQ(wiki.DecipherText("ECG/BC*=").size(), 3u);
}

TEST(HexCredentials, IgnoreAnOddLastCharacter) {
    EXPECT_EQ(decipherFromHex("bbf316e8d940af0ad3f", "Key"), "Plaintext");
    EXPECT_EQ(decipherFromHex("bbf316e8d940af0ad3z", "Key"), "Plaintext");
    EXPECT_EQ(decipherFromHex("b", "Key"), "");
    EXPECT_EQ(decipherFromHex("", "Key"), "");
    EXPECT_EQ(encipherToHex("", "Key"), "");
}

struct BadHex {
    std::string hex;
    std::string shown; // the piece as the error shows it
};

class HexCredentialsBadDigit : public testing::TestWithParam<BadHex> {};

TEST_P(HexCredentialsBadDigit, RaisesTheIntegerConversionError) {
    try {
        decipherFromHex(GetParam().hex, "Key");
        FAIL() << "accepted " << GetParam().hex;
    } catch (const EConvertError& error) {
        EXPECT_EQ(error.message(), "'" + GetParam().shown + "' is not a valid integer value");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, HexCredentialsBadDigit,
                         testing::Values(BadHex{"ftp.example.com", "$ft"}, BadHex{"bbf3g6", "$g6"},
                                         BadHex{"bb f3", "$ f"}, BadHex{"bb-1", "$-1"},
                                         BadHex{"x1", "$x1"}, BadHex{"+1", "$+1"}));

TEST(HexCredentials, RejectANulByteAmongTheDigits) {
    EXPECT_THROW(decipherFromHex(std::string("a\0", 2), "Key"), EConvertError);
}

TEST(HexCredentials, NeedAKeyOfOneTo256Characters) {
    expectCipherError([] { encipherToHex("x", ""); }, "Invalid key size");
    expectCipherError([] { decipherFromHex("00", std::string(257, 'k')); }, "Invalid key size");
    const std::string longest(256, 'k');
    EXPECT_EQ(decipherFromHex(encipherToHex("secret", longest), longest), "secret");
}

TEST(CredentialKey, IsTheBuildLettersFollowedByTheTwoNumbers) {
    const std::string key = credentialKey();
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.rfind(bq::build::credentialLetters, 0), 0u);
    EXPECT_EQ(key.substr(19), std::to_string(bq::build::credentialNumber1) +
                                  std::to_string(bq::build::credentialNumber2));
    // Any binary value survives the round trip under it.
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    const std::string hex = encipherToHex(all, key);
    EXPECT_EQ(hex.size(), 512u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(decipherFromHex(hex, key), all);
}
