// Passwords in Settings.ini: a copy of the folder's files and a field whose
// plain text is known give no password away; a changed byte is an error, never
// a password; the enciphered form of older versions is read and moved on save.
#include "config/cipher.h"
#include "config/control_values.h"
#include "config/ini_file.h"
#include "config/settings_file.h"
#include "secrets/key_file.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <vector>

namespace {

using testing::HasSubstr;

constexpr const char* server = "ftp.example.com";
constexpr const char* mailHost = "ftp.example.com.mail";
constexpr const char* ftpPassword = "W3b-secret! with more than a server's length";
constexpr const char* mailPassword = "m@il pass";

std::string hexOf(const std::string& text) {
    return encipherToHex(text, credentialKey());
}

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string bytesOfBase64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    bytes.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return bytes;
}

// What XOR-ing keystream into blob at any offset reads back.
bool keystreamRecovers(const std::string& keystream, const std::string& blob,
                       const std::string& secret) {
    const std::size_t length = std::min(keystream.size(), secret.size());
    for (std::size_t at = 0; at + length <= blob.size(); ++at) {
        std::string read(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            read[i] = static_cast<char>(blob[at + i] ^ keystream[i]);
        if (read == secret.substr(0, length))
            return true;
    }
    return false;
}

struct StoredSecrets : testing::Test {
    TempDir dir;
    std::string path = dir.file("Settings.ini");

    static ControlValues filled() {
        ControlValues controls;
        controls.setText("Edit1", server);
        controls.setText("Edit3", "webmaster");
        controls.setText("Edit4", ftpPassword);
        controls.setText("Edit6", mailHost);
        controls.setText("Edit7", "mailer");
        controls.setText("Edit8", mailPassword);
        return controls;
    }

    std::string stored(const std::string& section, const std::string& key) const {
        return TIniFile(path).Document().value(section, key).value_or("");
    }

    // The settings as the window shows them after a load, and what it said.
    UnreadSettings load(ControlValues& controls) const {
        return loadSettings(dir.path(), controls);
    }
};

} // namespace

TEST_F(StoredSecrets, AFieldWhosePlainTextIsKnownGivesNoPasswordAway) {
    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    const std::string keystream = [&] {
        std::string bytes = bytesOfHex(stored("FTP", "Server"));
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ server[i]);
        return bytes;
    }();
    // The attack works on the old form, so not finding it below means something.
    ASSERT_TRUE(keystreamRecovers(keystream, bytesOfHex(hexOf(ftpPassword)), ftpPassword));

    std::vector<std::string> blobs;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string content = readFile(entry.path());
        EXPECT_EQ(content.find(ftpPassword), std::string::npos) << entry.path();
        EXPECT_EQ(content.find(mailPassword), std::string::npos) << entry.path();
        blobs.push_back(content);
    }
    EXPECT_EQ(blobs.size(), 2u); // Settings.ini and the key file
    EXPECT_EQ(stored("FTP", "Pass"), "");
    EXPECT_EQ(stored("SMTP", "Pass"), "");
    for (const char* field : {"FTP.Pass", "SMTP.Pass"}) {
        const std::string sealed = stored("SECRETS", field);
        ASSERT_EQ(sealed.rfind("sealed:", 0), 0u) << sealed;
        blobs.push_back(bytesOfBase64(sealed.substr(7)));
    }
    for (const std::string& blob : blobs) {
        EXPECT_FALSE(keystreamRecovers(keystream, blob, ftpPassword));
        EXPECT_FALSE(keystreamRecovers(keystream, blob, mailPassword));
    }

    ControlValues loaded;
    EXPECT_TRUE(load(loaded).problems.empty());
    EXPECT_EQ(loaded.text("Edit4"), ftpPassword);
    EXPECT_EQ(loaded.text("Edit8"), mailPassword);
}

