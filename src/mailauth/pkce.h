#pragma once
// Proof Key for Code Exchange (RFC 7636) with S256, and the random texts a
// sign-in needs (the verifier, the state that ties a redirect to its request).

#include <string>

// A random text of URL-safe characters from length random bytes (Base64url,
// no padding). Throws std::runtime_error when the system's random source fails.
std::string randomUrlText(int bytes);
// A verifier of 43 characters (32 random bytes).
std::string makeCodeVerifier();
// BASE64URL(SHA-256(verifier)), no padding.
std::string codeChallengeS256(const std::string& verifier);
// Base64url without padding, and its decoding ("" when text is not Base64url).
std::string base64UrlEncode(const std::string& bytes);
std::string base64UrlDecode(const std::string& text);
