#pragma once

#include "records/outgoing_report.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class Clock;

// Which findings a cycle mails. A finding is mailed when it is first seen;
// while it stands unchanged (same path, status and content) later cycles
// leave it out of their mails, and it comes back at most once per
// RepeatHours ([ALERTS] in Settings.ini) in one reminder mail that lists
// every standing finding then due. A finding that was repaired (the site put
// right) is no standing finding: it is mailed every time it happens. What was
// mailed lies in findings.state beside Settings.ini, so the window and
// brindlequill-check, and a restart, share it. The logs and the journal are
// not affected. Thread-safe.
class FindingReminders {
public:
    using Sender = std::function<std::string(const OutgoingReport& report)>; // "" when sent
    using TimeSource = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* stateFileName = "findings.state";

    FindingReminders(
        std::string appFolder, const Clock& clock,
        TimeSource now = [] { return std::chrono::system_clock::now(); });

    // Reads the state afresh and forgets the previous cycle's marks.
    void beginCycle();

    // A finding the cycle would mail. identity tells this finding from every
    // other (path, status, content); line is how a reminder lists it. True
    // when it goes into the mail now: first seen, changed, or repaired; such
    // findings wait for confirmPending or dropPending. False while it stands
    // from an earlier mail.
    bool admit(const std::string& identity, const std::string& line, bool repaired);

    // A condition said once, when first seen (a setting that cannot take
    // effect on this server), rather than a finding to mail: true the first
    // time, then false in every later cycle, met or not, until forgetOnce.
    // Its identity starts with oncePrefix.
    static constexpr const char* oncePrefix = "once\n";
    bool sayOnce(const std::string& identity, const std::string& line);
    void forgetOnce(const std::string& identity);
    // When a condition said once was first seen (the date and time as the
    // logs write them), while it stands in the state of appFolder; for a
    // window that shows it without a cycle.
    static std::optional<std::string> saidOnceAt(const std::string& appFolder,
                                                 const std::string& identity);

    // The mail holding the findings admitted since the last call went out:
    // they now stand from it. dropPending: it did not, so they stay new.
    void confirmPending();
    void dropPending();

    // Standing findings left out of the mails since the last call.
    std::size_t takeStandingCount();

    // Standing findings left out of the mails in this whole cycle.
    std::size_t standingInCycle();

    // After the cycle. When it ran to its end, findings it did not see are
    // gone and forgotten. With a sender (mail on), one reminder of every
    // standing finding last mailed RepeatHours ago or more. Then the state is
    // written (removed when nothing stands).
    void endCycle(bool ranToEnd, const Sender& send);

private:
    struct Entry {
        long long lastMailed = 0; // seconds since the epoch
        std::string firstSeen;    // date and time, as the logs write them
        std::string line;         // this cycle's text; empty when not seen
    };
    long long nowSeconds() const;
    std::string stamp() const;
    void load();
    static std::map<std::string, Entry> read(const std::string& path);
    void store() const;

    std::string appFolder_;
    const Clock& clock_;
    TimeSource now_;
    std::mutex mutex_;
    std::map<std::string, Entry> standing_;
    // Looked up once a finding: a cycle full of new findings stays linear.
    std::unordered_map<std::string, Entry> pending_;
    std::size_t standingLeftOut_ = 0;
    std::size_t standingInCycle_ = 0;
};
