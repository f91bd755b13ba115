/*
 * Checks how the user's idle time is read, against a message bus started just for the test.
 * PrivateBus starts a dbus-daemon and keeps its address and pid; FakeIdleMonitor connects to that
 * address from its own thread and answers GetIdletime with a fixed value. The tests pass the same
 * address to user_idle_seconds, once with the monitor on the bus and once without it, where the X
 * server is the remaining source. Both tests skip when no bus could be started.
 */
#include "platform/idle.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace tovelin {
namespace {

// A private message bus for one test, ended by its pid.
class PrivateBus {
public:
    PrivateBus()
    {
        // With --fork the daemon outlives the shell that starts it, so pclose can return while the
        // bus keeps running. The two print options write the address and then the pid to stdout,
        // one line each, which is the order read below.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
        if (!out)
            return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) {
            m_address = line;
            while (!m_address.empty() && (m_address.back() == '\n' || m_address.back() == '\r'))
                m_address.pop_back();
        }
        if (std::fgets(line, sizeof line, out))
            m_pid = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus()
    {
        // The pid stays 0 when the daemon did not start, and kill with pid 0 would signal the
        // test's own process group.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    [[nodiscard]] std::string const& address() const { return m_address; }

private:
    std::string m_address;
    int m_pid { 0 };
};

// Stands in for Mutter's idle monitor: answers GetIdletime with a fixed number of milliseconds,
// served from a thread of its own so the caller's blocking call gets its answer.
class FakeIdleMonitor {
public:
    FakeIdleMonitor(std::string address, guint64 idle_ms)
        : m_idle_ms(idle_ms)
    {
        m_thread = std::thread([this, address] { serve(address); });
        // The test reads m_serving as soon as the constructor returns, so it waits here until
        // serve() has settled it.
        while (!m_ready.load())
            std::this_thread::yield();
    }
    ~FakeIdleMonitor()
    {
        if (m_loop)
            g_main_loop_quit(m_loop);
        // serve() uses this object's members until it returns, so the thread has to end before
        // they are destroyed.
        m_thread.join();
    }
    [[nodiscard]] bool serving() const { return m_serving; }

private:
    static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        if (g_strcmp0(method, "GetIdletime") == 0)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(t)", static_cast<FakeIdleMonitor*>(data)->m_idle_ms));
        else
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no");
    }

    void serve(std::string const& address)
    {
        GMainContext* context = g_main_context_new();
        // GDBus delivers method calls to the context that is the thread's default when the object
        // is registered. This therefore comes before the registration, so that on_call runs in
        // this thread's loop.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* connection = address.empty() ? nullptr : g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
        g_clear_error(&error);
        guint registration = 0;
        if (connection) {
            static char const* const xml = "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                                           "<method name='GetIdletime'><arg type='t' direction='out'/></method></interface></node>";
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
            static GDBusInterfaceVTable const vtable = { on_call, nullptr, nullptr, { nullptr } };
            registration = g_dbus_connection_register_object(connection, "/org/gnome/Mutter/IdleMonitor/Core", info->interfaces[0], &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            // The object is registered before the name is requested, so a caller that finds the
            // name also finds the object behind it.
            GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.gnome.Mutter.IdleMonitor", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            g_clear_error(&error);
            m_serving = owned != nullptr && registration != 0;
            if (owned)
                g_variant_unref(owned);
        }
        m_loop = g_main_loop_new(context, FALSE);
        // Stored after m_serving and m_loop are set, so a thread that sees true here also sees
        // both of those values.
        m_ready.store(true);
        if (m_serving)
            g_main_loop_run(m_loop);
        if (registration)
            g_dbus_connection_unregister_object(connection, registration);
        if (connection)
            g_object_unref(connection);
        g_main_loop_unref(m_loop);
        m_loop = nullptr;
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    guint64 m_idle_ms;
    std::atomic<bool> m_ready { false };
    bool m_serving { false };
    GMainLoop* m_loop { nullptr };
    std::thread m_thread;
};

TEST(PlatformIdle, TheDesktopsIdleMonitorAnswersInMilliseconds)
{
    PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "no dbus-daemon to run a private bus";
    // Declared after the bus, so it is destroyed first and drops its connection before the daemon
    // is told to stop. 42,500 milliseconds have to come back as 42.5 seconds.
    FakeIdleMonitor monitor(bus.address(), 42'500);
    ASSERT_TRUE(monitor.serving());
    auto seconds = platform::user_idle_seconds(bus.address());
    ASSERT_TRUE(seconds);
    EXPECT_DOUBLE_EQ(*seconds, 42.5);
}

TEST(PlatformIdle, WithoutAMonitorOnTheBusTheXServerAnswers)
{
    PrivateBus bus;
    if (bus.address().empty())
        GTEST_SKIP() << "no dbus-daemon to run a private bus";
    auto seconds = platform::user_idle_seconds(bus.address());
    if (!std::getenv("DISPLAY")) {
        EXPECT_FALSE(seconds); // no source at all: unknown, never a made-up 0
        return;
    }
    ASSERT_TRUE(seconds) << "the X server's screensaver extension did not answer";
    // The real idle time depends on the machine, so only the lower bound can be checked.
    EXPECT_GE(*seconds, 0.0);
}

} // namespace
} // namespace tovelin
