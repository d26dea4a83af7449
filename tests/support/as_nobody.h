#pragma once
// Runs code as the unprivileged user "nobody" (group "nogroup"), for permission
// cases that root would pass through. Needs root; tests skip without it.

#include <functional>
#include <string>
#include <sys/types.h>

struct NobodyIds {
    uid_t uid;
    gid_t gid;
};

// The ids of nobody and nogroup; throws when the system has no such user.
NobodyIds nobodyIds();

bool canSwitchToNobody();

// Runs body in a forked child that has dropped to nobody and returns the text
// body returned. Throws when the child could not run it.
std::string runAsNobody(const std::function<std::string()>& body);

// Makes path (and nothing below it) reachable and readable for everyone: mode 0755.
void openForEveryone(const std::string& path);
// Hands path to nobody and nogroup.
void giveToNobody(const std::string& path);
