#pragma once
// The passwords of Settings.ini ([FTP] Pass, which is also the SFTP key's
// passphrase, and [SMTP] Pass). Older versions kept them enciphered beside
// the other fields under one keystream, which anyone who knows one field's
// plain text (the server's name) can undo. Now their own keys stay empty and
// [SECRETS] names where each is kept (secrets/secret_store.h): sealed under
// the key file beside Settings.ini, or in the desktop's keyring when
// [SECRETS] Keyring=Yes and the session has one. The old form is still read,
// and the next save moves it.

#include "config/ini_file.h"

#include <string>
#include <vector>

class SecretStore;
struct SettingsRow;

inline constexpr const char* secretsSection = "SECRETS";
// "Yes": keep the passwords in the desktop's keyring when it answers.
inline constexpr const char* keyringKey = "Keyring";

// "FTP.Pass": the row's key under [SECRETS], and what its sealed value is bound to.
std::string secretName(const SettingsRow& row);

// The row's password: the old enciphered form when the row's own key holds
// one (only older versions write it, so it is the latest), else the value
// [SECRETS] names, else empty. Throws EConvertError for an old form that is
// not hexadecimal, ESecretError when the new one cannot be opened.
std::string readSecret(const IniDocument& document, const SettingsRow& row, SecretStore& store);

// Keeps value the new way: the row's own key emptied, [SECRETS] naming where
// value is kept (added only for a value). Throws ESecretError.
void writeSecret(IniDocument& document, const SettingsRow& row, const std::string& value,
                 SecretStore& store);

// For each password, one sentence saying where it is kept, never its value.
std::vector<std::string> secretPlaces(const std::string& appFolder);
