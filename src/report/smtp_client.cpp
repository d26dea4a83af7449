#include "report/smtp_client.h"

#include "base/base64.h"
#include "base/system_error.h"
#include "tls/socket_wait.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Replies longer than this are not SMTP; stop reading instead of growing.
constexpr std::size_t maxReplyBytes = 1 << 20;

std::string upperCase(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// The mechanisms of an EHLO reply line's text ("AUTH LOGIN PLAIN" or
// "AUTH=LOGIN"); none when the line is no AUTH line.
std::vector<std::string> mechanismsOf(const std::string& text) {
    const std::string upper = upperCase(text);
    if (upper.size() < 5 || upper.compare(0, 4, "AUTH") != 0 ||
        (upper[4] != ' ' && upper[4] != '='))
        return {};
    std::vector<std::string> result;
    std::size_t start = 5;
    while (start < upper.size()) {
        const std::size_t end = upper.find_first_of(" =", start);
        const std::string word = upper.substr(start, end - start);
        if (!word.empty())
            result.push_back(word);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return result;
}

// Content lines at every CR LF, bare CR or bare LF; a final line break ends
// the last line rather than starting an empty one.
std::vector<std::string> contentLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

std::string SmtpReply::text() const {
    std::string result;
    for (const std::string& line : lines) {
        if (!result.empty())
            result += ' ';
        result += line;
    }
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return result;
}

SmtpClient::SmtpClient(SmtpTimeouts timeouts, const TrustStore* trust)
    : timeouts_(timeouts), trust_(trust) {}

SmtpClient::~SmtpClient() {
    disconnect();
}

void SmtpClient::connect(const SmtpAddress& server, const std::string& localHostName) {
    sendDeadline_ = SteadyClock::now() + timeouts_.send;
    openSocket(server.host, server.port);
    host_ = server.host;
    port_ = server.port;
    if (server.security == SmtpSecurity::ImplicitTls)
        startTls(server.host);
    const SmtpReply greeting = readReply();
    if (greeting.code != 220)
        throw ESmtpError(greeting.text());
    greet(localHostName);
    if (server.security != SmtpSecurity::StartTls)
        return;

    // Never on in the clear: the user asked for encryption.
    if (!startTlsOffered_)
        throw ESmtpError("The server does not offer STARTTLS");
    sendLine("STARTTLS");
    const SmtpReply reply = readReply();
    if (reply.code != 220)
        throw ESmtpError("The server refused STARTTLS: " + reply.text());
    // Anything the server sent ahead of the handshake was not protected by it.
    if (!pending_.empty()) {
        broken_ = true;
        throw ESmtpError("The server sent data before the TLS handshake");
    }
    startTls(server.host);
    greet(localHostName);
}

void SmtpClient::greet(const std::string& localHostName) {
    mechanisms_.clear();
    startTlsOffered_ = false;
    eightBitMimeOffered_ = false;
    sendLine("EHLO " + localHostName);
    const SmtpReply ehlo = readReply();
    if (ehlo.code == 250) {
        for (const std::string& line : ehlo.lines) {
            if (line.size() <= 4)
                continue;
            for (std::string& mechanism : mechanismsOf(line.substr(4)))
                mechanisms_.push_back(std::move(mechanism));
            const std::string keyword = upperCase(line.substr(4));
            startTlsOffered_ = startTlsOffered_ || keyword == "STARTTLS";
            eightBitMimeOffered_ = eightBitMimeOffered_ || keyword == "8BITMIME";
        }
        return;
    }
    command("HELO " + localHostName, 250);
}

void SmtpClient::startTls(const std::string& host) {
    try {
        tls_ = std::make_unique<TlsStream>(socket_, host, trust_, deadlineIn(timeouts_.reply));
    } catch (const TlsUntrustedCertificate& error) {
        broken_ = true;
        throw ESmtpUntrustedCertificate(error.what(), error.certificate());
    } catch (const TlsError& error) {
        broken_ = true;
        throw ESmtpError(error.what());
    }
}

void SmtpClient::reset() {
    sendLine("RSET");
    readReply();
}

void SmtpClient::authenticate(const std::string& userName, const std::string& password) {
    if (authenticated_)
        return;
    if (announced("LOGIN")) {
        // The 334 prompts are read by code only: their text differs between servers.
        command("AUTH LOGIN", 334);
        command(base64Encode(userName), 334);
        command(base64Encode(password), 235);
        authenticated_ = true;
    } else if (tls_ && announced("PLAIN")) {
        // PLAIN puts the password on one line; never outside TLS.
        command("AUTH PLAIN " + base64Encode(std::string(1, '\0') + userName + '\0' + password),
                235);
        authenticated_ = true;
    }
}

bool SmtpClient::announced(const std::string& mechanism) const {
    return std::find(mechanisms_.begin(), mechanisms_.end(), mechanism) != mechanisms_.end();
}

void SmtpClient::sendMail(const std::string& from, const std::vector<std::string>& recipients,
                          const std::string& content, bool eightBitBody) {
    command("MAIL FROM:<" + from + ">" + (eightBitBody ? " BODY=8BITMIME" : ""), 250);
    // Any 2xx accepts a recipient: 251 means the server forwards the mail.
    for (const std::string& address : recipients) {
        const SmtpReply reply = command("RCPT TO:<" + address + ">");
        if (reply.code / 100 != 2)
            throw ESmtpError(reply.text());
    }
    command("DATA", 354);
    std::string data;
    for (const std::string& line : contentLines(content)) {
        if (!line.empty() && line.front() == '.')
            data += '.';
        data += line;
        data += "\r\n";
    }
    data += ".\r\n";
    sendRaw(data);
    const SmtpReply reply = readReply();
    if (reply.code != 250)
        throw ESmtpError(reply.text());
}

void SmtpClient::disconnect() {
    if (socket_ < 0)
        return;
    if (!broken_) {
        try {
            sendLine("QUIT");
            readReply();
        } catch (const ESmtpError&) {
            // The connection is closed below whatever the server did.
        }
    }
    if (tls_ && !broken_)
        tls_->close();
    tls_.reset();
    ::close(socket_);
    socket_ = -1;
    broken_ = false;
    authenticated_ = false;
    mechanisms_.clear();
    startTlsOffered_ = false;
    eightBitMimeOffered_ = false;
    pending_.clear();
}

void SmtpClient::openSocket(const std::string& host, int port) {
    disconnect();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    const int resolved =
        ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (resolved != 0)
        throw ESmtpError(resolved == EAI_SYSTEM ? systemErrorText(errno)
                                                : std::string(::gai_strerror(resolved)));

    int lastError = 0;
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        const int fd =
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                     address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int error = 0;
        if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const auto deadline = deadlineIn(timeouts_.connect);
                error = ETIMEDOUT;
                if (waitForSocket(fd, POLLOUT, deadline)) {
                    socklen_t length = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                        error = errno;
                }
            }
        }
        if (error == 0) {
            socket_ = fd;
            break;
        }
        lastError = error;
        ::close(fd);
    }
    ::freeaddrinfo(addresses);
    if (socket_ < 0)
        throw ESmtpError(systemErrorText(lastError));
}

