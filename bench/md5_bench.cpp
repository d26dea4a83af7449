// Fingerprint speed against OpenSSL's MD5 on the same file with the same
// 8192-byte reads, and the peak memory of fingerprinting a small and a large
// file (it must not grow with the file's size). Run through scripts/bench.sh.

#include "bench_data.h"

#include "base/fingerprint.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t readSize = 8192;
constexpr long long MiB = 1024 * 1024;

void fail(const std::string& what) {
    std::fprintf(stderr, "md5_bench: %s\n", what.c_str());
    std::exit(1);
}

void writeDataFile(const std::string& path, long long size) {
    writePseudoRandomFile(path, size, 0x9E3779B97F4A7C15ull);
}

// A sparse file with a little data at each end.
void writeSparseFile(const std::string& path, long long size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0 || ::pwrite(fd, "head", 4, 0) != 4 ||
        ::pwrite(fd, "tail", 4, size - 4) != 4)
        fail("cannot write " + path);
    ::close(fd);
}

std::string opensslFingerprint(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open " + path);
    std::vector<unsigned char> buffer(readSize);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    ::close(fd);
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        text += hex;
    }
    return text;
}

template <typename Work> double seconds(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Peak resident memory (KiB) of a child process that fingerprints the file.
long peakMemoryOfFingerprint(const std::string& path) {
    const pid_t child = ::fork();
    if (child < 0)
        fail("fork failed");
    if (child == 0) {
        const std::string text = fileFingerprint(path);
        ::_exit(text.size() == 32 ? 0 : 1);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        fail("the fingerprinting child failed");
    return usage.ru_maxrss;
}

} // namespace

int main() {
    TempDir dir;
    const std::string dataFile = dir.file("data-256MiB.bin");
    const long long dataSize = 256 * MiB;
    writeDataFile(dataFile, dataSize);

    // Warm the page cache and check that both agree.
    const std::string ours = fileFingerprint(dataFile);
    if (ours != opensslFingerprint(dataFile))
        fail("fileFingerprint and OpenSSL disagree on " + dataFile);

    constexpr int rounds = 7;
    std::vector<double> oursTimes, opensslTimes;
    for (int round = 0; round < rounds; ++round) {
        oursTimes.push_back(seconds([&] { fileFingerprint(dataFile); }));
        opensslTimes.push_back(seconds([&] { opensslFingerprint(dataFile); }));
    }
    std::sort(oursTimes.begin(), oursTimes.end());
    std::sort(opensslTimes.begin(), opensslTimes.end());
    const double mib = static_cast<double>(dataSize) / MiB;
    const double oursRate = mib / oursTimes[rounds / 2];
    const double opensslRate = mib / opensslTimes[rounds / 2];
    std::printf("MD5 of a 256 MiB file, 8192-byte reads, median of %d rounds:\n", rounds);
    std::printf("  fileFingerprint : %8.1f MiB/s\n", oursRate);
    std::printf("  OpenSSL EVP MD5 : %8.1f MiB/s\n", opensslRate);
    std::printf("  ratio           : %8.3f (goal >= 0.9)\n", oursRate / opensslRate);

    const std::string smallFile = dir.file("sparse-16MiB.bin");
    const std::string largeFile = dir.file("sparse-1GiB.bin");
    writeSparseFile(smallFile, 16 * MiB);
    writeSparseFile(largeFile, 1024 * MiB);
    const long smallPeak = peakMemoryOfFingerprint(smallFile);
    const long largePeak = peakMemoryOfFingerprint(largeFile);
    std::printf("Peak resident memory of a process fingerprinting one file:\n");
    std::printf("  16 MiB file : %8ld KiB\n", smallPeak);
    std::printf("  1 GiB file  : %8ld KiB\n", largePeak);
    std::printf("  growth      : %8ld KiB\n", largePeak - smallPeak);
    return oursRate / opensslRate >= 0.9 ? 0 : 2;
}
