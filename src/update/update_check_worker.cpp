#include "update/update_check.h"

#include <curl/curl.h>
#include <mutex>

namespace {

constexpr const char* agentText = "Oskelund Update Check";
constexpr const char* versionKey = "Version=";
constexpr std::size_t versionKeyLength = 8;
constexpr std::size_t versionLength = 7;
constexpr long readSize = 1024;

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Finds the first "Version=" in the body as it streams in and keeps the seven
// characters after it. The body counts as text only up to its first NUL byte.
// Memory stays bounded whatever the server sends.
class VersionScanner {
public:
    void feed(const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size && !decided(); ++i) {
            const char c = data[i];
            if (c == '\0') {
                endOfText_ = true;
            } else if (!found_) {
                window_.push_back(c);
                if (window_.size() > versionKeyLength)
                    window_.erase(0, 1);
                found_ = window_ == versionKey;
            } else {
                version_.push_back(c);
            }
        }
    }

    // Nothing later in the body can change the outcome.
    bool decided() const { return endOfText_ || version_.size() == versionLength; }

    std::string outcome(const std::string& currentVersion) const {
        if (!found_)
            return updateOutcomeNone;
        return version_ == currentVersion ? updateOutcomeNone : updateOutcomeNewer;
    }

private:
    std::string window_;
    std::string version_;
    bool found_ = false;
    bool endOfText_ = false;
};

std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& scanner = *static_cast<VersionScanner*>(user);
    scanner.feed(data, size * count);
    // Once decided, stop the transfer: the rest of the body cannot matter.
    return scanner.decided() ? 0 : size * count;
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (handle)
            curl_easy_cleanup(handle);
        curl_slist_free_all(headers);
    }
};

} // namespace

std::string updateCheckWorker(const std::string& url, const std::string& currentVersion,
                              UpdateRequestLimits limits) {
    initialiseCurlOnce();
    EasyHandle easy;
    if (easy.handle == nullptr)
        return updateOutcomeError;
    CURL* curl = easy.handle;
    // Always from the server itself, never from a cache on the way.
    easy.headers = curl_slist_append(easy.headers, "Cache-Control: no-cache");
    easy.headers = curl_slist_append(easy.headers, "Pragma: no-cache");

    VersionScanner scanner;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agentText);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, readSize);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &scanner);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L); // required on worker threads
    const CURLcode transfer = curl_easy_perform(curl);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 0)
        return updateOutcomeError; // no response at all: refused, unresolved, timed out
    if (status != 200)
        return updateOutcomeError2;
    // A body that broke off is a failed transfer, unless what arrived had
    // already decided the answer (the scanner also stops the transfer itself
    // once decided).
    if (transfer != CURLE_OK && !scanner.decided())
        return updateOutcomeError;
    return scanner.outcome(currentVersion);
}
