#include "sentinel/ftp_test_connection.h"

#include "sentinel/ftp_session.h"

#include <thread>

bool testFtpConnection(const std::string& server, std::int32_t port, const std::string& userName,
                       const std::string& password,
                       const std::function<void()>& processPendingEvents,
                       const FtpTimings& timings) {
    FtpSession session(server, port, userName, password, timings);
    if (!session.login())
        return false;
    if (processPendingEvents)
        processPendingEvents();
    std::this_thread::sleep_for(timings.pauseAfterConnect);
    if (processPendingEvents)
        processPendingEvents();
    return true; // the session logs out and closes as it goes
}

bool ftpFieldsComplete(const std::string& server, const std::string& port,
                       const std::string& userName, const std::string& password) {
    return !server.empty() && !port.empty() && !userName.empty() && !password.empty();
}
