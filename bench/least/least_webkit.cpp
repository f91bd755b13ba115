// The least GTK 4 + WebKitGTK 6 program that does what Tovelin's windows do, the yardstick of
// bench_side_by_side and bench_big_lists. It links nothing but GTK and WebKitGTK.
//
//   bench_least_webkit --data-dir DIR --url URL [--views N] [--related K] [--answer JSON] [--plain-own 1]
//
// At start one window (1280x800, as Home's) with N views in a stack, the first shown; every view
// is on one persistent network session and loads URL; the first answers script messages. The
// request `open` adds what a workspace window is: a second window of the same size whose box
// holds K views that share the first view's web process (WebKit's related views, as the
// program's toolbar and side strip share Home's), the first across the top and the others down
// the left side, beside a stack of tab views; its first tab view is made, loaded and shown at
// once. Every view shown is realized and drawn as the program's are. With --plain-own 1 the home
// window's views and the workspace window's own views draw without compositing, as the program's
// own views (Home, toolbar, side strip) do; tab views keep the engine's default.
//
// Standard error gets a line "trace: view v<i> loaded (monotonic <ms>)" whenever view i (in the
// order the views were made) finishes a load ("... committed" when its first answer is taken), the
// same form as the program's own trace, a line for each step of the start (main entered, toolkit
// ready, home views made, home window shown), so that a launch's stages can be set beside the
// program's, and
// "done <request>" once a request was carried out. Standard input takes one request a line:
//   open           the workspace window (see above)
//   show N         tab N (0 is the first) shown in the workspace window; a tab shown for the first
//                  time gets its view then, which loads URL (as a tab becomes live when switched to)
//   tab            a new tab view on top of the workspace window's stack (the home window's stack
//                  when no workspace window is open), loading URL and shown
//   reload         the shown tab view (or home view) loads its page again
//   round-trip W B N  the first view's page sends W commands one after another, then B batches
//                  of N, each as the program's page sends one (a text: kind, token, command name,
//                  JSON arguments) and parses the answer, and answers each batch's mean time per
//                  round trip in microseconds: "result round-trip <us> <us> ..." on standard error
//   scroll MS      the shown view's page scrolled as the big lists bench scrolls the program's
//                  list: 60 px a frame, back to the top at the end, for MS milliseconds; "done
//                  scroll MS" once it has stopped
//   quit           ends the program
// The handler of a command checks the message's token, reads the command's name and answers
// "1" followed by JSON (--answer, by default a version text), as the program's bridge answers.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Shaped as the program's workspace window places its own views.
constexpr int TOOLBAR_HEIGHT = 156;
constexpr int STRIP_WIDTH = 56;
constexpr char const* TOKEN = "0123456789abcdef0123456789abcdef"; // as long as the program's

struct Least {
    GtkWidget* window { nullptr };
    GtkWidget* stack { nullptr };
    GtkWidget* workspace { nullptr };
    GtkWidget* tab_stack { nullptr };
    WebKitNetworkSession* session { nullptr };
    WebKitUserContentManager* content { nullptr };
    bool plain_own { false }; // the home and workspace window views draw without compositing
    std::vector<WebKitWebView*> views;
    std::map<int, WebKitWebView*> tabs;
    std::string url;
    std::string answer { "\"0.0.0 \\u00b7 least-release-0000-0000\"" };
    int related { 0 };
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
    if (event == WEBKIT_LOAD_COMMITTED)
        trace("view v" + std::to_string(GPOINTER_TO_INT(data)) + " committed");
}

// The least a handler of the program's message does: the text's token checked, the command's
// name read, the answer text returned through the engine's reply.
gboolean message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto const& least = *static_cast<Least*>(data);
    char* chars = jsc_value_to_string(value);
    std::string_view text(chars ? chars : "");
    std::string_view parts[3];
    bool whole = true;
    for (auto& part : parts) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            whole = false;
            break;
        }
        part = text.substr(0, end);
        text.remove_prefix(end + 1);
    }
    if (!whole || parts[0] != "invoke" || parts[1] != TOKEN || parts[2].empty()) {
        g_free(chars);
        webkit_script_message_reply_return_error_message(reply, "refused");
        return TRUE;
    }
    std::string answer = "1" + least.answer;
    g_free(chars);
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

WebKitWebView* make_view(Least& least, bool related = false, bool own = false)
{
    int index = static_cast<int>(least.views.size());
    // A settings object of its own for each view, given at construction, as the program gives it.
    WebKitSettings* settings = webkit_settings_new();
    if (own && least.plain_own)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Only the first view (the home page) talks to the program, as only the program's own pages do.
    auto* view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", least.views.front(), "settings", settings, nullptr))
                         : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", least.session, "user-content-manager",
                               index == 0 ? least.content : nullptr, "settings", settings, nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "load-changed", G_CALLBACK(load_changed_cb), GINT_TO_POINTER(index));
    least.views.push_back(view);
    return view;
}

