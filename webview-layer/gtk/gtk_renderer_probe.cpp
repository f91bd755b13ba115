// The WebGL renderer's name, learnt in a page of our own instead of a tab's.
//
// Starting WebGL brings the graphics stack up in the page's web process, and it stays there for
// the process's life: about 9 MiB in the first tab, which a person may keep open all day. The
// probe runs instead in a hidden view of the tabs' web context (so the same process set-up and
// settings as a tab's) on an empty document; its process is ended as soon as it answered.
#include "gtk_shell_impl.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace tovelin::gtk {

namespace {

struct RendererProbe {
    GtkShell* shell;
    std::shared_ptr<std::atomic<bool>> alive; // false once the shell is torn down
    WebKitWebView* view; // ours
    std::string script;
    bool asked { false };
    bool answered { false };
};

// The name goes to the delegate and on to every web process; the view and its process go.
gboolean finish(gpointer data)
{
    auto* probe = static_cast<RendererProbe*>(data);
    g_signal_handlers_disconnect_by_data(probe->view, probe);
    webkit_web_view_terminate_web_process(probe->view);
    g_object_unref(probe->view);
    delete probe;
    return G_SOURCE_REMOVE;
}

void answer(RendererProbe& probe, std::string const& name)
{
    if (std::exchange(probe.answered, true))
        return;
    if (probe.alive->load()) {
        if (auto* delegate = probe.shell->engine()) {
            delegate->renderer_probed(name);
            share_renderer(webkit_web_view_get_context(probe.view), delegate->page_renderer());
        }
    }
    // Not from inside one of the view's own signals.
    g_idle_add(finish, &probe);
}

void probed_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* probe = static_cast<RendererProbe*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string name = "err";
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        name = text ? text : "err";
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    g_clear_error(&error);
    answer(*probe, name);
}

void probe_load_changed_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* probe = static_cast<RendererProbe*>(data);
    if (event != WEBKIT_LOAD_FINISHED || std::exchange(probe->asked, true))
        return;
    webkit_web_view_call_async_javascript_function(view, probe->script.c_str(), static_cast<gssize>(probe->script.size()), nullptr, nullptr,
        nullptr, nullptr, probed_cb, probe);
}

gboolean probe_load_failed_cb(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer data)
{
    answer(*static_cast<RendererProbe*>(data), "err");
    return TRUE;
}

void probe_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    answer(*static_cast<RendererProbe*>(data), "err");
}

} // namespace

void GtkShell::probe_renderer(WebKitWebContext* context, std::string script)
{
    // The settings a tab view starts with, where WebGL is as the engine has it.
    WebKitSettings* settings = webkit_settings_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
        m_app_session.get(), "settings", settings, nullptr)));
    g_object_unref(settings);
    auto* probe = new RendererProbe { this, m_posts_alive, view, std::move(script) };
    g_signal_connect(view, "load-changed", G_CALLBACK(probe_load_changed_cb), probe);
    g_signal_connect(view, "load-failed", G_CALLBACK(probe_load_failed_cb), probe);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(probe_terminated_cb), probe);
    webkit_web_view_load_uri(view, "about:blank");
}

} // namespace tovelin::gtk
