#pragma once
// Credentials kept outside Settings.ini: "[FTP] PassFile=" and
// "[SMTP] PassFile=" name a file whose content is the password, read at the
// start of every run. A service unit hands such files over with systemd's
// LoadCredential=, which puts them in $CREDENTIALS_DIRECTORY: a name without
// a "/" at its start is looked up there when that is set, else beside
// Settings.ini. The file's one trailing line end is not part of the secret.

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

// The secret in the file at path, or the sentence saying why it cannot be
// used: missing, unreadable, a symbolic link (never followed, so a link
// planted in a shared folder cannot hand over another file) or not a file.
struct SecretRead {
    std::string secret;
    std::string problem; // empty when secret holds the file's content
};
SecretRead readSecretFile(const std::string& path);

// Replaces each password control whose PassFile key is set in
// appFolder + "Settings.ini" with its file's content. nullopt, or the first
// problem as a sentence naming the key and the file, or a password of
// loaded (the load that filled the controls) that could not be opened and
// that no file replaces; the controls then stay as they were.
std::optional<std::string> applySecretFiles(const std::string& appFolder,
                                            const std::string& credentialsDirectory,
                                            SettingsControls& controls,
                                            const UnreadSettings& loaded);

// Drops one line end ("\n" or "\r\n") from the end of text.
std::string withoutTrailingLineEnd(std::string text);
