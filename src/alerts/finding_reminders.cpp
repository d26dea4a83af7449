#include "alerts/finding_reminders.h"

#include "alerts/watch_alerts.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/file_system.h"
#include "base/line_text.h"

#include <cstdio>
#include <sstream>
#include <utility>

namespace {

// Identities hold names as they are, line breaks included: hex keeps one a line.
std::string toHex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool fromHex(const std::string& text, std::string& bytes) {
    if (text.empty() || text.size() % 2 != 0)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

} // namespace

FindingReminders::FindingReminders(std::string appFolder, const Clock& clock, TimeSource now)
    : appFolder_(std::move(appFolder)), clock_(clock), now_(std::move(now)) {}

long long FindingReminders::nowSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

std::string FindingReminders::stamp() const {
    return clock_.shortDate() + " " + clock_.longTime();
}

void FindingReminders::beginCycle() {
    std::lock_guard lock(mutex_);
    load();
    pending_.clear();
    standingLeftOut_ = 0;
    standingInCycle_ = 0;
}

void FindingReminders::load() {
    standing_ = read(appFolder_ + stateFileName);
}

// One line a finding: "<identity in hex> <last mailed> <first seen>".
std::map<std::string, FindingReminders::Entry> FindingReminders::read(const std::string& path) {
    std::map<std::string, Entry> standing;
    // Never waits on a fifo or reads a folder put in the state's place.
    std::string text;
    if (readWholeFile(path, text) != 0)
        return standing;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto first = line.find(' ');
        const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos)
            continue;
        std::string identity;
        if (!fromHex(line.substr(0, first), identity))
            continue;
        Entry entry;
        try {
            entry.lastMailed = std::stoll(line.substr(first + 1, second - first - 1));
        } catch (...) {
            continue; // unreadable: the finding is new again, which only mails it once more
        }
        entry.firstSeen = line.substr(second + 1);
        standing[identity] = std::move(entry);
    }
    return standing;
}

std::optional<std::string> FindingReminders::saidOnceAt(const std::string& appFolder,
                                                        const std::string& identity) {
    const auto standing = read(appFolder + stateFileName);
    const auto found = standing.find(identity);
    if (found == standing.end())
        return std::nullopt;
    return found->second.firstSeen;
}

void FindingReminders::store() const {
    const std::string path = appFolder_ + stateFileName;
    if (standing_.empty()) {
        std::remove(path.c_str());
        return;
    }
    std::string text;
    for (const auto& [identity, entry] : standing_)
        text += toHex(identity) + " " + std::to_string(entry.lastMailed) + " " +
                singleLine(entry.firstSeen) + "\n";
    // A state that cannot be written only mails the standing findings once more.
    replaceFileAtomically(path, text, 0600);
}

bool FindingReminders::admit(const std::string& identity, const std::string& line, bool repaired) {
    std::lock_guard lock(mutex_);
    if (repaired)
        return true;
    if (const auto found = standing_.find(identity); found != standing_.end()) {
        // Seen once already in this cycle (two rows over one path): one finding.
        if (found->second.line.empty())
            ++standingInCycle_;
        found->second.line = singleLine(line);
        ++standingLeftOut_;
        return false;
    }
    if (pending_.count(identity))
        return true;
    Entry entry;
    entry.firstSeen = stamp();
    entry.line = singleLine(line);
    pending_.emplace(identity, std::move(entry));
    return true;
}

bool FindingReminders::sayOnce(const std::string& identity, const std::string& line) {
    std::lock_guard lock(mutex_);
    if (const auto found = standing_.find(identity); found != standing_.end()) {
        found->second.line = singleLine(line);
        return false;
    }
    Entry entry;
    entry.firstSeen = stamp();
    entry.line = singleLine(line);
    entry.lastMailed = nowSeconds();
    standing_.emplace(identity, std::move(entry));
    return true;
}

void FindingReminders::forgetOnce(const std::string& identity) {
    std::lock_guard lock(mutex_);
    standing_.erase(identity);
}

void FindingReminders::confirmPending() {
    std::lock_guard lock(mutex_);
    const long long now = nowSeconds();
    for (auto& [identity, entry] : pending_) {
        entry.lastMailed = now;
        standing_[identity] = std::move(entry);
    }
    pending_.clear();
}

void FindingReminders::dropPending() {
    std::lock_guard lock(mutex_);
    pending_.clear();
}

std::size_t FindingReminders::takeStandingCount() {
    std::lock_guard lock(mutex_);
    return std::exchange(standingLeftOut_, 0);
}

std::size_t FindingReminders::standingInCycle() {
    std::lock_guard lock(mutex_);
    return standingInCycle_;
}

void FindingReminders::endCycle(bool ranToEnd, const Sender& send) {
    std::lock_guard lock(mutex_);
    pending_.clear();
    if (ranToEnd)
        std::erase_if(standing_, [](const auto& item) {
            // A condition said once is kept even in a cycle that did not meet it.
            return item.second.line.empty() && !item.first.starts_with(oncePrefix);
        });
    const long long now = nowSeconds();
    if (send) {
        const long long repeat =
            static_cast<long long>(WatchAlerts::repeatHours(appFolder_)) * 3600;
        std::vector<Entry*> due;
        for (auto& [identity, entry] : standing_)
            if (!entry.line.empty() && now - entry.lastMailed >= repeat &&
                !identity.starts_with(oncePrefix))
                due.push_back(&entry);
        if (!due.empty()) {
            std::string body =
                "Date: " + clock_.shortDate() + " Time: " + clock_.longTime() +
                " REMINDER: " + std::to_string(due.size()) +
                (due.size() == 1 ? " finding" : " findings") + " reported before still " +
                (due.size() == 1 ? "stands" : "stand") + " unchanged (repeated every " +
                std::to_string(WatchAlerts::repeatHours(appFolder_)) +
                (due.size() == 1 ? " hours while it lasts):\r\n" : " hours while they last):\r\n");
            for (const Entry* entry : due)
                body += entry->line + " (first reported " + entry->firstSeen + ")\r\n";
            // A reminder that could not be sent is tried again at the next cycle.
            if (send(body).empty())
                for (Entry* entry : due)
                    entry->lastMailed = now;
        }
    }
    for (auto& [identity, entry] : standing_)
        entry.line.clear();
    store();
}
