#pragma once
// Where each password is kept, named by one short text (Settings.ini keeps it
// under [SECRETS]): "sealed:" and the value sealed under the installation's
// key (key_file.h), or "keyring:" and the id of an item in the desktop's
// keyring. A copy of Settings.ini alone opens neither.

#include "secrets/desktop_keyring.h"
#include "secrets/sealed_value.h"

#include <memory>
#include <optional>
#include <set>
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

    // The stored texts of another file (a fleet's defaults, which a site
    // inherits): they open under the key file in folder and are named as kept
    // in fileName. They belong to that file, so they are never dropped and
    // their keyring items never reused for this folder's values.
    void inherit(const std::string& folder, const std::string& fileName,
                 const std::vector<std::string>& stored);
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

    bool inherited(const std::string& stored) const;

    std::string appFolder_;
    std::string fileName_ = "Settings.ini";
    DesktopKeyring keyring_;
    std::shared_ptr<SecretStore> inherited_;
    std::set<std::string> inheritedValues_;
    std::optional<SealKey> key_;
    std::vector<std::string> unusedItems_;
};
