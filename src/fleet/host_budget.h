#pragma once
// How many control connections each server may have open at once across
// every site of a fleet run. A server's budget is the lowest Connections
// ([SITE]) among the sites on it, lowered by any limit a site's state
// remembers the server showed (ServerLimits) and by a refusal a site meets
// in this run. A site starts only when its server has room, and is given at
// most that room; what it was given comes back when it ends. A server is its
// host name, in lower case, and port (connectionLimitKey).

#include <cstdint>
#include <map>
#include <string>

class IniDocument;

// What the fleet needs of a site's server, read from its folder without
// opening any password.
struct SiteServer {
    std::string key;     // connectionLimitKey; "" when the address cannot be used
    std::string address; // the server's address as set (shown, never a secret)
    int connections = 8; // [SITE] Connections
    int remembered = 0;  // the limit its state remembers for that server, 0: none
};
SiteServer siteServerOf(const std::string& siteFolder);
// The server's address as a site's settings hold it ("" when none or it
// cannot be read), without asking its state anything.
std::string siteServerAddress(const IniDocument& settings);
// The limit the site's state remembers for key, if one was learnt at or after
// since (seconds since the epoch); 0 when none.
int rememberedLimit(const std::string& siteFolder, const std::string& key, std::int64_t since = 0);

class HostBudget {
public:
    // Adds a site on that server to the budget (before the run starts).
    void addSite(const SiteServer& server);
    // The server refused at that many connections: the budget goes no higher.
    void lower(const std::string& key, int allowed);

    int limit(const std::string& key) const;
    int inUse(const std::string& key) const;
    // Takes min(wanted, room) for a site; 0 when the server has no room. A
    // site with no usable server ("") is given what it wants.
    int take(const std::string& key, int wanted);
    void giveBack(const std::string& key, int count);

private:
    struct Server {
        int limit = 0;
        int inUse = 0;
    };
    std::map<std::string, Server> servers_;
};
