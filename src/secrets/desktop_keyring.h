#pragma once
// The desktop's keyring: the freedesktop Secret Service of the user's
// session (GNOME Keyring, KWallet), through libsecret. It is asked only when
// the session names its bus (DBUS_SESSION_BUS_ADDRESS): without that, GLib
// would go looking for a bus and may start one of its own (dbus-launch),
// which a run from cron must never do. Every call ends within the time-out,
// a locked keyring's prompt included.

#include <chrono>
#include <optional>
#include <string>

class DesktopKeyring {
public:
    static constexpr std::chrono::milliseconds defaultTimeout{5000};

    explicit DesktopKeyring(std::chrono::milliseconds timeout = defaultTimeout);

    // Why this session has no keyring to ask, as a clause; empty when it has a
    // bus to ask on (whether the service answers shows in the calls).
    std::string unavailableReason() const;

    // Each throws ESecretError with the reason (no bus, no service, locked,
    // no answer within the time-out). Items are found by their id alone.
    void store(const std::string& id, const std::string& label, const std::string& secret) const;
    // nullopt when the keyring holds no item of that id.
    std::optional<std::string> lookup(const std::string& id) const;
    void remove(const std::string& id) const;

private:
    std::chrono::milliseconds timeout_;
};
