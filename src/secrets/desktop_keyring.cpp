#include "secrets/desktop_keyring.h"

#include "secrets/secret_error.h"

#include <condition_variable>
#include <cstdlib>
#include <libsecret/secret.h>
#include <memory>
#include <mutex>
#include <thread>

namespace {

const SecretSchema& passwordSchema() {
    static const SecretSchema schema = {
        "org.brindlequill.Password",
        SECRET_SCHEMA_NONE,
        {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return schema;
}

std::string secondsText(std::chrono::milliseconds timeout) {
    const long long ms = timeout.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        const std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        text += "." + fraction.substr(0, fraction.find_last_not_of('0') + 1);
    }
    return text + " s";
}

// One call to the keyring: cancelled when the time-out passes first (libsecret's
// calls wait for D-Bus replies and prompts with no limit of their own).
class KeyringCall {
public:
    explicit KeyringCall(std::chrono::milliseconds timeout)
        : cancellable_(g_cancellable_new()), watcher_([this, timeout] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, timeout, [this] { return done_; })) {
                  timedOut_ = true;
                  g_cancellable_cancel(cancellable_);
              }
          }) {}
    ~KeyringCall() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_one();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    KeyringCall(const KeyringCall&) = delete;
    KeyringCall& operator=(const KeyringCall&) = delete;

    GCancellable* cancellable() const { return cancellable_; }

    // GLib ends the whole process when the bus of its shared session
    // connection goes away, unless told otherwise: a keyring leaving must not
    // end a run (later calls then fail, and say so).
    void keepProcessWhenTheBusGoes() const {
        GError* error = nullptr;
        if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable_, &error)) {
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            g_object_unref(bus);
        } else if (error) {
            g_error_free(error); // the call itself will fail and say why
        }
    }

    // The reason of a failed call: the time-out when it was what ended the call.
    std::string reason(const GError* error, std::chrono::milliseconds timeout) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (timedOut_ && error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                return "the desktop's keyring did not answer within " + secondsText(timeout);
        }
        return "the desktop's keyring failed: " +
               std::string(error && error->message ? error->message : "an unknown failure");
    }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    bool timedOut_ = false;
    std::thread watcher_;
};

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

Attributes attributesOf(const std::string& id) {
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal), &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), const_cast<char*>("id"), const_cast<char*>(id.c_str()));
    return attributes;
}

[[noreturn]] void fail(KeyringCall& call, GError* error, std::chrono::milliseconds timeout) {
    const std::string reason = call.reason(error, timeout);
    if (error)
        g_error_free(error);
    throw ESecretError(reason);
}

} // namespace

DesktopKeyring::DesktopKeyring(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::string DesktopKeyring::unavailableReason() const {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus)
        return "this session has no desktop keyring to ask (DBUS_SESSION_BUS_ADDRESS is not "
               "set, as under cron or a system service)";
    return {};
}

void DesktopKeyring::store(const std::string& id, const std::string& label,
                           const std::string& secret) const {
    if (const std::string reason = unavailableReason(); !reason.empty())
        throw ESecretError(reason);
    const Attributes attributes = attributesOf(id);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                          "application/octet-stream");
    KeyringCall call(timeout_);
    call.keepProcessWhenTheBusGoes();
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_binary_sync(
        &passwordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
        call.cancellable(), &error);
    secret_value_unref(value);
    if (!stored)
        fail(call, error, timeout_);
}

std::optional<std::string> DesktopKeyring::lookup(const std::string& id) const {
    if (const std::string reason = unavailableReason(); !reason.empty())
        throw ESecretError(reason);
    const Attributes attributes = attributesOf(id);
    KeyringCall call(timeout_);
    call.keepProcessWhenTheBusGoes();
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(&passwordSchema(), attributes.get(),
                                                             call.cancellable(), &error);
    if (error)
        fail(call, error, timeout_);
    if (!value)
        return std::nullopt;
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::string secret(bytes, size);
    secret_value_unref(value);
    return secret;
}

void DesktopKeyring::remove(const std::string& id) const {
    if (const std::string reason = unavailableReason(); !reason.empty())
        throw ESecretError(reason);
    const Attributes attributes = attributesOf(id);
    KeyringCall call(timeout_);
    call.keepProcessWhenTheBusGoes();
    GError* error = nullptr;
    secret_password_clearv_sync(&passwordSchema(), attributes.get(), call.cancellable(), &error);
    if (error)
        fail(call, error, timeout_);
}
