#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

// A real test server run by Debian's Python (/usr/bin/python3) on 127.0.0.1.
// The script is a file of tests/servers; it binds free ports and announces
// them on its standard output as lines "key=value", then a line "READY".
// The process is ended (SIGTERM, then SIGKILL) when the object goes.
class ServerProcess {
public:
    ServerProcess(const std::string& script, const std::vector<std::string>& arguments,
                  int readyTimeoutMs = 20000);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // A value the script announced, e.g. value("port"); throws when absent.
    std::string value(const std::string& key) const;
    int port(const std::string& key = "port") const;

    // Ends the server at once (SIGKILL), as a crash or a pulled plug would:
    // its connections are closed by the system and its port refuses.
    void killNow();

    // Full path of a script in tests/servers.
    static std::string scriptPath(const std::string& name);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::map<std::string, std::string> values_;
};