GtkWidget* new_window(char const* title)
{
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    return window;
}

// Tab `index` shown in the workspace window, its view made and loading if it has none yet.
void show_tab(Least& least, int index)
{
    auto found = least.tabs.find(index);
    WebKitWebView* view = found == least.tabs.end() ? nullptr : found->second;
    if (!view) {
        view = make_view(least);
        least.tabs[index] = view;
        gtk_stack_add_child(GTK_STACK(least.tab_stack), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, least.url.c_str());
    }
    gtk_stack_set_visible_child(GTK_STACK(least.tab_stack), GTK_WIDGET(view));
}

// The workspace window: its own views across the top and down the left, the tab stack beside.
void open_workspace(Least& least)
{
    if (least.workspace)
        return;
    least.workspace = new_window("least workspace");
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    for (int i = 0; i < least.related; ++i) {
        auto* view = make_view(least, true, true);
        if (i == 0) {
            gtk_widget_set_size_request(GTK_WIDGET(view), -1, TOOLBAR_HEIGHT);
            gtk_widget_set_hexpand(GTK_WIDGET(view), TRUE);
            gtk_box_append(GTK_BOX(column), GTK_WIDGET(view));
        } else {
            gtk_widget_set_size_request(GTK_WIDGET(view), STRIP_WIDTH, -1);
            gtk_widget_set_vexpand(GTK_WIDGET(view), TRUE);
            gtk_box_append(GTK_BOX(row), GTK_WIDGET(view));
        }
        webkit_web_view_load_uri(view, least.url.c_str());
    }
    least.tab_stack = gtk_stack_new();
    gtk_widget_set_hexpand(least.tab_stack, TRUE);
    gtk_widget_set_vexpand(least.tab_stack, TRUE);
    gtk_box_append(GTK_BOX(row), least.tab_stack);
    gtk_widget_set_vexpand(row, TRUE);
    gtk_box_append(GTK_BOX(column), row);
    gtk_window_set_child(GTK_WINDOW(least.workspace), column);
    show_tab(least, 0);
    gtk_window_present(GTK_WINDOW(least.workspace));
}

// The page side of the program's bridge, at its least: the same text out, the same parse back.
constexpr char const* ROUND_TRIP = R"JS(
const handler = window.webkit.messageHandlers.least;
const post = handler.postMessage.bind(handler);
const unwrap = (reply) => {
  if (typeof reply === 'string' && reply.charAt(0) === '1') return JSON.parse(reply.slice(1));
  throw typeof reply === 'string' ? reply.slice(1) : 'IPC failure';
};
const send = (cmd, args) => post('invoke\n' + token + '\n' + String(cmd) + '\n' + JSON.stringify(args)).then(unwrap);
for (let i = 0; i < warm; i++) await send('core_version', {});
const means = [];
for (let b = 0; b < batches; b++) {
  const started = performance.now();
  for (let i = 0; i < calls; i++) await send('core_version', {});
  means.push((performance.now() - started) * 1000 / calls);
}
return means.map((mean) => mean.toFixed(1)).join(' ');
)JS";

// The page scrolled a step each frame, as the program's list is in the big lists bench, so that
// both sides' memory is measured after the same work.
constexpr char const* SCROLL = R"JS(
const box = document.scrollingElement;
const start = performance.now();
await new Promise((stopped) => {
  const step = (now) => {
    box.scrollTop = box.scrollTop + box.clientHeight >= box.scrollHeight - 1 ? 0 : box.scrollTop + 60;
    if (now - start < ms) requestAnimationFrame(step);
    else stopped();
  };
  requestAnimationFrame(step);
});
return box.scrollHeight;
)JS";

void scroll_done_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<std::string> request(static_cast<std::string*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::fprintf(stderr, "least: %s failed: %s\n", request->c_str(), error ? error->message : "no value");
        g_clear_error(&error);
    } else {
        g_object_unref(value);
    }
    std::fprintf(stderr, "done %s\n", request->c_str());
}

void round_trip_done_cb(GObject* source, GAsyncResult* result, gpointer)
{
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::fprintf(stderr, "result round-trip -1 (%s)\n", error ? error->message : "no value");
        g_clear_error(&error);
        return;
    }
    char* means = jsc_value_to_string(value);
    std::fprintf(stderr, "result round-trip %s\n", means ? means : "-1");
    g_free(means);
    g_object_unref(value);
}

