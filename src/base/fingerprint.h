#pragma once
// File fingerprints: the MD5 digest (RFC 1321) of a file's bytes as 32
// upper-case hexadecimal digits, and the comparison of two files by it.

#include "base/exceptions.h"

#include <array>
#include <cstdint>
#include <string>

// The whole MD5 algorithm with streaming input. The digest is computed on a
// copy of the running state, so more bytes may be taken in after a digest.
class TCustomMD5 {
public:
    TCustomMD5() { Reset(); }

    void Reset();
    void Update(const void* bytes, std::uint32_t count);
    // The digest of everything taken in since Reset (A, B, C, D little-endian).
    std::array<std::uint8_t, 16> Digest();
    // Digest as 32 characters of "0123456789ABCDEF".
    std::string DigestText();
    // Takes in the file's whole content, read 8192 bytes at a time. Throws
    // EFOpenError "Cannot open file <path>" when the file cannot be opened and
    // "Cannot read file <path>" when a read fails afterwards; errno holds the
    // cause when it is thrown.
    void AddFile(const std::string& path);

private:
    std::array<std::uint32_t, 4> digest_{};
    std::array<std::uint32_t, 4> state_{};
    std::uint32_t bitCountLow_ = 0;
    std::uint32_t bitCountHigh_ = 0;
    std::array<std::uint8_t, 64> block_{};
    std::uint32_t buffered_ = 0;
    bool stale_ = true;
};

class TMD5 : public TCustomMD5 {};

// The fingerprint of the file at path (32 upper-case hexadecimal digits).
// EFOpenError from AddFile passes through.
std::string fileFingerprint(const std::string& path);

// Whether two files have the same fingerprint. The first file is hashed first;
// when it cannot be opened the second is never read.
bool sameFingerprint(const std::string& first, const std::string& second);
