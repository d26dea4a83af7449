#pragma once
// Where each password is kept, named by one short text (Settings.ini keeps it
// under [SECRETS]): "sealed:" and the value sealed under the installation's
// key (key_file.h), or "keyring:" and the id of an item in the desktop's
// keyring. A copy of Settings.ini alone opens neither.

#include "secrets/desktop_keyring.h"
#include "secrets/sealed_value.h"

#include <optional>
#include <string>
#include <vector>

class SecretStore {
public:
    // appFolder ends in "/"; the key file is made there on the first value sealed.
    explicit SecretStore(std::string appFolder, DesktopKeyring keyring = DesktopKeyring());

    // The text that keeps value for field (a name such as "FTP.Pass"):
    // previous itself when it keeps that value where it is wanted; else in the
    // desktop's keyring when inKeyring and the keyring takes it (reusing the
    // item previous names), else sealed afresh. Throws ESecretError when the
    // value cannot be sealed (the key file cannot be made or cannot serve).
    std::string keep(const std::string& field, const std::string& value,
                     const std::string& previous, bool inKeyring);
    // previous no longer keeps anything.
    void drop(const std::string& previous);
    // Removes the keyring items that keep and drop left unused; called once
    // the file that named them is written. A failure leaves an unused item.
    void forgetDropped();

    // The value stored keeps for field; throws ESecretError with the reason.
    std::string open(const std::string& field, const std::string& stored);

    // Where stored keeps its value, as words after "is kept ...".
    std::string placeOf(const std::string& stored) const;
    // The key file's full path.
    std::string keyFilePath() const;

private:
    const SealKey& sealKey(bool make);
    bool keepsAlready(const std::string& field, const std::string& value,
                      const std::string& previous, bool inKeyring);

    std::string appFolder_;
    DesktopKeyring keyring_;
    std::optional<SealKey> key_;
    std::vector<std::string> unusedItems_;
};
