#include "base/system_error.h"

#include <cstring>

std::string systemErrorText(int code) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result = text ? text : "";
    if (result.size() > 255)
        result.resize(255);
    while (!result.empty()) {
        const char last = result.back();
        if (last == ' ' || last == '\r' || last == '\n' || last == '.' || last == '\t')
            result.pop_back();
        else
            break;
    }
    return result;
}
