#pragma once

#include "app/platform_seams.h"

#include <string>

// The named lock as a file in the user's runtime folder held with flock(): the
// system drops it when the process ends, however it ends. Like a named mutex
// it "exists" while any instance holds it: the first takes it exclusively to
// learn that it is first, then every instance keeps a shared hold.
class FileInstanceLock : public InstanceLockSeam {
public:
    explicit FileInstanceLock(std::string runtimeFolder);
    ~FileInstanceLock() override;
    bool acquire(const std::string& name) override;
    void release() override;

    // $XDG_RUNTIME_DIR, else /tmp/<uid> (made private to the user).
    static std::string defaultRuntimeFolder();

private:
    std::string folder_;
    int fd_ = -1;
};
