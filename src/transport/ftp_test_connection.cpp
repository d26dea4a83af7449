#include "transport/ftp_test_connection.h"

#include "transport/ftp_address.h"
#include "transport/ftp_session.h"
#include "transport/transport_setup.h"

#include <thread>
#include <variant>

FtpTestOutcome testFtpLogin(const std::string& server, std::int32_t port,
                            const std::string& userName, const std::string& password,
                            const std::function<void()>& processPendingEvents,
                            const FtpTimings& timings, const std::string& appFolder) {
    FtpTestOutcome outcome;
    const auto address = parseFtpAddress(server, port);
    if (const auto* problem = std::get_if<std::string>(&address)) {
        outcome.failure = *problem;
        return outcome;
    }
    const FtpAddress& where = std::get<FtpAddress>(address);
    FtpSession session(where, userName, password, timings, transportOptionsFor(appFolder));
    if (!session.login()) {
        outcome.failure = session.failureText();
        outcome.untrusted = session.untrustedPeer();
        return outcome;
    }
    if (processPendingEvents)
        processPendingEvents();
    std::this_thread::sleep_for(timings.pauseAfterConnect);
    if (processPendingEvents)
        processPendingEvents();
    outcome.connected = true;
    return outcome; // the session logs out and closes as it goes
}

bool testFtpConnection(const std::string& server, std::int32_t port, const std::string& userName,
                       const std::string& password,
                       const std::function<void()>& processPendingEvents,
                       const FtpTimings& timings) {
    return testFtpLogin(server, port, userName, password, processPendingEvents, timings, {})
        .connected;
}

bool ftpFieldsComplete(const std::string& server, const std::string& port,
                       const std::string& userName, const std::string& password) {
    return !server.empty() && !port.empty() && !userName.empty() && !password.empty();
}
