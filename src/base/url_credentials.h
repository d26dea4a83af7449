#pragma once
// Addresses are shown and logged, their passwords never: a URL or server
// text with "user:password@" in front of its host keeps the user name and
// shows the password as "********".

#include <string>

// The text with the password of every address in it masked: in each
// blank-separated word, the part between the first ":" and the last "@" of
// its authority (after "scheme://" when there is one, up to the first "/",
// "?" or "#"). "https://user:pass@host/p" gives
// "https://user:********@host/p"; anything without such a password is
// returned as it is.
std::string maskedCredentials(const std::string& text);
