/*
 * Takes a colour pick through the portal route over a real D-Bus connection, from
 * platform::colorpick::pick_native to the clipboard and the page. A private dbus-daemon carries
 * the messages, FakePortal owns the portal's name on it, and the sampler is given that bus's
 * address. The fake's handler is dispatched by the GLib main context, so it answers only while
 * pick_and_wait runs the loop. If the bus or the fake cannot start, the tests are skipped.
 */
#include "core/app.h"
#include "core/debug_log.h"
#include "platform/colorpick.h"

#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

namespace tovelin {
namespace {

// A private message bus for one test, ended by its pid.
class PrivateBus {
public:
    // If the daemon cannot be run or prints nothing, the address stays empty and the pid 0, which
    // SetUp turns into a skip.
    PrivateBus()
    {
        // With --fork the daemon goes on in the background after the command ends, so closing the
        // pipe does not stop it. The two reads below rely on the address being printed before the
        // pid.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, out))
            m_address = trim(line);
        if (std::fgets(line, sizeof line, out))
            m_pid = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus()
    {
        // The check matters: kill with a pid of 0 would signal the test's own process group.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    [[nodiscard]] std::string const& address() const { return m_address; }

private:
    // fgets keeps the line end, which is not part of the address.
    static std::string trim(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        return text;
    }
    std::string m_address;
    int m_pid { 0 };
};

// Stands in for xdg-desktop-portal: answers PickColor on the request path the caller predicts and
// then sends the Response signal to the caller alone, as the real portal does.
struct FakePortal {
    GDBusConnection* connection { nullptr };
    guint registration { 0 };
    // 0 sends the colour along; with another value the results stay empty. It is read during the
    // call, so a test sets it before picking.
    guint32 response { 0 };
    // The blue part is above 1 on purpose, to show that it is capped: 0.5 x 255 = 127.5 becomes 80
    // in hex, and 1.2 becomes FF.
    double colour[3] { 0.5, 0.0, 1.2 };
    int calls { 0 };

    static void on_call(GDBusConnection* connection, gchar const* sender, gchar const*, gchar const*, gchar const* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* portal = static_cast<FakePortal*>(data);
        if (g_strcmp0(method, "PickColor") != 0) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
            return;
        }
        ++portal->calls;
        GVariant* options = nullptr;
        gchar const* parent = nullptr;
        // parent is borrowed from the parameters, while options is a new reference that has to be
        // released here.
        g_variant_get(parameters, "(&s@a{sv})", &parent, &options);
        // Stays in use when the caller sends no handle_token.
        gchar const* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // Skips the leading colon of the unique name and turns dots into underscores: :1.42
        // becomes 1_42 in the request path.
        std::string caller = sender + 1;
        for (auto& c : caller) {
            if (c == '.')
                c = '_';
        }
        // token may point into options, so the path is built before options is released.
        std::string path = std::string("/org/freedesktop/portal/desktop/request/") + caller + "/" + token;
        g_variant_unref(options);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (portal->response == 0)
            g_variant_builder_add(&results, "{sv}", "color", g_variant_new("(ddd)", portal->colour[0], portal->colour[1], portal->colour[2]));
        // g_variant_new takes over the contents of the builder, so it needs no clearing of its
        // own.
        g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", portal->response, &results), nullptr);
    }

    // The object is registered before the name is requested, so whoever finds the name on the bus
    // also finds the object behind it. Returns false when connecting, registering or the name
    // request fails.
    bool start(std::string const& address)
    {
        GError* error = nullptr;
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            return false;
        }
        static char const* const xml = "<node><interface name='org.freedesktop.portal.Screenshot'>"
                                       "<method name='PickColor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
                                       "<arg type='o' direction='out'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static GDBusInterfaceVTable const vtable = { on_call, nullptr, nullptr, { nullptr } };
        // The handler gets this pointer as its data, so the struct must stay in place until the
        // destructor unregisters it.
        registration = g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                                         nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!owned) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(owned);
        return registration != 0;
    }

    ~FakePortal()
    {
        // There is no connection when start was never reached, as with an empty bus address, or
        // could not connect.
        if (connection) {
            if (registration)
                g_dbus_connection_unregister_object(connection, registration);
            g_object_unref(connection);
        }
    }
};

class ColorpickPortalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts each test with a reset log, in which the outcome of its pick is then looked for.
        debug::testing::reset();
        // The address is tested first, so no connection is tried without a bus. A skip here also
        // keeps the test body from running.
        if (bus.address().empty() || !portal.start(bus.address()))
            GTEST_SKIP() << "no dbus-daemon to run a private bus";
        platform::colorpick::set_sampler_factory(app, [this] { return platform::colorpick::make_portal_sampler(bus.address()); });
        ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "ws_1", .title = "Acme" }));
        shell::WebViewSpec tab;
        // This is the view a pick for t-1 must reach with its script.
        tab.label = "tabwv_t_1";
        tab.window = "ws_1";
        tab.kind = shell::ViewKind::Tab;
        tab.url = "https://example.com";
        ASSERT_TRUE(shell.create_webview(tab));
    }

    // Runs the shell's queue and the GLib loop until the pick has logged its outcome.
    bool pick_and_wait()
    {
        // Taken before the pick starts, since growth of the log is the sign that the outcome has
        // arrived.
        auto before = debug::debug_dump().size();
        platform::colorpick::pick_native(app, "t-1");
        shell.run_until_idle();
        // A guard against a portal that never answers; the test does not measure time.
        bool expired = false;
        // The timer also wakes the blocking iteration below, which could otherwise wait forever.
        guint guard = g_timeout_add_seconds(20, [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        }, &expired);
        while (!expired && debug::debug_dump().size() == before)
            g_main_context_iteration(nullptr, TRUE);
        // A timer that has fired has already removed itself. One still pending must go, because it
        // holds the address of a local variable.
        if (!expired)
            g_source_remove(guard);
        return !expired;
    }

    // Members are destroyed in reverse order: app goes before the shell and directory it was built
    // on, and the portal drops its connection before the bus is stopped.
    PrivateBus bus;
    FakePortal portal;
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app { shell, dir.path(), 1 };
    ::tovelin::testing::WithStartupObjects objects { app };
};

TEST_F(ColorpickPortalTest, APickedColourTravelsFromThePortalToClipboardAndPage)
{
    ASSERT_TRUE(pick_and_wait());
    EXPECT_EQ(portal.calls, 1);
    EXPECT_EQ(shell.clipboard_text(), "#8000FF");
    // Exactly one script, so the page is told of the pick once.
    ASSERT_EQ(shell.scripts_for("tabwv_t_1").size(), 1u);
    EXPECT_EQ(shell.scripts_for("tabwv_t_1")[0], R"(window.__tvctxPicked&&window.__tvctxPicked("#8000FF"))");
}

TEST_F(ColorpickPortalTest, ACancelInThePortalIsACancel)
{
    portal.response = 1;
    ASSERT_TRUE(pick_and_wait());
    // The clipboard has never been set, which is different from holding an empty text.
    EXPECT_EQ(shell.clipboard_text(), std::nullopt);
    EXPECT_NE(debug::debug_dump().find("PICK t-1: cancelled"), std::string::npos);
}

} // namespace
} // namespace tovelin
