#pragma once

#include "sentinel/ftp_timings.h"

#include <cstdint>
#include <functional>
#include <string>

// The "Test FTP" check: logs in over a connection of its own (never the
// sentinel's), handles the window's pending events, pauses, handles them
// again and closes. True when the login worked. Nothing is logged.
bool testFtpConnection(const std::string& server, std::int32_t port, const std::string& userName,
                       const std::string& password,
                       const std::function<void()>& processPendingEvents = {},
                       const FtpTimings& timings = {});

// All four FTP fields filled in; a text of blanks counts as filled and the
// port is not checked as a number here.
bool ftpFieldsComplete(const std::string& server, const std::string& port,
                       const std::string& userName, const std::string& password);
