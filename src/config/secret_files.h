#pragma once
// Credentials kept outside Settings.ini: "[FTP] PassFile=" and
// "[SMTP] PassFile=" name a file whose content is the password, read at the
// start of every run. A service unit hands such files over with systemd's
// LoadCredential=, which puts them in $CREDENTIALS_DIRECTORY: a name without
// a "/" at its start is looked up there when that is set, else beside
// Settings.ini. The file's one trailing line end is not part of the secret.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class SettingsControls;
struct UnreadSettings;

// One setting that may name a secret file, and the control it fills.
struct SecretFileKey {
    const char* section;
    const char* key;
    const char* control; // the password control the file's content replaces
};

// [FTP] PassFile fills Edit4, [SMTP] PassFile fills Edit8.
extern const std::vector<SecretFileKey> secretFileKeys;

// Where name is read from: name itself when it starts with "/", else inside
// credentialsDirectory when that is not empty, else inside appFolder.
std::string secretFilePath(const std::string& name, const std::string& appFolder,
                           const std::string& credentialsDirectory);

// The most bytes a secret may have, its trailing line end included. Far
// above any password or token, and below what a server's command line and
// libcurl's own command buffer (64 KiB) take, so a larger file is a mistake
// (a key, a log) said at once rather than a log-in that fails for "Out of
// memory". Reading stops just past it.
inline constexpr std::size_t maxSecretBytes = 16 * 1024;

// The secret in the file at path, or the sentence saying why it cannot be
// used: missing, unreadable, a symbolic link (never followed, so a link
// planted in a shared folder cannot hand over another file), not a file,
// larger than maxSecretBytes, or holding a NUL byte (where a password would
// be cut short on its way to the server).
struct SecretRead {
    std::string secret;
    std::string problem; // empty when secret holds the file's content
};
SecretRead readSecretFile(const std::string& path);

// The secret read from fd to its end, as readSecretFile takes a file's
// content: at most maxSecretBytes and no NUL byte, less one trailing line end.
SecretRead readSecretFrom(int fd);

// Replaces each password control whose PassFile key is set in
// appFolder + "Settings.ini" with its file's content. nullopt, or the first
// problem as a sentence naming the key and the file, or a password of
// loaded (the load that filled the controls) that could not be opened and
// that no file replaces; the controls then stay as they were.
std::optional<std::string> applySecretFiles(const std::string& appFolder,
                                            const std::string& credentialsDirectory,
                                            SettingsControls& controls,
                                            const UnreadSettings& loaded);

// For a run that goes on to tell of a file that cannot serve: every file
// that serves fills its control, and each one that cannot is named, in the
// order of secretFileKeys. Empty when all serve.
struct SecretFileProblem {
    const SecretFileKey* key; // an entry of secretFileKeys; nullptr: Settings.ini unreadable
    std::string text;         // the sentence, as applySecretFiles gives it
};
std::vector<SecretFileProblem> applyServingSecretFiles(const std::string& appFolder,
                                                       const std::string& credentialsDirectory,
                                                       SettingsControls& controls,
                                                       const UnreadSettings& loaded);

// Drops one line end ("\n" or "\r\n") from the end of text.
std::string withoutTrailingLineEnd(std::string text);
