#pragma once
// MailToken.dat: who signed in, when the sign-in was last renewed, and the
// refresh token sealed under the installation's key as the passwords are
// (secrets/sealed_value.h). Mode 0600, written by one atomic replace, never
// through a symbolic link; the access token is never written.

#include <cstdint>
#include <string>
#include <variant>

struct StoredSignIn {
    std::string refreshToken;
    std::string address;
    std::int64_t renewedAt = 0;
    std::int64_t refreshExpiresAt = 0;
};

struct TokenFileProblem {
    std::string reason; // a sentence naming the file
    bool missing = false;
};

// Reads the file at path; the key is appFolder's Secrets.key.
std::variant<StoredSignIn, TokenFileProblem> readTokenFile(const std::string& path,
                                                           const std::string& appFolder);
// "" or a sentence saying why the file was not written (it is then as it was).
std::string writeTokenFile(const std::string& path, const std::string& appFolder,
                           const StoredSignIn& signIn);
// Removes the file (a missing one is fine); "" or the reason. Only a regular
// file is removed.
std::string removeTokenFile(const std::string& path);
