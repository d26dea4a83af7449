#include "support/test_certificates.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("Failed: " + command);
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

const char* const kNewKey = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";

} // namespace

TestCertificates::TestCertificates() {
    run(std::string("openssl req -x509") + kNewKey + " -days 2 -subj /CN=Brindlequill-Test-CA" +
        " -keyout " + quoted(dir_.file("ca.key")) + " -out " + quoted(caFile()));
    sign("server", "DNS:localhost,IP:127.0.0.1");
    sign("elsewhere", "DNS:elsewhere.test");
    sign("expired", "DNS:localhost,IP:127.0.0.1", -1);
}

void TestCertificates::sign(const std::string& name, const std::string& altNames, int days) {
    const std::string request = dir_.file(name + ".csr");
    const std::string extensions = dir_.file(name + ".ext");
    writeFile(extensions, "subjectAltName=" + altNames + "\n");
    run(std::string("openssl req") + kNewKey + " -subj /CN=" + name + " -keyout " +
        quoted(keyFile(name)) + " -out " + quoted(request));
    run("openssl x509 -req -days " + std::to_string(days) + " -in " + quoted(request) + " -CA " +
        quoted(caFile()) + " -CAkey " + quoted(dir_.file("ca.key")) + " -CAcreateserial -extfile " +
        quoted(extensions) + " -out " + quoted(certFile(name)));
}

std::string TestCertificates::fingerprint(const std::string& name) const {
    const std::string command =
        "openssl x509 -noout -fingerprint -sha256 -in " + quoted(certFile(name));
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    char line[256] = {};
    if (!pipe || !fgets(line, sizeof line, pipe.get()))
        return "";
    std::string text = line;
    text = text.substr(text.find('=') + 1); // "sha256 Fingerprint=AB:CD:..."
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}
