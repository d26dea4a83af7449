#pragma once

#include <cstddef>
#include <string>

// True for an existing regular file, or a link to one; a folder is no file.
// A path holding a NUL byte names nothing.
bool isRegularFile(const std::string& path);

// True for an existing folder, or a link to one.
bool isDirectory(const std::string& path);

// Reads the whole file into content. Returns 0, or the errno value of the open
// or read that failed (EISDIR for a folder, EINVAL for anything else that is
// not a regular file: a fifo or a device is never waited on); content then
// holds what was read before the failure.
int readWholeFile(const std::string& path, std::string& content);

// Reads the whole file open at fd into content (appending). Returns 0 or the
// errno value of the read that failed.
int readAll(int fd, std::string& content);

// Writes all of content to fd, going on after interrupted or short writes.
// Returns 0 or the errno value of the write that failed.
int writeAll(int fd, const std::string& content);
int writeAll(int fd, const char* data, std::size_t size);
