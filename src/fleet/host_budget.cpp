/*
 * Works out, for each server, how many connections the sites of a fleet run may hold at once.
 * siteServerOf reads a site's address, port and Connections, and the limit its state remembers;
 * addSite folds these into one entry per key. take and giveBack then hand out and return
 * connections against that limit while sites run, and lower can only reduce it.
 */
#include "fleet/host_budget.h"

#include "base/file_system.h"
#include "config/cipher.h"
#include "config/inherited_settings.h"
#include "config/ini_file.h"
#include "rowstate/row_state.h"
#include "rowstate/server_limits.h"
#include "site/connection_limit_memory.h"
#include "site/site_settings.h"

#include <algorithm>
#include <charconv>

std::string siteServerAddress(const IniDocument& settings) {
    try {
        const std::string stored = settings.value("FTP", "Server").value_or("");
        // The stored value is hex text that is deciphered with the credential key; any Exception
        // while reading or deciphering gives "".
        return stored.empty() ? std::string() : decipherFromHex(stored, credentialKey());
    } catch (const Exception&) {
        return {};
    }
}

SiteServer siteServerOf(const std::string& siteFolder) {
    SiteServer server;
    // A folder without Settings.ini keeps the defaults: empty key and 8 connections. The fleet
    // then treats it as having no usable server.
    if (!isRegularFile(siteFolder + "Settings.ini"))
        return server;
    IniDocument document;
    try {
        document = readSiteSettings(siteFolder);
    } catch (const Exception&) {
        return server; // the site's own run says why
    }
    // Connections is read even when there is no address; with an empty key, addSite ignores the
    // site anyway.
    server.connections = siteSettingsOf(document).connections;
    const std::string address = siteServerAddress(document);
    if (address.empty())
        return server;
    server.address = address;
    const std::string portText = document.value("FTP", "Port").value_or("21");
    std::int32_t port = 21;
    const auto [end, error] =
        std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // A port that is not a whole int32, or has trailing text, is taken as 21.
    if (error != std::errc() || end != portText.data() + portText.size())
        port = 21;
    server.key = connectionLimitKey(address, port);
    // connectionLimitKey may return ""; in that case the site's state is not asked.
    if (!server.key.empty())
        server.remembered = rememberedLimit(siteFolder, server.key);
    return server;
}

int rememberedLimit(const std::string& siteFolder, const std::string& key, std::int64_t since) {
    const std::string state = siteFolder + RowState::fileName;
    // Only a state that exists is asked: asking must not make one.
    if (key.empty() || !isRegularFile(state))
        return 0;
    const auto limit = ServerLimits(state).find(key);
    // A limit learnt before since, or one below 1, counts as none.
    if (!limit || limit->learntAt < since || limit->allowed < 1)
        return 0;
    return limit->allowed;
}

void HostBudget::addSite(const SiteServer& server) {
    if (server.key.empty())
        return;
    // The wanted count is clamped to [1, maxConnections]. The first site on a key creates its
    // entry with nothing in use, and each later site can only lower the limit. Example: sites
    // asking 8 and 3 give a limit of 3.
    const int wanted = std::clamp(server.connections, 1, SiteSettings::maxConnections);
    const auto [entry, added] = servers_.try_emplace(server.key, Server{wanted, 0});
    if (!added)
        entry->second.limit = std::min(entry->second.limit, wanted);
    if (server.remembered > 0)
        lower(server.key, server.remembered);
}

void HostBudget::lower(const std::string& key, int allowed) {
    const auto entry = servers_.find(key);
    if (entry == servers_.end() || allowed < 1)
        return;
    entry->second.limit = std::min(entry->second.limit, allowed);
}

int HostBudget::limit(const std::string& key) const {
    const auto entry = servers_.find(key);
    return entry == servers_.end() ? 0 : entry->second.limit;
}

int HostBudget::inUse(const std::string& key) const {
    const auto entry = servers_.find(key);
    return entry == servers_.end() ? 0 : entry->second.inUse;
}

int HostBudget::take(const std::string& key, int wanted) {
    const auto entry = servers_.find(key);
    // An unbudgeted key is not tracked: the site gets what it wants, at least 1, and giveBack for
    // that key does nothing.
    if (entry == servers_.end())
        return std::max(wanted, 1);
    const int room = entry->second.limit - entry->second.inUse;
    // A wanted count below 1 counts as 1. Example: limit 3, 2 in use, wanted 4 gives room 1, so 1
    // is given. If lower cut the limit below what is in use, room is negative and the result is 0.
    const int given = std::min(std::max(wanted, 1), room);
    if (given <= 0)
        return 0;
    entry->second.inUse += given;
    return given;
}

void HostBudget::giveBack(const std::string& key, int count) {
    const auto entry = servers_.find(key);
    if (entry == servers_.end())
        return;
    // Floors at 0, so giving back more than was taken cannot leave a negative count.
    entry->second.inUse = std::max(0, entry->second.inUse - count);
}
