#pragma once

#include "transport/ftp_timings.h"
#include "transport/peer_trust.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// What "Test FTP" learned: whether the login worked, and the certificate or
// host key that was refused because nothing trusts it (to offer it to the user).
struct FtpTestOutcome {
    bool connected = false;
    std::string failure; // why it failed: the server's refusal or the system's reason
    std::optional<UntrustedPeer> untrusted;
};

// The "Test FTP" check: logs in over a connection of its own (never the
// sentinel's), handles the window's pending events, pauses, handles them
// again and closes. Nothing is logged. appFolder holds the trust files and the
// SFTP key (empty: none).
FtpTestOutcome testFtpLogin(const std::string& server, std::int32_t port,
                            const std::string& userName, const std::string& password,
                            const std::function<void()>& processPendingEvents,
                            const FtpTimings& timings, const std::string& appFolder);

// The same check, true when the login worked.
bool testFtpConnection(const std::string& server, std::int32_t port, const std::string& userName,
                       const std::string& password,
                       const std::function<void()>& processPendingEvents = {},
                       const FtpTimings& timings = {});

// All four FTP fields filled in; a text of blanks counts as filled and the
// port is not checked as a number here.
bool ftpFieldsComplete(const std::string& server, const std::string& port,
                       const std::string& userName, const std::string& password);
