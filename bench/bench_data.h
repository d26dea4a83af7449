#pragma once

#include <cstdint>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

// Writes a file of pseudo-random bytes for real (not sparse), so reading it
// back costs what reading a real file costs.
inline void writePseudoRandomFile(const std::string& path, long long size, std::uint64_t state) {
    constexpr std::size_t chunkSize = 1 << 20;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + path);
    std::vector<unsigned char> chunk(chunkSize);
    for (long long written = 0; written < size; written += static_cast<long long>(chunkSize)) {
        for (auto& byte : chunk) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            byte = static_cast<unsigned char>(state >> 56);
        }
        if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path);
        }
    }
    ::close(fd);
}

// A page of minSize to maxSize random bytes; the same random state gives the
// same site in every run.
inline std::string randomPage(std::mt19937& random, int minSize, int maxSize) {
    std::uniform_int_distribution<int> size(minSize, maxSize);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string content(static_cast<std::size_t>(size(random)), ' ');
    for (char& c : content)
        c = static_cast<char>(byte(random));
    return content;
}
