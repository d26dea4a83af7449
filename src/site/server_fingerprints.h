#pragma once
// Whether, in this cycle, the server's own fingerprints (HASH, XMD5,
// XSHA256) stand in for downloads in the compares of folder rows. Opt-in: a
// server that is itself broken into can lie. They stand in only between the
// downloads the rows' schedule makes due, never for one. Even when used,
// about one compare in sampleEvery also downloads the file; a server
// fingerprint that disagrees with the bytes the server sent ends the trust
// for the cycle, and the rows then drop every mark that rests on the
// server's word. FTP and FTPS only; over SFTP every compare downloads.

#include "transport/server_fingerprint.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>

class FtpSession;

class ServerFingerprints {
public:
    // Takes a line for errors.txt; report is true for a line the cycle's
    // mail must carry as well.
    using Note = std::function<void(const std::string& line, bool report)>;
    // Says a lasting condition of the server (identity, line) once across
    // cycles: true when it is to be said now. Forget: it no longer holds.
    using SayOnce = std::function<bool(const std::string& identity, const std::string& line)>;
    using Forget = std::function<void(const std::string& identity)>;

    // enabled: [SITE] ServerFingerprints. The first compare of the cycle is
    // always a sample, the others one in sampleEvery at random.
    ServerFingerprints(bool enabled, Note note, int sampleEvery = 20,
                       std::uint32_t seed = std::random_device{}());

    // Without these, the lack of fingerprints is said in every cycle.
    void sayOnceThrough(SayOnce sayOnce, Forget forget) {
        sayOnce_ = std::move(sayOnce);
        forget_ = std::move(forget);
    }
    static constexpr const char* notOfferedIdentity = "once\nserver fingerprints not offered";

    // The server's word on one file.
    struct Answer {
        bool asked = false;  // the server gave a fingerprint
        bool same = false;   // ... equal to the master's
        bool sample = false; // download anyway, to check the server
    };
    // Asks the server for the fingerprint of the file (remote folder and name)
    // and compares it with the master's; not asked when off, not offered,
    // no longer trusted, or the session is SFTP.
    Answer ask(FtpSession& session, const std::string& folder, const std::string& name,
               const std::string& masterPath, const std::string& shownPath);
    // After a download that followed an answer: whether the bytes were the
    // master's. An answer that disagrees ends the trust, said once.
    void confirm(const Answer& answer, bool contentSame, const std::string& shownPath);
    // Whether the server's fingerprints are still taken in this cycle.
    bool trusted() const;
    // Whether a fingerprint of the server was seen to disagree with its bytes
    // in this cycle.
    bool caughtLying() const;

private:
    enum class State { Unknown, Used, Unused };
    FingerprintCommand commandFor(FtpSession& session);
    void stopUsing(const std::string& line, bool report);

    const bool enabled_;
    Note note_;
    SayOnce sayOnce_;
    Forget forget_;
    const int sampleEvery_;
    mutable std::mutex mutex_;
    std::mt19937 random_;
    State state_ = State::Unknown;
    FingerprintCommand command_ = FingerprintCommand::None;
    // HASH, when offered beside XMD5 or XSHA256: those take no path with a
    // space in it (ProFTPD reads the words after them as a byte range).
    FingerprintCommand hashCommand_ = FingerprintCommand::None;
    bool sampledFirst_ = false;
    bool caught_ = false;
};
