#include "secrets/secret_store.h"

#include "secrets/key_file.h"
#include "secrets/secret_error.h"

#include <openssl/rand.h>
#include <utility>

namespace {

const std::string sealedMark = "sealed:";
const std::string keyringMark = "keyring:";

std::optional<std::string> keyringIdOf(const std::string& stored) {
    if (!stored.starts_with(keyringMark) || stored.size() == keyringMark.size())
        return std::nullopt;
    return stored.substr(keyringMark.size());
}

std::string newItemId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw ESecretError("the system's random source failed");
    static const char digits[] = "0123456789abcdef";
    std::string id;
    for (unsigned char byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

} // namespace

SecretStore::SecretStore(std::string appFolder, DesktopKeyring keyring)
    : appFolder_(std::move(appFolder)), keyring_(keyring) {}

void SecretStore::inherit(const std::string& folder, const std::string& fileName,
                          const std::vector<std::string>& stored) {
    inherited_ = std::make_shared<SecretStore>(folder, keyring_);
    inherited_->fileName_ = fileName;
    for (const std::string& value : stored)
        if (!value.empty())
            inheritedValues_.insert(value);
}

bool SecretStore::inherited(const std::string& stored) const {
    return inherited_ && inheritedValues_.count(stored) != 0;
}

std::string SecretStore::keyFilePath() const {
    return appFolder_ + secretKeyFileName;
}

const SealKey& SecretStore::sealKey(bool make) {
    if (!key_) {
        const std::string path = keyFilePath();
        const KeyFileRead read = make ? readOrMakeKeyFile(path) : readKeyFile(path);
        if (read.missing && !read.key && read.problem.empty())
            throw ESecretError("its key file " + path + " is missing");
        if (!read.key)
            throw ESecretError("its key file " + path + " " + read.problem);
        key_ = read.key;
    }
    return *key_;
}

bool SecretStore::keepsAlready(const std::string& field, const std::string& value,
                               const std::string& previous, bool inKeyring) {
    const bool sealed = previous.starts_with(sealedMark);
    const bool whereWanted = sealed ? !inKeyring || !keyring_.unavailableReason().empty()
                                    : inKeyring && keyringIdOf(previous).has_value();
    if (!whereWanted)
        return false;
    try {
        return open(field, previous) == value;
    } catch (const ESecretError&) {
        return false;
    }
}

std::string SecretStore::keep(const std::string& field, const std::string& value,
                              const std::string& previous, bool inKeyring) {
    // An unchanged value keeps its text, so a save that changed nothing
    // leaves the file as it was; every new value is sealed afresh.
    if (keepsAlready(field, value, previous, inKeyring))
        return previous;
    const std::optional<std::string> previousItem =
        inherited(previous) ? std::nullopt : keyringIdOf(previous);
    if (inKeyring && keyring_.unavailableReason().empty()) {
        const std::string id = previousItem ? *previousItem : newItemId();
        try {
            keyring_.store(id, "Brindlequill " + field + " (" + appFolder_ + ")", value);
            return keyringMark + id;
        } catch (const ESecretError&) {
            // No keyring answering: the value is sealed instead, as without one.
        }
    }
    std::string sealed = sealedMark + sealValue(sealKey(true), field, value);
    drop(previous);
    return sealed;
}

void SecretStore::drop(const std::string& previous) {
    if (inherited(previous))
        return;
    if (const auto id = keyringIdOf(previous))
        unusedItems_.push_back(*id);
}

void SecretStore::forgetDropped() {
    for (const std::string& id : unusedItems_) {
        try {
            keyring_.remove(id);
        } catch (const ESecretError&) {
            // An item left over takes no password away from anyone.
        }
    }
    unusedItems_.clear();
}

std::string SecretStore::open(const std::string& field, const std::string& stored) {
    if (inherited(stored))
        return inherited_->open(field, stored);
    if (stored.starts_with(sealedMark)) {
        const SealKey& key = sealKey(false);
        if (auto value =
                openSealedValue(key, field, std::string_view(stored).substr(sealedMark.size())))
            return std::move(*value);
        throw ESecretError("its sealed value in " + fileName_ +
                           " was changed, belongs to another "
                           "field, or was sealed under another key than the one in " +
                           keyFilePath());
    }
    if (const auto id = keyringIdOf(stored)) {
        if (const std::string reason = keyring_.unavailableReason(); !reason.empty())
            throw ESecretError("it is kept in the desktop's keyring, but " + reason);
        if (auto value = keyring_.lookup(*id))
            return std::move(*value);
        throw ESecretError("the desktop's keyring no longer holds it");
    }
    throw ESecretError(fileName_ + " keeps it in a form this version does not know");
}

std::string SecretStore::placeOf(const std::string& stored) const {
    if (inherited(stored))
        return inherited_->placeOf(stored);
    if (stored.starts_with(sealedMark))
        return "sealed in " + fileName_ + " under the key in " + keyFilePath();
    if (keyringIdOf(stored))
        return "in the desktop's keyring (Secret Service)";
    return "in a form this version does not know";
}
