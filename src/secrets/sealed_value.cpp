#include "secrets/sealed_value.h"

#include "base/base64.h"
#include "secrets/secret_error.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

constexpr int nonceSize = 12;
constexpr int tagSize = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
    return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

const unsigned char* bytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

std::string sealValue(const SealKey& key, std::string_view field, std::string_view plain) {
    std::string sealed(nonceSize + plain.size() + tagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    if (RAND_bytes(out, nonceSize) != 1)
        throw ESecretError("the system's random source failed");
    const CipherContext context = newContext();
    int length = 0;
    const bool sealedWhole =
        context &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), out) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(field),
                          static_cast<int>(field.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), out + nonceSize, &length, bytesOf(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), out + nonceSize + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize,
                            out + nonceSize + plain.size()) == 1;
    if (!sealedWhole)
        throw ESecretError("the cipher (AES-256-GCM) failed");
    return base64Encode(sealed);
}

std::optional<std::string> openSealedValue(const SealKey& key, std::string_view field,
                                           std::string_view sealed) {
    const std::optional<std::string> bytes = base64Decode(sealed);
    if (!bytes || bytes->size() < nonceSize + tagSize)
        return std::nullopt;
    const auto* in = bytesOf(*bytes);
    const std::size_t size = bytes->size() - nonceSize - tagSize;
    std::string plain(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    // The tag is handed over as the cipher's API has it: not const.
    unsigned char tag[tagSize];
    std::copy(in + nonceSize + size, in + nonceSize + size + tagSize, tag);
    const CipherContext context = newContext();
    int length = 0;
    const bool opened =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), in) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(field),
                          static_cast<int>(field.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), out, &length, in + nonceSize, static_cast<int>(size)) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
    if (!opened)
        return std::nullopt;
    return plain;
}