// Each value is sealed with a nonce of its own, so equal passwords never look
// alike; a save that changed nothing leaves the file as it was.
TEST_F(StoredSecrets, EachValueIsSealedAfresh) {
    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    const std::string first = readFile(path);
    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    EXPECT_EQ(readFile(path), first);

    ControlValues changed = filled();
    changed.setText("Edit4", "another one");
    ASSERT_EQ(saveSettings(dir.path(), changed), std::nullopt);
    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    const std::string sealedFirst = IniDocument::parse(first).value("SECRETS", "FTP.Pass").value();
    EXPECT_NE(stored("SECRETS", "FTP.Pass"), sealedFirst);
    // The same bytes in both fields: nonces and texts differ.
    ControlValues same = filled();
    same.setText("Edit8", ftpPassword);
    ASSERT_EQ(saveSettings(dir.path(), same), std::nullopt);
    EXPECT_NE(stored("SECRETS", "FTP.Pass").substr(7, 16),
              stored("SECRETS", "SMTP.Pass").substr(7, 16));
    ControlValues loaded;
    load(loaded);
    EXPECT_EQ(loaded.text("Edit4"), ftpPassword);
    EXPECT_EQ(loaded.text("Edit8"), ftpPassword);
}

// Whatever was done to the sealed value or its key, the load says so, fills
// in no password, goes on with the other settings, and a save that did not
// touch the password keeps what is stored as it is.
TEST_F(StoredSecrets, APasswordThatCannotBeOpenedIsAClearErrorAndStaysStored) {
    const std::string changed = "its sealed value in Settings.ini was changed, belongs to another "
                                "field, or was sealed under another key than the one in %KEY%";
    struct Case {
        const char* name;
        std::function<void(StoredSecrets&)> arrange;
        std::string said;
        bool bothFields = false;  // the key file: the mail password cannot be opened either
        bool saveRefused = false; // a key that cannot serve seals nothing either
    };
    const std::vector<Case> cases = {
        {"a changed byte",
         [](StoredSecrets& t) {
             std::string sealed = t.stored("SECRETS", "FTP.Pass");
             sealed[30] = sealed[30] == 'A' ? 'B' : 'A';
             TIniFile(t.path).WriteString("SECRETS", "FTP.Pass", sealed);
         },
         changed},
        {"the mail password put in its place",
         [](StoredSecrets& t) {
             TIniFile(t.path).WriteString("SECRETS", "FTP.Pass", t.stored("SECRETS", "SMTP.Pass"));
         },
         changed},
        {"sealed in another folder",
         [](StoredSecrets& t) {
             TempDir other;
             ASSERT_EQ(saveSettings(other.path(), filled()), std::nullopt);
             TIniFile(t.path).WriteString(
                 "SECRETS", "FTP.Pass",
                 TIniFile(other.file("Settings.ini")).ReadString("SECRETS", "FTP.Pass"));
         },
         changed},
        {"a form no version wrote",
         [](StoredSecrets& t) { TIniFile(t.path).WriteString("SECRETS", "FTP.Pass", "vault:1"); },
         "Settings.ini keeps it in a form this version does not know"},
        {"no key file",
         [](StoredSecrets& t) { std::filesystem::remove(t.dir.file(secretKeyFileName)); },
         "its key file %KEY% is missing", true},
        {"a key file readable by others",
         [](StoredSecrets& t) { ::chmod(t.dir.file(secretKeyFileName).c_str(), 0644); },
         "its key file %KEY% can be used by others (mode 0644)", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry.path());
        ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
        c.arrange(*this);
        const std::string before = readFile(path);

        ControlValues loaded;
        const UnreadSettings unread = load(loaded);
        EXPECT_EQ(loaded.text("Edit4"), "");
        EXPECT_EQ(loaded.text("Edit6"), mailHost); // the load went on
        EXPECT_EQ(loaded.text("Edit8"), c.bothFields ? "" : mailPassword);
        ASSERT_EQ(unread.problems.size(), c.bothFields ? 2u : 1u);
        EXPECT_EQ(unread.problems[0].index, 3u);
        std::string said = c.said;
        if (const auto at = said.find("%KEY%"); at != std::string::npos)
            said.replace(at, 5, dir.file(secretKeyFileName));
        EXPECT_THAT(unread.problems[0].text,
                    HasSubstr("The password FTP.Pass cannot be opened: " + said));

        // Saved without the password typed again: it stays as it is.
        loaded.setText("Edit5", "30");
        ASSERT_EQ(saveSettings(dir.path(), loaded, unread), std::nullopt);
        EXPECT_EQ(stored("SECRETS", "FTP.Pass"),
                  IniDocument::parse(before).value("SECRETS", "FTP.Pass"));
        EXPECT_EQ(stored("MONITOR", "Time"), "30");
        if (!c.saveRefused)
            continue;
        // Typed again, it cannot be sealed under that key: the save says why
        // and changes nothing.
        const std::string kept = readFile(path);
        loaded.setText("Edit4", "typed again");
        const auto failure = saveSettings(dir.path(), loaded, unread);
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, "The password FTP.Pass cannot be kept: its key file " +
                                dir.file(secretKeyFileName) +
                                " can be used by others (mode 0644); it must be readable by its "
                                "owner only: chmod 600 " +
                                dir.file(secretKeyFileName));
        EXPECT_EQ(readFile(path), kept);
    }
}

