// The least GTK 4 + WebKitGTK 6 program that does what Tovelin's windows do, the yardstick of
// bench_side_by_side: one window, N web views in a stack (the first shown, as a browser shows one
// tab), every view on one persistent network session, the first view answering script messages
// through the engine's reply. It links nothing but GTK and WebKitGTK.
//
//   bench_least_webkit --data-dir DIR --url URL [--views N] [--related K]
//
// --related K adds K views that share the first view's web process (WebKit's related views), as
// the program's own small views (a window's toolbar and side strip) share Home's; they come right
// after the first view and are counted among the views that load.
//
// Standard error gets a line "trace: view v<i> loaded (monotonic <ms>)" whenever view i finishes
// a load (the same form as the program's own trace). Standard input takes one request a line:
//   tab            a new view on top of the stack, loading URL
//   reload         the shown view loads its page again
//   round-trip N   the first view's page sends N messages one after another and answers the mean
//                  time per round trip in microseconds: "result round-trip <us>" on standard error
//   quit           ends the program
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Least {
    GtkWidget* window { nullptr };
    GtkWidget* stack { nullptr };
    WebKitNetworkSession* session { nullptr };
    WebKitUserContentManager* content { nullptr };
    std::vector<WebKitWebView*> views;
    std::string url;
    bool done { false };
};

void trace(std::string const& phase)
{
    std::fprintf(stderr, "trace: %s (monotonic %.3f)\n", phase.c_str(), static_cast<double>(g_get_monotonic_time()) / 1000.0);
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    if (event == WEBKIT_LOAD_FINISHED)
        trace("view v" + std::to_string(GPOINTER_TO_INT(data)) + " loaded");
}

// The least a handler does: read the command's name and answer through the engine's reply.
gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer)
{
    JSCValue* command = jsc_value_object_get_property(value, "cmd");
    char* name = jsc_value_to_string(command);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), name);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    g_free(name);
    g_object_unref(command);
    return TRUE;
}

WebKitWebView* add_view(Least& least, bool related = false, std::string const& url = {})
{
    int index = static_cast<int>(least.views.size());
    // Only the first view (the home page) talks to the program, as only the program's own pages do.
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", least.views.front(), nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", least.session, "user-content-manager",
                               index == 0 ? least.content : nullptr, nullptr));
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), GINT_TO_POINTER(index));
    gtk_stack_add_child(GTK_STACK(least.stack), GTK_WIDGET(view));
    least.views.push_back(view);
    webkit_web_view_load_uri(view, url.empty() ? least.url.c_str() : url.c_str());
    return view;
}

constexpr char const* ROUND_TRIP = R"JS(
const send = () => window.webkit.messageHandlers.least.postMessage({ cmd: 'core_version', args: {} });
for (let i = 0; i < 50; i++) await send();
const started = performance.now();
for (let i = 0; i < calls; i++) await send();
return (performance.now() - started) * 1000 / calls;
)JS";

void round_trip_done_cb(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::fprintf(stderr, "result round-trip -1 (%s)\n", error ? error->message : "no value");
        g_clear_error(&error);
        return;
    }
    std::fprintf(stderr, "result round-trip %.3f\n", jsc_value_to_double(value));
    g_object_unref(value);
}

gboolean request_cb(GIOChannel* channel, GIOCondition, gpointer data)
{
    auto& least = *static_cast<Least*>(data);
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
        least.done = true;
        return G_SOURCE_REMOVE;
    }
    std::string request(line);
    g_free(line);
    while (!request.empty() && (request.back() == '\n' || request.back() == '\r'))
        request.pop_back();
    if (request == "quit") {
        least.done = true;
        return G_SOURCE_REMOVE;
    }
    if (request == "tab" || request.starts_with("tab ")) {
        // "tab URL" opens a new view on another page, as a person opens a screen in a new tab.
        auto* view = add_view(least, false, request.size() > 4 ? request.substr(4) : std::string());
        gtk_stack_set_visible_child(GTK_STACK(least.stack), GTK_WIDGET(view));
    } else if (request.starts_with("close ")) {
        auto index = static_cast<std::size_t>(std::atoi(request.c_str() + 6));
        if (index < least.views.size() && least.views[index] && index > 0) {
            gtk_stack_remove(GTK_STACK(least.stack), GTK_WIDGET(least.views[index]));
            least.views[index] = nullptr;
        }
    } else if (request == "reload") {
        if (auto* shown = gtk_stack_get_visible_child(GTK_STACK(least.stack)))
            webkit_web_view_reload(WEBKIT_WEB_VIEW(shown));
    } else if (request.starts_with("round-trip ")) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "calls", "i", std::atoi(request.c_str() + 11));
        webkit_web_view_call_async_javascript_function(least.views.front(), ROUND_TRIP, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
            nullptr, round_trip_done_cb, nullptr);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    Least least;
    std::string data_dir;
    int views = 1;
    int related = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--data-dir")
            data_dir = argv[i + 1];
        else if (name == "--url")
            least.url = argv[i + 1];
        else if (name == "--views")
            views = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--related")
            related = std::max(0, std::atoi(argv[i + 1]));
    }
    if (data_dir.empty() || least.url.empty()) {
        std::fputs("usage: bench_least_webkit --data-dir DIR --url URL [--views N]\n", stderr);
        return 2;
    }
    gtk_init();
    least.session = webkit_network_session_new((data_dir + "/data").c_str(), (data_dir + "/cache").c_str());
    least.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(least.content, "least", nullptr);
    g_signal_connect(least.content, "script-message-with-reply-received::least", G_CALLBACK(message_cb), nullptr);

    least.window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(least.window), "least");
    gtk_window_set_default_size(GTK_WINDOW(least.window), 1280, 800);
    least.stack = gtk_stack_new();
    gtk_window_set_child(GTK_WINDOW(least.window), least.stack);
    add_view(least);
    for (int i = 0; i < related; ++i)
        add_view(least, true);
    for (int i = 1; i < views; ++i)
        add_view(least);
    gtk_stack_set_visible_child(GTK_STACK(least.stack), GTK_WIDGET(least.views.front()));
    gtk_window_present(GTK_WINDOW(least.window));

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), request_cb, &least);
    while (!least.done)
        g_main_context_iteration(nullptr, TRUE);
    gtk_window_destroy(GTK_WINDOW(least.window));
    g_io_channel_unref(input);
    g_object_unref(least.content);
    g_object_unref(least.session);
    return 0;
}
