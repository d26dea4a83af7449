#include "fleet/fleet_jobs.h"

#include <algorithm>

void FleetJobs::enqueue(std::size_t id, const SiteServer& server) {
    budget_.addSite(server);
    waiting_.push_back(Job{id, server, 0});
}

bool FleetJobs::has(std::size_t id) const {
    return running_.count(id) > 0 || std::any_of(waiting_.begin(), waiting_.end(),
                                                 [id](const Job& job) { return job.id == id; });
}

std::vector<FleetJobs::Start> FleetJobs::startable() {
    std::vector<Start> starts;
    const std::size_t most = static_cast<std::size_t>(most_);
    std::map<std::string, std::size_t> waitingOn;
    for (const Job& job : waiting_)
        ++waitingOn[job.server.key];
    for (auto next = waiting_.begin(); next != waiting_.end() && running_.size() < most;) {
        const std::string& key = next->server.key;
        const std::size_t sharing = std::min(waitingOn[key], most - running_.size());
        const int room = budget_.limit(key) - budget_.inUse(key);
        const int share = std::max(1, room / static_cast<int>(std::max<std::size_t>(sharing, 1)));
        const int given = budget_.take(key, std::min(next->server.connections, share));
        --waitingOn[key];
        if (given == 0) {
            ++next;
            continue;
        }
        next->given = next->held = given;
        starts.push_back(Start{next->id, given});
        running_[next->id] = *next;
        next = waiting_.erase(next);
    }
    // Nothing runs, so every server has all its room and a site always
    // starts; should none have, the first starts alone rather than the caller
    // wait for ever. Room held outside these jobs is waited for instead.
    if (running_.empty() && !waiting_.empty() && budget_.inUse(waiting_.front().server.key) == 0) {
        Job job = waiting_.front();
        waiting_.pop_front();
        job.given = 1;
        job.held = budget_.take(job.server.key, 1);
        starts.push_back(Start{job.id, 1});
        running_[job.id] = job;
    }
    return starts;
}

void FleetJobs::ended(std::size_t id, int refusedAt) {
    const auto entry = running_.find(id);
    if (entry == running_.end())
        return;
    budget_.giveBack(entry->second.server.key, entry->second.held);
    if (refusedAt > 0)
        budget_.lower(entry->second.server.key, refusedAt);
    running_.erase(entry);
}
