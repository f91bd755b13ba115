/*
 * Asks a chain of sources how long the user has been idle and returns the first answer in seconds.
 * Both public overloads differ just in how they get a bus connection; they hand it to ask_sources,
 * which tries the two D-Bus services in order and falls back to X11. A source that fails yields
 * none instead of an error, so the next one gets its turn. The X11 display and its tried flag are
 * process-wide and guarded by one mutex.
 */
#include "platform/idle.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

namespace tovelin::platform {

namespace {

// Applies to each method call, so two silent services can cost 500 ms before X11 is asked.
constexpr int BUS_TIMEOUT_MS = 250;

// One D-Bus method answering a single unsigned number of milliseconds.
struct BusSource {
    char const* name;
    char const* path;
    char const* interface;
    char const* method;
    char const* reply_type;
};

// Mutter answers "(t)" milliseconds. The freedesktop ScreenSaver method is answered in practice by
// KDE's session, which counts milliseconds as "(u)".
constexpr BusSource MUTTER { "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core", "org.gnome.Mutter.IdleMonitor",
    "GetIdletime", "(t)" };
constexpr BusSource SCREENSAVER { "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
    "GetSessionIdleTime", "(u)" };

std::optional<double> ask_bus(GDBusConnection* bus, BusSource const& source)
{
    GError* error = nullptr;
    // The expected reply type makes GLib report a differently shaped reply as an error, so the
    // unpacking below can rely on it. NO_AUTO_START keeps the question from launching a service
    // that isn't running.
    GVariant* reply = g_dbus_connection_call_sync(bus, source.name, source.path, source.interface, source.method, nullptr,
        G_VARIANT_TYPE(source.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START, BUS_TIMEOUT_MS, nullptr, &error);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint64 ms = 0;
    // Character 1 is the type inside the parentheses: 't' for "(t)", 'u' for "(u)".
    if (source.reply_type[1] == 't') {
        g_variant_get(reply, "(t)", &ms);
    } else {
        // g_variant_get writes exactly 32 bits for "u", so it needs a guint32 of its own before
        // widening.
        guint32 small = 0;
        g_variant_get(reply, "(u)", &small);
        ms = small;
    }
    g_variant_unref(reply);
    return static_cast<double>(ms) / 1000.0;
}

// The X display stays open for the process; the extension is asked under one mutex.
std::mutex x11_mutex; // guards x11_display and x11_tried
Display* x11_display = nullptr;
bool x11_tried = false;

std::optional<double> ask_x11()
{
    std::lock_guard lock(x11_mutex);
    if (!x11_tried) {
        // Set before the attempt, so a failed open is not repeated on later calls.
        x11_tried = true;
        if (std::getenv("DISPLAY"))
            x11_display = XOpenDisplay(nullptr);
        int event_base = 0;
        int error_base = 0;
        // Without the extension the display is of no use; closing and clearing it makes later
        // calls return none at once.
        if (x11_display && !XScreenSaverQueryExtension(x11_display, &event_base, &error_base)) {
            XCloseDisplay(x11_display);
            x11_display = nullptr;
        }
    }
    if (!x11_display)
        return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info)
        return std::nullopt;
    std::optional<double> seconds;
    if (XScreenSaverQueryInfo(x11_display, DefaultRootWindow(x11_display), info))
        seconds = static_cast<double>(info->idle) / 1000.0;
    XFree(info);
    return seconds;
}

// Takes over the caller's reference to `bus` and releases it; a null bus goes straight to X11.
std::optional<double> ask_sources(GDBusConnection* bus)
{
    std::optional<double> seconds;
    if (bus) {
        for (auto const& source : { MUTTER, SCREENSAVER }) {
            if ((seconds = ask_bus(bus, source)))
                break;
        }
        g_object_unref(bus);
    }
    return seconds ? seconds : ask_x11();
}

} // namespace

std::optional<double> user_idle_seconds()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    return ask_sources(bus);
}

std::optional<double> user_idle_seconds(std::string const& bus_address)
{
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, &error);
    g_clear_error(&error);
    return ask_sources(bus);
}

} // namespace tovelin::platform
