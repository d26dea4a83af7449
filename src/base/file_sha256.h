#pragma once

#include <string>

// The SHA-256 of the file's bytes as 64 lower-case hexadecimal digits, for
// comparing with a server that fingerprints by SHA-256 only. Throws
// EFOpenError "Cannot open file <path>" or "Cannot read file <path>".
std::string fileSha256(const std::string& path);
