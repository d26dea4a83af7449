#pragma once
// The small cipher family of the stored credentials (the server, the user
// names and the mail host, and the passwords older versions kept; passwords
// are now sealed, see config/stored_secrets.h): a general component with the
// key-size check and the Base64 text helpers, and RC4.

#include "base/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TCipherComponent {
public:
    // A new object is not initialised (its tables, if any, are wiped).
    TCipherComponent() = default;
    virtual ~TCipherComponent() = default;
    TCipherComponent(const TCipherComponent&) = delete;
    TCipherComponent& operator=(const TCipherComponent&) = delete;

    // Class-level answers; they need no object.
    static int QueryId() { return -1; }
    static std::string QueryAlgorithm() { return {}; }
    static int QueryMaxKeySize() { return -1; }
    static bool SelfCheck() { return false; }

    // The same answers through the object's class.
    virtual int Id() const { return QueryId(); }
    virtual std::string Algorithm() const { return QueryAlgorithm(); }
    virtual int MaxKeySize() const { return QueryMaxKeySize(); }

    bool Initialized() const { return initialized_; }

    // Checks the size (more than 0 bits, a multiple of 4, at most MaxKeySize),
    // else throws ECipherError "Invalid key size". The initial vector may be null.
    virtual void SetKey(const void* key, int sizeInBits, const void* initialVector);
    virtual void Wipe();
    virtual void Rewind() {}
    // Input and output may be the same buffer.
    virtual void EncipherBytes(const void* input, void* output, std::size_t count);
    virtual void DecipherBytes(const void* input, void* output, std::size_t count);

    // The text's bytes enciphered, in standard Base64 with "=" padding.
    std::string EncipherText(const std::string& text);
    // Base64 decoded in whole groups of four (a shorter tail is ignored), then
    // deciphered. Decoding stops at the first group holding a character outside
    // the Base64 alphabet or at a group ending in padding.
    std::string DecipherText(const std::string& text);

protected:
    bool initialized_ = false;
};

class TRC4StreamCipher : public TCipherComponent {
public:
    TRC4StreamCipher();
    ~TRC4StreamCipher() override;

    static int QueryId() { return 19; }
    static std::string QueryAlgorithm() { return "RC4"; }
    static int QueryMaxKeySize() { return 2048; }
    // Known answer from RFC 6229 (40-bit key 0x0102030405, five zero bytes).
    static bool SelfCheck();

    int Id() const override { return QueryId(); }
    std::string Algorithm() const override { return QueryAlgorithm(); }
    int MaxKeySize() const override { return QueryMaxKeySize(); }

    // The RC4 key schedule over the first sizeInBits / 8 key bytes. A size that
    // passes the base check but leaves no whole byte (4 bits) is refused with
    // "Invalid key size" too. The initial vector is not used.
    void SetKey(const void* key, int sizeInBits, const void* initialVector) override;
    void Wipe() override;
    void Rewind() override;
    // RC4 with i and j starting at 0 on every call while the state table keeps
    // its changes: only the first call after SetKey or Rewind gives standard RC4.
    void EncipherBytes(const void* input, void* output, std::size_t count) override;
    void DecipherBytes(const void* input, void* output, std::size_t count) override;

    // The working and saved tables, for inspection.
    const std::uint8_t* State() const { return state_; }
    const std::uint8_t* SavedState() const { return saved_; }

private:
    void fillTables(std::uint8_t value);
    void transform(const void* input, void* output, std::size_t count);

    std::uint8_t state_[256];
    std::uint8_t saved_[256];
};

// RC4 of the plain text's bytes under the key's bytes, as lower-case hexadecimal.
std::string encipherToHex(const std::string& plain, const std::string& key);

// The reverse of encipherToHex. Pairs of digits (either case) are read; a last
// odd character is ignored. A pair that is not two hexadecimal digits throws
// EConvertError "'$<pair>' is not a valid integer value".
std::string decipherFromHex(const std::string& hex, const std::string& key);

// The key of the stored credentials, built anew at each call from the build's
// letters and the decimal forms of its two numbers.
std::string credentialKey();