void SmtpClient::sendLine(const std::string& line) {
    // Nothing typed into a field may end a command early and start another.
    for (const char c : line)
        if (c == '\r' || c == '\n')
            throw ESmtpError("Line break in an SMTP command");
    sendRaw(line + "\r\n");
}

void SmtpClient::sendRaw(const std::string& data) {
    if (socket_ < 0)
        throw ESmtpError(systemErrorText(ENOTCONN));
    const auto deadline = deadlineIn(timeouts_.reply);
    if (tls_) {
        try {
            tls_->write(data, deadline);
        } catch (const TlsError& error) {
            broken_ = true;
            throw ESmtpError(error.what());
        }
        return;
    }
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(socket_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitForSocket(socket_, POLLOUT, deadline))
                failNetwork(ETIMEDOUT);
            continue;
        }
        failNetwork(errno);
    }
}

std::string SmtpClient::readLine(SteadyClock::time_point deadline) {
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        if (pending_.size() > maxReplyBytes)
            failNetwork(EMSGSIZE);
        char buffer[4096];
        pending_.append(buffer, receive(buffer, sizeof buffer, deadline));
    }
}

std::size_t SmtpClient::receive(char* buffer, std::size_t size, SteadyClock::time_point deadline) {
    if (tls_) {
        try {
            return tls_->read(buffer, size, deadline);
        } catch (const TlsError& error) {
            broken_ = true;
            throw ESmtpError(error.what());
        }
    }
    if (!waitForSocket(socket_, POLLIN, deadline))
        failNetwork(ETIMEDOUT);
    const ssize_t n = ::recv(socket_, buffer, size, 0);
    if (n > 0)
        return static_cast<std::size_t>(n);
    if (n == 0)
        failNetwork(ECONNRESET); // the server closed the connection
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        failNetwork(errno);
    return 0;
}

SmtpReply SmtpClient::readReply() {
    if (socket_ < 0)
        throw ESmtpError(systemErrorText(ENOTCONN));
    const auto deadline = deadlineIn(timeouts_.reply);
    SmtpReply reply;
    std::size_t bytes = 0;
    for (;;) {
        std::string line = readLine(deadline);
        bytes += line.size();
        if (bytes > maxReplyBytes)
            failNetwork(EMSGSIZE);
        const bool more = line.size() > 3 && line[3] == '-';
        reply.lines.push_back(std::move(line));
        if (!more)
            break;
    }
    const std::string& last = reply.lines.back();
    reply.code = 0;
    if (last.size() >= 3 && std::isdigit(static_cast<unsigned char>(last[0])) &&
        std::isdigit(static_cast<unsigned char>(last[1])) &&
        std::isdigit(static_cast<unsigned char>(last[2])))
        reply.code = std::stoi(last.substr(0, 3));
    return reply;
}

SmtpReply SmtpClient::command(const std::string& line) {
    sendLine(line);
    return readReply();
}

SmtpReply SmtpClient::command(const std::string& line, int expectedCode) {
    SmtpReply reply = command(line);
    if (reply.code != expectedCode)
        throw ESmtpError(reply.text());
    return reply;
}

SteadyClock::time_point SmtpClient::deadlineIn(std::chrono::milliseconds limit) const {
    return std::min(SteadyClock::now() + limit, sendDeadline_);
}

void SmtpClient::failNetwork(int errorCode) {
    // The dialogue is out of step after a failed read or write: no QUIT then.
    broken_ = true;
    throw ESmtpError(systemErrorText(errorCode));
}
