#pragma once

#include <chrono>
#include <cstdint>

// Waits of an FTP connection. Production uses the defaults; tests shorten them.
struct FtpTimings {
    // Pause after a successful login, before the connect is judged.
    std::chrono::milliseconds pauseAfterConnect{1000};
    // Limit for reaching the server and logging in.
    std::chrono::milliseconds connectTimeout{60000};
    // A command reply that takes this long, or a transfer slower than
    // minimumSpeed for this long, fails (whole seconds, at least one).
    std::chrono::milliseconds stallTimeout{60000};
    // Bytes per second a transfer must keep up over stallTimeout, so that a
    // server trickling a few bytes cannot hold a transfer open without end.
    std::int64_t minimumSpeed = 1024;
    // Limit for the reply to a fingerprint request (XMD5, HASH, XSHA256): a
    // server computes it quickly or not at all, and every compare would wait.
    std::chrono::milliseconds fingerprintTimeout{5000};
};