GtkStack* shown_stack(Least const& least) { return GTK_STACK(least.tab_stack ? least.tab_stack : least.stack); }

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
    if (request == "open") {
        open_workspace(least);
    } else if (request.starts_with("show ") && least.tab_stack) {
        show_tab(least, std::max(0, std::atoi(request.c_str() + 5)));
    } else if (request == "tab" || request.starts_with("tab ")) {
        // "tab URL" opens a new view on another page, as a person opens a screen in a new tab.
        auto* view = make_view(least);
        if (least.tab_stack)
            least.tabs[least.tabs.empty() ? 0 : least.tabs.rbegin()->first + 1] = view;
        gtk_stack_add_child(shown_stack(least), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, request.size() > 4 ? request.c_str() + 4 : least.url.c_str());
        gtk_stack_set_visible_child(shown_stack(least), GTK_WIDGET(view));
    } else if (request.starts_with("close-tab ") && least.tab_stack) {
        // The workspace window's tab N closed, its view gone with it, as the program closes a tab.
        if (auto found = least.tabs.find(std::atoi(request.c_str() + 10)); found != least.tabs.end() && found->second) {
            std::ranges::replace(least.views, found->second, static_cast<WebKitWebView*>(nullptr));
            gtk_stack_remove(GTK_STACK(least.tab_stack), GTK_WIDGET(found->second));
            least.tabs.erase(found);
        }
    } else if (request == "reload") {
        if (auto* shown = gtk_stack_get_visible_child(shown_stack(least)))
            webkit_web_view_reload(WEBKIT_WEB_VIEW(shown));
    } else if (request.starts_with("scroll ")) {
        auto* shown = gtk_stack_get_visible_child(shown_stack(least));
        int ms = std::atoi(request.c_str() + 7);
        if (!shown || ms < 1) {
            std::fprintf(stderr, "least: bad request %s\n", request.c_str());
            std::fprintf(stderr, "done %s\n", request.c_str());
            return G_SOURCE_CONTINUE;
        }
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        g_variant_dict_insert(&arguments, "ms", "i", ms);
        webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(shown), SCROLL, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
            nullptr, scroll_done_cb, new std::string(request));
        return G_SOURCE_CONTINUE;
    } else if (request.starts_with("round-trip ")) {
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        int warm = 0, batches = 0, calls = 0;
        if (std::sscanf(request.c_str() + 11, "%d %d %d", &warm, &batches, &calls) != 3 || warm < 0 || batches < 1 || calls < 1) {
            std::fprintf(stderr, "result round-trip -1 (bad request)\n");
            return G_SOURCE_CONTINUE;
        }
        g_variant_dict_insert(&arguments, "warm", "i", warm);
        g_variant_dict_insert(&arguments, "batches", "i", batches);
        g_variant_dict_insert(&arguments, "calls", "i", calls);
        g_variant_dict_insert(&arguments, "token", "s", TOKEN);
        webkit_web_view_call_async_javascript_function(least.views.front(), ROUND_TRIP, -1, g_variant_dict_end(&arguments), nullptr, nullptr,
            nullptr, round_trip_done_cb, nullptr);
        return G_SOURCE_CONTINUE;
    }
    std::fprintf(stderr, "done %s\n", request.c_str());
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv)
{
    trace("main entered");
    Least least;
    std::string data_dir;
    int views = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--data-dir")
            data_dir = argv[i + 1];
        else if (name == "--url")
            least.url = argv[i + 1];
        else if (name == "--views")
            views = std::max(1, std::atoi(argv[i + 1]));
        else if (name == "--related")
            least.related = std::max(0, std::atoi(argv[i + 1]));
        else if (name == "--answer")
            least.answer = argv[i + 1];
        else if (name == "--plain-own")
            least.plain_own = std::atoi(argv[i + 1]) != 0;
    }
    if (data_dir.empty() || least.url.empty()) {
        std::fputs("usage: bench_least_webkit --data-dir DIR --url URL [--views N] [--related K] [--answer JSON] [--plain-own 1]\n", stderr);
        return 2;
    }
    gtk_init();
    trace("toolkit ready");
    least.session = webkit_network_session_new((data_dir + "/data").c_str(), (data_dir + "/cache").c_str());
    least.content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(least.content, "least", nullptr);
    g_signal_connect(least.content, "script-message-with-reply-received::least", G_CALLBACK(message_cb), &least);

    least.window = new_window("least");
    least.stack = gtk_stack_new();
    gtk_window_set_child(GTK_WINDOW(least.window), least.stack);
    for (int i = 0; i < views; ++i) {
        auto* view = make_view(least, false, true);
        gtk_stack_add_child(GTK_STACK(least.stack), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, least.url.c_str());
    }
    gtk_stack_set_visible_child(GTK_STACK(least.stack), GTK_WIDGET(least.views.front()));
    trace("home views made");
    gtk_window_present(GTK_WINDOW(least.window));
    trace("home window shown");

    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), request_cb, &least);
    while (!least.done)
        g_main_context_iteration(nullptr, TRUE);
    if (least.workspace)
        gtk_window_destroy(GTK_WINDOW(least.workspace));
    gtk_window_destroy(GTK_WINDOW(least.window));
    g_io_channel_unref(input);
    g_object_unref(least.content);
    g_object_unref(least.session);
    return 0;
}
