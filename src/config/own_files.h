#pragma once
// The program's own work folders and the files in them, reached without ever
// following a symbolic link: a link put in their place (by mistake or on
// purpose) must not make the program delete, replace or write someone
// else's file.

#include <chrono>
#include <string>

// A folder held open by descriptor; files are created, opened and removed
// relative to it, so the folder cannot be swapped for a link meanwhile.
class OwnFolder {
public:
    OwnFolder() = default;
    ~OwnFolder();
    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // Opens the folder at path, whose last part must be a real folder, not a
    // link to one. With create, a missing folder is made first.
    static OwnFolder open(const std::string& path, bool create);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Why the folder could not be opened (an errno value), 0 when it is open.
    int error() const { return error_; }
    // Whether it failed because something other than a folder stands there
    // (a link, a file).
    bool notARealFolder() const;

private:
    int fd_ = -1;
    int error_ = 0;
};

// Creates a new, empty file prefix + six random letters or digits in the
// folder (never through a link, never an existing name) and opens it for
// writing. Returns the descriptor and sets name, or -1 with errno set.
int createTempFileIn(int folderFd, const std::string& prefix, std::string& name);

// Removes whatever non-folder entry (file or link, never what a link points
// to) stands under name in the folder. 0, or the errno of the failed removal.
int removeEntry(int folderFd, const std::string& name);

// Removes the regular files named prefix + six letters or digits, as
// createTempFileIn and mkstemp name them, that were last written at least
// minimumAge ago: left by an interrupted transfer, not one still running in
// another process on the same folder. Links and folders of such names are
// left alone. Returns how many went.
int removeStaleTempFiles(int folderFd, const std::string& prefix, std::chrono::seconds minimumAge);