// A Settings.ini of an older version: its enciphered passwords load as they
// always did, and the first save moves them out of that form.
TEST_F(StoredSecrets, TheOldFormLoadsAndTheFirstSaveMovesIt) {
    writeFile(path, "[FTP]\r\nServer=" + hexOf(server) +
                        "\r\nPort=21\r\nUser=" + hexOf("webmaster") +
                        "\r\nPass=" + hexOf(ftpPassword) + "\r\n[SMTP]\r\nHost=" + hexOf(mailHost) +
                        "\r\nUser=" + hexOf("mailer") + "\r\nPass=" + hexOf(mailPassword) + "\r\n");
    ControlValues loaded;
    EXPECT_TRUE(load(loaded).problems.empty());
    EXPECT_EQ(loaded.text("Edit4"), ftpPassword);
    EXPECT_EQ(loaded.text("Edit8"), mailPassword);
    EXPECT_FALSE(pathExists(dir.file(secretKeyFileName))); // a load writes nothing

    ASSERT_EQ(saveSettings(dir.path(), loaded), std::nullopt);
    const std::string text = readFile(path);
    EXPECT_EQ(text.find(hexOf(ftpPassword)), std::string::npos);
    EXPECT_EQ(text.find(hexOf(mailPassword)), std::string::npos);
    EXPECT_EQ(stored("FTP", "Pass"), "");
    EXPECT_EQ(stored("SMTP", "Pass"), "");
    EXPECT_EQ(stored("FTP", "Server"), hexOf(server)); // the other fields keep their form
    EXPECT_EQ(stored("SECRETS", "FTP.Pass").rfind("sealed:", 0), 0u);
    ControlValues again;
    load(again);
    EXPECT_EQ(again.text("Edit4"), ftpPassword);
    EXPECT_EQ(again.text("Edit8"), mailPassword);
}

// An older version run on the folder afterwards reads empty passwords. What
// it saves stands: a password typed there again wins over the moved one, and
// its save of an empty one leaves the moved one as it was.
TEST_F(StoredSecrets, WhatAnOlderVersionSavesAfterwardsStands) {
    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    TIniFile(path).WriteString("SMTP", "Pass", hexOf("typed in the old version"));
    ControlValues loaded;
    load(loaded);
    EXPECT_EQ(loaded.text("Edit4"), ftpPassword);
    EXPECT_EQ(loaded.text("Edit8"), "typed in the old version");
    ASSERT_EQ(saveSettings(dir.path(), loaded), std::nullopt);
    EXPECT_EQ(stored("SMTP", "Pass"), "");
    ControlValues again;
    load(again);
    EXPECT_EQ(again.text("Edit8"), "typed in the old version");
}

// A folder without passwords gets neither a key file nor a [SECRETS] section,
// and a password cleared leaves no value behind.
TEST_F(StoredSecrets, OnlyASetPasswordWritesTheNewForm) {
    ControlValues empty = filled();
    empty.setText("Edit4", "");
    empty.setText("Edit8", "");
    ASSERT_EQ(saveSettings(dir.path(), empty), std::nullopt);
    EXPECT_FALSE(pathExists(dir.file(secretKeyFileName)));
    EXPECT_EQ(readFile(path).find("SECRETS"), std::string::npos);

    ASSERT_EQ(saveSettings(dir.path(), filled()), std::nullopt);
    ASSERT_EQ(saveSettings(dir.path(), empty), std::nullopt);
    EXPECT_EQ(stored("SECRETS", "FTP.Pass"), "");
    EXPECT_EQ(stored("SECRETS", "SMTP.Pass"), "");
    ControlValues loaded = filled();
    load(loaded);
    EXPECT_EQ(loaded.text("Edit4"), "");
    EXPECT_EQ(loaded.text("Edit8"), "");
}
