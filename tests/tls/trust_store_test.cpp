#include "tls/trust_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace {

using Store = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

Store emptyStore() {
    return Store(X509_STORE_new(), X509_STORE_free);
}

int certificatesIn(X509_STORE* store) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(store));
}

// A throw-away self-signed certificate made by the openssl command line.
std::string makeCertificate(const TempDir& dir, const std::string& name) {
    const std::string key = dir.file(name + ".key");
    const std::string pem = dir.file(name + ".pem");
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                                "-nodes -days 2 -subj /CN=" +
                                name + " -keyout '" + key + "' -out '" + pem + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        return {};
    return readFile(pem);
}

} // namespace

TEST(TrustStore, TrustedCertificatesAccumulateAndLoadIntoAStore) {
    TempDir app;
    const TrustStore trust(app.path());
    Store none = emptyStore();
    trust.addTrustedCertificates(none.get()); // no file yet: nothing, no error
    EXPECT_EQ(certificatesIn(none.get()), 0);

    const std::string first = makeCertificate(app, "first.example");
    const std::string second = makeCertificate(app, "second.example");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    trust.trustCertificate(first);
    trust.trustCertificate(second);

    Store store = emptyStore();
    trust.addTrustedCertificates(store.get());
    EXPECT_EQ(certificatesIn(store.get()), 2);
    EXPECT_EQ(readFile(trust.certificatesFile()), first + second);
}

TEST(TrustStore, ABrokenCertificateFileIsAnErrorNotAnEmptyStore) {
    TempDir app;
    const TrustStore trust(app.path());
    writeFile(trust.certificatesFile(),
              "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
    Store store = emptyStore();
    EXPECT_THROW(trust.addTrustedCertificates(store.get()), Exception);
}

TEST(TrustStore, HostKeysAreAppendedAsLines) {
    TempDir app;
    const TrustStore trust(app.path());
    trust.trustHostKey("[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA");
    trust.trustHostKey("[127.0.0.1]:2223 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB\n");
    EXPECT_EQ(readFile(trust.knownHostsFile()),
              "[127.0.0.1]:2222 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIA\n"
              "[127.0.0.1]:2223 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIB\n");
}

TEST(TrustStore, FingerprintIsSha256InColonSeparatedPairs) {
    EXPECT_EQ(sha256Fingerprint("abc"),
              "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:"
              "61:F2:00:15:AD");
}
