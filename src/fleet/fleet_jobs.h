#pragma once
// Which waiting sites of a fleet start now: at most a number of sites at
// once, each given a share of its server's room in the host budget. The
// checker's fleet run and the window's background checks pick alike; each
// starts the sites its own way (a process) and says when one ended.

#include "fleet/host_budget.h"

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

class FleetJobs {
public:
    explicit FleetJobs(int mostAtOnce) : most_(mostAtOnce < 1 ? 1 : mostAtOnce) {}

    // A site that waits to start; id is the caller's. Its server joins the
    // budget (the lowest Connections among a server's sites is its limit).
    void enqueue(std::size_t id, const SiteServer& server);
    // Whether the site waits or runs.
    bool has(std::size_t id) const;

    struct Start {
        std::size_t id = 0;
        int given = 0; // the connections it may open
    };
    // The first waiting sites whose server has room, in order, now counted
    // as running. A server's room is shared among the sites that wait for it
    // and can start now, so one site does not hold all of it while others
    // wait. With nothing running, the first waiting site starts unless its
    // server's room is held outside these jobs.
    std::vector<Start> startable();
    // The site ended (or could not start): its connections come back. A
    // refusal it met (refusedAt > 0) holds for every site on its server.
    void ended(std::size_t id, int refusedAt = 0);

    std::size_t waiting() const { return waiting_.size(); }
    std::size_t running() const { return running_.size(); }
    bool idle() const { return waiting_.empty() && running_.empty(); }

    // Connections held outside these jobs (the window's own check of a site).
    HostBudget& budget() { return budget_; }

private:
    struct Job {
        std::size_t id = 0;
        SiteServer server;
        int given = 0;
        int held = 0; // what the budget gave, returned when it ends
    };
    int most_;
    HostBudget budget_;
    std::deque<Job> waiting_;
    std::map<std::size_t, Job> running_;
};
