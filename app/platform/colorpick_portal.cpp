/*
 * Asks the desktop portal for a screen colour over D-Bus and turns the answer into an Outcome.
 * Showing the sampler allocates a Pick and requests a bus connection; on_bus then subscribes to
 * the request's Response signal and calls PickColor, on_called checks the request path in the
 * reply, and on_response reads the colour. The Pick travels through these callbacks as their user
 * data. Pick::finish frees it and reports to the caller, so a callback must not touch the Pick
 * after calling finish.
 */
#include "platform/colorpick.h"

#include <gio/gio.h>

#include <atomic>
#include <string>

// The screen colour sampler of the desktop portal (org.freedesktop.portal.Screenshot.PickColor),
// spoken over GDBus without blocking: the call and the Request's Response signal both arrive on the
// main context of the calling (main) thread.
namespace tovelin::platform::colorpick {

namespace {

constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* SCREENSHOT_INTERFACE = "org.freedesktop.portal.Screenshot";
constexpr char const* REQUEST_INTERFACE = "org.freedesktop.portal.Request";

// One pick in flight; deletes itself after calling `done`.
struct Pick {
    std::function<void(Outcome)> done;
    // Null until on_bus gets a connection; the reference held here is dropped in finish.
    GDBusConnection* connection { nullptr };
    // Zero means not subscribed, as when no bus could be reached.
    guint subscription { 0 };
    std::string request_path;
    // Tells on_bus which GIO finish function matches the call that show started.
    bool private_bus { false };
    bool finished { false };

    void finish(Outcome outcome)
    {
        if (finished)
            return;
        finished = true;
        // Unsubscribing needs the connection, so it comes before the unref below.
        if (subscription != 0)
            g_dbus_connection_signal_unsubscribe(connection, subscription);
        subscription = 0;
        // Moved to a local because the Pick, and `done` with it, is deleted before the callback
        // runs. Nothing here is used afterwards, so the callback may drop the sampler or start
        // another pick.
        auto callback = std::move(done);
        if (connection)
            g_object_unref(connection);
        delete this;
        callback(std::move(outcome));
    }
};

Outcome unavailable(std::string message)
{
    Outcome outcome;
    outcome.kind = Outcome::Kind::Unavailable;
    outcome.message = std::move(message);
    return outcome;
}

// Request tokens only need to differ within this process's bus connections; they carry no App state.
std::string next_token()
{
    // The increment comes first, so the first token is tovelin_pick_1.
    static std::atomic<unsigned> counter { 0 };
    return "tovelin_pick_" + std::to_string(++counter);
}

void on_response(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer data)
{
    auto* pick = static_cast<Pick*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    // The @ format returns the dictionary as a new reference, which is released below before
    // finish.
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // Starts as Cancelled, which response 1 leaves in place. Response 0 with a colour becomes
    // Picked; 0 without one, and every other code, becomes Unavailable.
    Outcome outcome;
    if (response == 0) {
        // A "color" entry that is not three doubles gives null here, just like a missing one.
        GVariant* colour = results ? g_variant_lookup_value(results, "color", G_VARIANT_TYPE("(ddd)")) : nullptr;
        if (colour) {
            outcome.kind = Outcome::Kind::Picked;
            g_variant_get(colour, "(ddd)", &outcome.red, &outcome.green, &outcome.blue);
            g_variant_unref(colour);
        } else {
            outcome = unavailable("the portal answered without a colour");
        }
    } else if (response != 1) {
        outcome = unavailable("the portal ended the pick");
    }
    if (results)
        g_variant_unref(results);
    pick->finish(std::move(outcome));
}

void on_called(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* pick = static_cast<Pick*>(data);
    GError* error = nullptr;
    // The reply carries just the request's path; the user's choice comes later in the Response
    // signal.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        std::string message = error ? error->message : "the portal refused the call";
        if (error)
            g_error_free(error);
        pick->finish(unavailable(message));
        return;
    }
    // Older portals answer with a request path of their own choosing: listen there instead.
    gchar const* path = nullptr;
    // The & borrows the string from the reply, so request_path must take its copy before the reply
    // is released.
    g_variant_get(reply, "(&o)", &path);
    if (path && pick->request_path != path) {
        g_dbus_connection_signal_unsubscribe(pick->connection, pick->subscription);
        pick->request_path = path;
        pick->subscription = g_dbus_connection_signal_subscribe(pick->connection, PORTAL_NAME, REQUEST_INTERFACE, "Response",
                                                                pick->request_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
                                                                on_response, pick, nullptr);
    }
    g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data)
{
    auto* pick = static_cast<Pick*>(data);
    GError* error = nullptr;
    pick->connection = pick->private_bus ? g_dbus_connection_new_for_address_finish(result, &error) : g_bus_get_finish(result, &error);
    if (!pick->connection) {
        std::string message = error ? error->message : "no session bus";
        if (error)
            g_error_free(error);
        pick->finish(unavailable(message));
        return;
    }
    // Subscribe before calling, on the path the portal will use, so no answer can be missed.
    std::string sender = g_dbus_connection_get_unique_name(pick->connection);
    if (!sender.empty() && sender.front() == ':')
        sender.erase(0, 1);
    for (auto& c : sender) {
        if (c == '.')
            c = '_';
    }
    auto token = next_token();
    pick->request_path = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;
    // No match rule is registered with the bus, so this relies on the portal addressing the signal
    // to this connection.
    pick->subscription = g_dbus_connection_signal_subscribe(pick->connection, PORTAL_NAME, REQUEST_INTERFACE, "Response",
                                                            pick->request_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
                                                            on_response, pick, nullptr);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Must be the token used in request_path, or the subscription listens on the wrong path.
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_dbus_connection_call(pick->connection, PORTAL_NAME, PORTAL_PATH, SCREENSHOT_INTERFACE, "PickColor",
                           g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_called,
                           pick);
}

// Keeps no pointer to the Pick it starts, so the sampler may be destroyed while a pick is still
// waiting.
class PortalSampler final : public Sampler {
public:
    explicit PortalSampler(std::string bus_address)
        : m_bus_address(std::move(bus_address))
    {
    }

    void show(std::function<void(Outcome)> done) override
    {
        auto* pick = new Pick;
        pick->done = std::move(done);
        if (m_bus_address.empty()) {
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pick);
            return;
        }
        pick->private_bus = true;
        // The message bus flag makes GDBus register with the bus, which gives the connection the
        // unique name on_bus reads.
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        g_dbus_connection_new_for_address(m_bus_address.c_str(), flags, nullptr, nullptr, on_bus, pick);
    }

private:
    std::string m_bus_address;
};

} // namespace

std::unique_ptr<Sampler> make_portal_sampler(std::string bus_address) { return std::make_unique<PortalSampler>(std::move(bus_address)); }

} // namespace tovelin::platform::colorpick
