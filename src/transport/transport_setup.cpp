#include "transport/transport_setup.h"

#include "base/file_system.h"
#include "base/system_error.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Every byte but the unreserved ones as %XX, so blanks, non-ASCII letters and
// "/" inside a piece reach the server as typed; libcurl decodes the whole path
// before it splits off the directory at the last "/".
std::string percentEncoded(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += hex[c >> 4];
            result += hex[c & 0x0F];
        }
    }
    return result;
}

const char* schemeOf(FtpTransport transport) {
    switch (transport) {
    case FtpTransport::ImplicitTls:
        return "ftps";
    case FtpTransport::Sftp:
        return "sftp";
    case FtpTransport::Plain:
    case FtpTransport::ExplicitTls:
        break;
    }
    return "ftp";
}

// A path for an SFTP command: the server resolves a relative one against the
// login folder, as FTP does. Quoted, so blanks stay inside the name.
std::string sftpCommandPath(const std::string& directory, const std::string& fileName) {
    std::string path = directory.empty()         ? fileName
                       : directory.back() == '/' ? directory + fileName
                                                 : directory + "/" + fileName;
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string readableKeyProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "cannot read the key file " + path + " (" + systemErrorText(errno) + ")";
    ::close(fd);
    return {};
}

} // namespace

TransportOptions transportOptionsFor(const std::string& appFolder) {
    TransportOptions options;
    options.trust = trustFilesFor(appFolder);
    if (appFolder.empty())
        return options;
    try {
        const std::string settings = appFolder + "Settings.ini";
        if (isRegularFile(settings)) {
            options.sftpKeyFile =
                readSiteSettings(appFolder).value("ADVANCED", "SftpKey").value_or("");
        }
    } catch (...) {
        // An unreadable settings file leaves the keys beside it, as below.
    }
    if (options.sftpKeyFile.empty()) {
        for (const char* name : {"id_ed25519", "id_rsa"}) {
            if (isRegularFile(appFolder + name)) {
                options.sftpKeyFile = appFolder + name;
                break;
            }
        }
    }
    return options;
}

std::string baseUrlFor(const FtpAddress& address) {
    std::string host = address.host;
    if (host.find(':') != std::string::npos && host.front() != '[')
        host = "[" + host + "]";
    CURLU* url = curl_url();
    if (!url)
        return {};
    std::string result;
    char* text = nullptr;
    const std::string portText = std::to_string(address.port);
    if (curl_url_set(url, CURLUPART_SCHEME, schemeOf(address.transport),
                     CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_HOST, host.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_PORT, portText.c_str(), 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        result = text;
        if (!result.empty() && result.back() == '/')
            result.pop_back();
    }
    curl_free(text);
    curl_url_cleanup(url);
    return result;
}

std::string applyTransport(CURL* handle, const FtpAddress& address, const std::string& userName,
                           const std::string& password, const TransportOptions& options,
                           PeerTrust& trust) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, schemeOf(address.transport));
    curl_easy_setopt(handle, CURLOPT_USERNAME, userName.c_str());
    trust.apply(handle);
    if (address.transport != FtpTransport::Sftp || options.sftpKeyFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        if (address.transport == FtpTransport::Sftp)
            curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES,
                             static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
        return {};
    }
    // With a key the stored password is the key's passphrase, never sent.
    curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PUBLICKEY));
    curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, options.sftpKeyFile.c_str());
    curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE, ""); // derived from the private key
    curl_easy_setopt(handle, CURLOPT_KEYPASSWD, password.c_str());
    return readableKeyProblem(options.sftpKeyFile);
}

std::string transferPath(FtpTransport transport, const std::string& directory,
                         const std::string& fileName) {
    const std::string file = percentEncoded(fileName);
    if (transport != FtpTransport::Sftp) {
        // FTP: the directory goes out as one CWD; a leading "/" survives as %2F.
        if (directory.empty())
            return "/" + file;
        return "/" + percentEncoded(directory) + "/" + file;
    }
    // SFTP paths are absolute; "/~/" starts at the login folder.
    if (!directory.empty() && directory.front() == '/')
        return "/" + percentEncoded(directory) + "/" + file;
    if (directory.empty())
        return "/~/" + file;
    return "/~/" + percentEncoded(directory) + "/" + file;
}

std::vector<std::string> renameCommands(FtpTransport transport, const std::string& directory,
                                        const std::string& uploadName,
                                        const std::string& fileName) {
    if (transport != FtpTransport::Sftp)
        return {"RNFR " + uploadName, "RNTO " + fileName};
    // An SFTP rename (as OpenSSH serves it) refuses an existing target, so the
    // live file goes first; the moment without it is one round trip long.
    return {"*rm " + sftpCommandPath(directory, fileName),
            "rename " + sftpCommandPath(directory, uploadName) + " " +
                sftpCommandPath(directory, fileName)};
}

std::string removeIfPresentCommand(FtpTransport transport, const std::string& directory,
                                   const std::string& fileName) {
    if (transport != FtpTransport::Sftp)
        return "*DELE " + fileName;
    return "*rm " + sftpCommandPath(directory, fileName);
}

namespace {

std::string commandOn(FtpTransport transport, const char* ftp, const char* sftp,
                      const std::string& directory, const std::string& name) {
    if (transport != FtpTransport::Sftp)
        return std::string(ftp) + " " + name;
    return std::string(sftp) + " " + sftpCommandPath(directory, name);
}

} // namespace

std::string deleteFileCommand(FtpTransport transport, const std::string& directory,
                              const std::string& name) {
    return commandOn(transport, "DELE", "rm", directory, name);
}

std::string makeFolderCommand(FtpTransport transport, const std::string& directory,
                              const std::string& name) {
    return commandOn(transport, "MKD", "mkdir", directory, name);
}

std::string removeFolderCommand(FtpTransport transport, const std::string& directory,
                                const std::string& name) {
    return commandOn(transport, "RMD", "rmdir", directory, name);
}

bool isSecureChannelFailure(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSH:
        return true;
    default:
        return false;
    }
}
