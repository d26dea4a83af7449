#include "site/server_fingerprints.h"

#include "base/exceptions.h"
#include "base/file_sha256.h"
#include "base/fingerprint.h"
#include "base/line_text.h"
#include "transport/ftp_session.h"

#include <algorithm>
#include <cctype>

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

ServerFingerprints::ServerFingerprints(bool enabled, Note note, int sampleEvery, std::uint32_t seed)
    : enabled_(enabled), note_(std::move(note)), sampleEvery_(std::max(1, sampleEvery)),
      random_(seed) {}

bool ServerFingerprints::trusted() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Used;
}

bool ServerFingerprints::caughtLying() const {
    std::lock_guard lock(mutex_);
    return caught_;
}

void ServerFingerprints::stopUsing(const std::string& line, bool report) {
    // Under mutex_: said once, however many sessions meet the same failure.
    if (state_ == State::Unused)
        return;
    state_ = State::Unused;
    if (note_)
        note_(line, report);
}

FingerprintCommand ServerFingerprints::commandFor(FtpSession& session) {
    // Under mutex_. The first session to ask reads FEAT for all of them.
    if (state_ == State::Unknown) {
        const auto features = session.features();
        if (!features) {
            if (session.cancelled() || session.connectionLost())
                return FingerprintCommand::None; // asked again by the next compare
            stopUsing("Server fingerprints not used: the server refused FEAT (" +
                          singleLine(session.failureText()) + "); files are downloaded",
                      false);
            return FingerprintCommand::None;
        }
        command_ = fingerprintCommandOf(*features);
        std::vector<std::string> hashOnly;
        for (const auto& line : *features)
            if (line.find_first_not_of(' ') != std::string::npos &&
                std::toupper(static_cast<unsigned char>(line[line.find_first_not_of(' ')])) != 'X')
                hashOnly.push_back(line);
        hashCommand_ = fingerprintCommandOf(hashOnly);
        if (command_ == FingerprintCommand::None) {
            // A lasting property of the server, not a failure of this cycle.
            const std::string line =
                "Server fingerprints not used: the server offers neither HASH nor XMD5 "
                "nor XSHA256 (SITE.ServerFingerprints=Yes cannot take effect on it); files are "
                "downloaded; said once";
            if (sayOnce_ && !sayOnce_(notOfferedIdentity, line))
                state_ = State::Unused;
            else
                stopUsing(line, false);
            return FingerprintCommand::None;
        }
        if (forget_)
            forget_(notOfferedIdentity);
        state_ = State::Used;
    }
    return state_ == State::Used ? command_ : FingerprintCommand::None;
}

ServerFingerprints::Answer ServerFingerprints::ask(FtpSession& session, const std::string& folder,
                                                   const std::string& name,
                                                   const std::string& masterPath,
                                                   const std::string& shownPath) {
    Answer answer;
    if (!enabled_ || session.transport() == FtpTransport::Sftp)
        return answer;
    FingerprintCommand command;
    {
        std::lock_guard lock(mutex_);
        command = commandFor(session);
        const bool plainCommand =
            command == FingerprintCommand::Xmd5 || command == FingerprintCommand::Xsha256;
        if (plainCommand && (folder + name).find(' ') != std::string::npos)
            command = hashCommand_; // this file alone is downloaded when there is none
        if (command == FingerprintCommand::None)
            return answer;
        answer.sample =
            !sampledFirst_ || std::uniform_int_distribution<int>(1, sampleEvery_)(random_) == 1;
        sampledFirst_ = true;
    }
    std::string master;
    try {
        master = isSha256(command) ? fileSha256(masterPath) : lower(fileFingerprint(masterPath));
    } catch (const EFOpenError&) {
        return {}; // the download that follows says why the master cannot be read
    }
    const auto fingerprint = session.serverFingerprint(folder, name, command);
    if (!fingerprint) {
        if (session.cancelled())
            return {};
        std::lock_guard lock(mutex_);
        // Unanswered or unreadable, every compare would meet it again: once is enough.
        if (session.fingerprintReplyFailed()) {
            stopUsing("Server fingerprints not used in this cycle: no usable answer to " +
                          commandName(command) + " for " + singleLine(shownPath) + " (" +
                          session.failureText() + "); files are downloaded",
                      false);
            return {};
        }
        if (session.connectionLost())
            return {};
        stopUsing("Server fingerprints not used: the server answered " + commandName(command) +
                      " for " + singleLine(shownPath) + " with \"" +
                      singleLine(session.failureText()) + "\"; files are downloaded",
                  false);
        return {};
    }
    answer.asked = true;
    answer.same = *fingerprint == master;
    return answer;
}

void ServerFingerprints::confirm(const Answer& answer, bool contentSame,
                                 const std::string& shownPath) {
    if (!answer.asked || answer.same == contentSame)
        return;
    std::lock_guard lock(mutex_);
    caught_ = true;
    stopUsing("Server fingerprints no longer trusted in this cycle: the server's fingerprint of " +
                  singleLine(shownPath) + " " + (answer.same ? "matches" : "does not match") +
                  " the master, but the file it sent " + (contentSame ? "does" : "does not") +
                  "; every file is downloaded, and each it vouched for before is downloaded "
                  "in the next cycle",
              true);
}
