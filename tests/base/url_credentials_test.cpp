// The password of an address never shows: the edge cases of what is an
// address's password and what only looks like one.
#include "base/url_credentials.h"

#include <gtest/gtest.h>

TEST(MaskedCredentials, OnlyThePasswordBeforeTheHostIsMasked) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"https://user:pa55@ping.example/abc?k=1", "https://user:********@ping.example/abc?k=1"},
        {"https://user:p:a@ss@ping.example:8443/", "https://user:********@ping.example:8443/"},
        {"ftp://webmaster:pa55@127.0.0.1:2121", "ftp://webmaster:********@127.0.0.1:2121"},
        {"webmaster:pa55@ftp.example.org", "webmaster:********@ftp.example.org"},
        {"https://:pa55@host/", "https://:********@host/"},
        // No password: a user name alone, an address, "@" past the host.
        {"https://user@host/", "https://user@host/"},
        {"admin@example.com", "admin@example.com"},
        {"https://host:8443/a:b@c", "https://host:8443/a:b@c"},
        {"https://host/?to=a:b@c", "https://host/?to=a:b@c"},
        {"Name <a@example.com>", "Name <a@example.com>"},
        {"", ""},
        // Each word of a line on its own.
        {"to https://u:pa55@h/x failed (u:p@h)", "to https://u:********@h/x failed (u:********@h)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(maskedCredentials(c.text), c.shown) << c.text;
}
