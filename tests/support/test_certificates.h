#pragma once

#include "support/temp_dir.h"

#include <string>

// Certificates made at test time by the openssl command line: a throw-away CA
// and server certificates it signed, each with its key beside it.
//   server   subjectAltName DNS:localhost, IP:127.0.0.1
//   elsewhere subjectAltName DNS:elsewhere.test only (a wrong host name here)
//   expired  as server, but its validity ended a day before it began
class TestCertificates {
public:
    TestCertificates();

    std::string caFile() const { return dir_.file("ca.pem"); }
    std::string certFile(const std::string& name = "server") const {
        return dir_.file(name + ".pem");
    }
    std::string keyFile(const std::string& name = "server") const {
        return dir_.file(name + ".key");
    }
    std::string caPem() const { return readFile(caFile()); }
    std::string pem(const std::string& name = "server") const { return readFile(certFile(name)); }
    // The SHA-256 fingerprint as the openssl command line prints it.
    std::string fingerprint(const std::string& name = "server") const;

private:
    void sign(const std::string& name, const std::string& altNames, int days = 2);

    TempDir dir_;
};
