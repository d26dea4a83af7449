#pragma once

#include <chrono>

// Waits of an FTP connection. Production uses the defaults; tests shorten them.
struct FtpTimings {
    // Pause after a successful login, before the connect is judged.
    std::chrono::milliseconds pauseAfterConnect{1000};
    // Limit for reaching the server and logging in.
    std::chrono::milliseconds connectTimeout{60000};
    // A transfer or a command reply that makes no progress for this long
    // fails (whole seconds, at least one).
    std::chrono::milliseconds stallTimeout{60000};
};
