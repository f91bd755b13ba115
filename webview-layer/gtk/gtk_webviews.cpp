#include "gtk_assets.h"
#include "gtk_bridge.h"
#include "gtk_canvas.h"
#include "gtk_option_menu.h"
#include "gtk_own_engine.h"
#include "gtk_tooltips.h"
#include "gtk_shell_impl.h"
#include "gtk_view_source.h"
#include "message_wipe.h"

#include <fmt/format.h>

#include <malloc.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

namespace tovelin::gtk {

namespace {

shell::Expected<void> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

constexpr GdkRGBA LIGHT_BACKGROUND { 0xf4 / 255.0f, 0xf4 / 255.0f, 0xf9 / 255.0f, 1.0f };
constexpr GdkRGBA DARK_BACKGROUND { 0x12 / 255.0f, 0x11 / 255.0f, 0x28 / 255.0f, 1.0f };
constexpr GdkRGBA PAGE_BACKGROUND { 1.0f, 1.0f, 1.0f, 1.0f };
constexpr GdkRGBA TRANSPARENT_BACKGROUND { 0.0f, 0.0f, 0.0f, 0.0f };

std::string random_token()
{
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        auto got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Without a kernel random source no secret can be made; refuse every message.
            return {};
        }
        filled += static_cast<std::size_t>(got);
    }
    return fmt::format("{:02x}", fmt::join(bytes, ""));
}

void make_private_folder(std::filesystem::path const& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
}

void refuse_scheme_request(WebKitURISchemeRequest* request, char const* why)
{
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// Serves the embedded front end on tovelin-app://localhost/, to the application's own views only
// and only while they show its pages. A web tab, a popup (no view of ours) or a view gone to an
// outside page (the connection window) is refused, so no web page can frame or open the
// application's screens and drive them under its own control.
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(bridge::APP_ORIGIN))
        return refuse_scheme_request(request, "unknown host");
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    auto const* record = shell->view_of(requester);
    char const* shown = requester ? webkit_web_view_get_uri(requester) : nullptr;
    if (!record || !bridge::sender_allowed(record->kind, shown ? shown : "")) {
        shell->log(fmt::format("shell: app scheme: refused for {} showing {}", record ? record->label : std::string("a view not of the application"),
            bridge::origin_for_log(shown ? shown : "")));
        return refuse_scheme_request(request, "not an application view");
    }
    auto asset = assets::lookup(assets::embedded(), webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        shell->log("shell: app scheme: " + asset.error());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(asset->bytes.size());
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime_type).c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Hands the text typed while an application page started to that page. The page's start-up
// script installs the taker (window.__tovelinTypeAhead); the engine's load events come before it
// has run at times, so each hand-over asks whether it was taken: until it was, keys are still held
// and the hand-over is tried again on the page's next word to the shell or the end of its load.
void hand_held_keys(ViewRecord& record)
{
    if (record.page_loaded || record.handing)
        return;
    char const* uri = webkit_web_view_get_uri(record.view);
    if (!bridge::sender_allowed(record.kind, uri ? uri : "")) {
        // Not our page (the connection window's sign-in): it takes its keys as they come.
        record.keys_held.clear();
        record.page_loaded = true;
        return;
    }
    std::string literal = "\"";
    for (unsigned char c : record.keys_held) {
        if (c == '"' || c == '\\')
            literal += fmt::format("\\{}", static_cast<char>(c));
        else if (c < 0x20)
            literal += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        else
            literal += static_cast<char>(c);
    }
    literal += "\"";
    auto script = fmt::format("(function(t){{if(typeof window.__tovelinTypeAhead!=='function')return false;window.__tovelinTypeAhead(t);return true;}})({})",
        literal);
    struct Handing {
        GtkShell* shell;
        std::size_t handed;
        unsigned document; // the hand-over counts only for the document it was made to
    };
    record.handing = true;
    webkit_web_view_evaluate_javascript(record.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Handing> handing(static_cast<Handing*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            bool const taken = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value)
                g_object_unref(value);
            auto* record = handing->shell->view_of(WEBKIT_WEB_VIEW(source));
            if (!record || record->document != handing->document)
                return;
            record->handing = false;
            if (!taken)
                return;
            // Keys typed while this hand-over travelled are still held: they go next, in order.
            record->keys_held.erase(0, std::min(handing->handed, record->keys_held.size()));
            if (record->keys_held.empty())
                record->page_loaded = true;
            else
                hand_held_keys(*record);
        },
        new Handing { record.shell, record.keys_held.size(), record.document });
}

gboolean bridge_message_cb(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    hand_held_keys(*record); // the page speaks: its start-up script may have installed the taker
    record->shell->handle_bridge_message(*record, value, reply);
    return TRUE;
}

// A page's load (our front end's chunks are decompressed per request, the engine sets up each new
// view) leaves much of the main heap free but resident: glibc gives back only the heap's top. Two
// seconds after the last load or closed view, the free pages in the middle go back as well.
// Main thread only. The trim touches nothing of a shell, so it may run after one is gone.
void give_back_free_heap_soon()
{
#if defined(__GLIBC__)
    static guint latest = 0;
    g_timeout_add_seconds_full(G_PRIORITY_LOW, 2, +[](gpointer generation) -> gboolean {
        if (GPOINTER_TO_UINT(generation) == latest)
            malloc_trim(0);
        return G_SOURCE_REMOVE;
    }, GUINT_TO_POINTER(++latest), nullptr);
#endif
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        record->page_loaded = false;
        record->handing = false;
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
        record->keys_given = 0; // a new document counts its keys from its start
        record->keys_counted.clear();
        record->page_loaded = false;
        record->handing = false;
        ++record->document;
        record->shell->trace(fmt::format("view {} committed", record->label));
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    hand_held_keys(*record);
    record->shell->trace(fmt::format("view {} loaded", record->label));
    give_back_free_heap_soon();
    record->shell->on_view_loaded(*record);
}

void web_process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    char const* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
        : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                              : "was ended";
    record->shell->log(fmt::format("shell: the web process of view {} {}", record->label, why));
}

// The inspector always opens in a window of its own. WebKit attaches it into the inspected view
// first when that view is large enough; the attach is let through and undone on the next turn,
// since detaching is what moves the inspector into its own window. Refusing the attach instead
// (returning TRUE) leaves the inspector nowhere, and the detach that follows closes it.
gboolean inspector_attach_cb(WebKitWebInspector* inspector, gpointer)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            webkit_web_inspector_detach(WEBKIT_WEB_INSPECTOR(p));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(inspector), g_object_unref);
    return FALSE;
}

// Claims every drag that offers files before the web view's own drop handling sees it, shows it
// as not droppable and drops nothing. Drags that carry no files (a tab dragged within the
// page) pass by to the page.
void refuse_file_drops(GtkWidget* view)
{
    GtkDropTarget* target = gtk_drop_target_new(GDK_TYPE_FILE_LIST, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(target), GTK_PHASE_CAPTURE);
    auto refuse_over = +[](GtkDropTarget*, double, double, gpointer) -> GdkDragAction { return static_cast<GdkDragAction>(0); };
    g_signal_connect(target, "enter", G_CALLBACK(refuse_over), nullptr);
    g_signal_connect(target, "motion", G_CALLBACK(refuse_over), nullptr);
    g_signal_connect(target, "drop", G_CALLBACK(+[](GtkDropTarget*, GValue const*, double, double, gpointer) -> gboolean { return FALSE; }),
        nullptr);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(target));
}

// In a frame of one of our pages, adds the frame's real key presses to the page's count (see
// count_keys_for_page). A frame of another origin cannot reach the page and counts nothing.
constexpr char const* FRAME_KEYS_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top === window) return;
  window.addEventListener('keydown', function (event) {
    if (!event.isTrusted) return;
    try {
      var page = window.top;
      if (typeof page.__tovelinKeysSeen === 'number') page.__tovelinKeysSeen++;
    } catch (e) {}
  }, true);
})();
)JS";

// Tells our own pages how many key presses they were given before each mouse press. The engine
// hands key events to the page one at a time, each after the page took the one before, and mouse
// events on their own, so under load a click can reach the page before keys typed ahead of it. A
// script run here, before the engine forwards the press, travels to the page ahead of that press;
// the page then waits for its keydowns to reach the number (see the bridge's page script). Keys
// the window's shortcuts take before the view are not counted, as the page never gets them; both
// controllers run in the capture phase and let every event through. Web sites are told nothing.
//
// Keys typed before our page's scripts have run would reach the engine's bare document and be
// lost: a new window's toolbar takes a moment to start, and a person who pressed Ctrl+L and typed
// an address at once lost its first letters. Until the page took them, the text of such keys (no
// Ctrl, Alt or Super; Backspace and Enter included) is held and handed over in order
// (hand_held_keys); shortcuts go on as ever, and a page not of ours gets its keys as they come.
void count_keys_for_page(ViewRecord& record)
{
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(+[](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state, gpointer data) -> gboolean {
        auto* view = static_cast<ViewRecord*>(data);
        char const* shown = webkit_web_view_get_uri(view->view);
        if (!view->page_loaded && !(state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK | GDK_META_MASK))
            && bridge::sender_allowed(view->kind, shown ? shown : "")) {
            if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
                view->keys_held += '\n';
                return TRUE;
            }
            if (keyval == GDK_KEY_BackSpace) {
                view->keys_held += '\b';
                return TRUE;
            }
            gunichar ch = gdk_keyval_to_unicode(keyval);
            if (ch >= 0x20 && ch != 0x7f) {
                char utf8[8] = {};
                g_unichar_to_utf8(ch, utf8);
                view->keys_held += utf8;
                return TRUE;
            }
        }
        // The engine hands a press the page left unhandled back to the widgets, the same event
        // again: it passes here a second time and is not a new key.
        GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
        if (event) {
            auto seen = std::ranges::find_if(view->keys_counted, [event](auto const& held) { return held.get() == event; });
            if (seen != view->keys_counted.end())
                return FALSE;
            view->keys_counted.emplace_back(gdk_event_ref(event), &gdk_event_unref);
            // Far more than the keys the engine can hold back at once.
            if (view->keys_counted.size() > 512)
                view->keys_counted.pop_front();
        }
        ++view->keys_given;
        return FALSE;
    }),
        &record);
    gtk_widget_add_controller(GTK_WIDGET(record.view), keys);

    GtkGesture* press = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureClick*, int, double, double, gpointer data) {
        auto* view = static_cast<ViewRecord*>(data);
        char const* uri = webkit_web_view_get_uri(view->view);
        if (view->kind != shell::ViewKind::App || !uri || !bridge::sender_allowed(view->kind, uri))
            return;
        auto script = fmt::format("window.__tovelinKeysGiven={};", view->keys_given);
        webkit_web_view_evaluate_javascript(view->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
            nullptr);
    }),
        &record);
    gtk_widget_add_controller(GTK_WIDGET(record.view), GTK_EVENT_CONTROLLER(press));
}

// One reply to one bridge message, answered once, on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::thread::id main_thread;
    std::atomic<bool> done { false };

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::thread::id main)
        : reply(webkit_script_message_reply_ref(r))
        , context(JSC_CONTEXT(g_object_ref(c)))
        , main_thread(main)
    {
    }
    PendingReply(PendingReply const&) = delete;
    PendingReply& operator=(PendingReply const&) = delete;
    ~PendingReply()
    {
        struct Refs {
            WebKitScriptMessageReply* reply;
            JSCContext* context;
            bool answered;
        };
        auto release = [](Refs const& refs) {
            if (!refs.answered)
                webkit_script_message_reply_return_error_message(refs.reply, "the command was dropped unanswered");
            webkit_script_message_reply_unref(refs.reply);
            g_object_unref(refs.context);
        };
        Refs refs { reply, context, done.load() };
        if (std::this_thread::get_id() == main_thread) {
            release(refs);
            return;
        }
        // Released on the main loop when a worker let go last.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
            new Refs(refs),
            [](gpointer p) {
                std::unique_ptr<Refs> held(static_cast<Refs*>(p));
                if (!held->answered)
                    webkit_script_message_reply_return_error_message(held->reply, "the command was dropped unanswered");
                webkit_script_message_reply_unref(held->reply);
                g_object_unref(held->context);
            });
    }

    // The page's promise resolves with the answer text, which the page script parses once: a
    // text crosses to the web process for less than an object would. The text is made by
    // reply_text (on the thread that answered); the main thread only hands it to the engine.
    void finish(std::string&& reply_text)
    {
        auto* held = new std::string(std::move(reply_text));
        GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

// The answer as the page reads it. The engine takes only valid UTF-8 (anything else would arrive
// as no text at all): a stray byte in an answer or a message becomes U+FFFD and the rest arrives
// as sent.
std::string reply_text(bool ok, std::string const& text)
{
    auto out = ok ? bridge::reply_ok(text) : bridge::reply_error(text);
    if (!g_utf8_validate_len(out.data(), out.size(), nullptr)) {
        char* valid = g_utf8_make_valid(out.data(), static_cast<gssize>(out.size()));
        out = valid;
        g_free(valid);
    }
    return out;
}

// Makes the respond channel of one invocation: callable from any thread, effective once. A worker
// makes the answer's text itself and hands it to the main loop in one step, so a long answer
// costs the main thread no more than the engine's own copy.
std::function<void(bool, std::string)> make_responder(std::shared_ptr<PendingReply> pending)
{
    return [pending = std::move(pending)](bool ok, std::string text) {
        if (pending->done.exchange(true))
            return;
        if (std::this_thread::get_id() == pending->main_thread) {
            pending->finish(reply_text(ok, text));
            return;
        }
        struct Job {
            std::shared_ptr<PendingReply> pending;
            std::string text;
        };
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                auto* job = static_cast<Job*>(p);
                job->pending->finish(std::move(job->text));
                return G_SOURCE_REMOVE;
            },
            new Job { pending, reply_text(ok, text) }, [](gpointer p) { delete static_cast<Job*>(p); });
    };
}

// The text of a posted message; none when the page posted anything else.
std::optional<std::string> message_text(JSCValue* message)
{
    if (!jsc_value_is_string(message))
        return std::nullopt;
    char* chars = jsc_value_to_string(message);
    std::optional<std::string> text;
    if (chars) {
        text.emplace(chars);
        // A message may hold a password: the copy is cleared before it goes back.
        shell::wipe_bytes(chars, std::strlen(chars));
    }
    g_free(chars);
    return text;
}

void smoke_probe_done_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* shell = static_cast<GtkShell*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        shell->log(fmt::format("shell: SMOKE probe failed: {}", error ? error->message : "no result"));
        if (error)
            g_error_free(error);
        return;
    }
    char* text = jsc_value_to_string(value);
    shell->log(fmt::format("shell: SMOKE probe {}", text ? text : ""));
    g_free(text);
    g_object_unref(value);
}

constexpr char const* SMOKE_PROBE = R"JS(
const ipc = window.__TOVELIN__;
if (!ipc) return JSON.stringify({ bridge: false });
const out = { bridge: true, label: ipc.label };
try { out.version = await ipc.invoke('core_version', {}); } catch (e) { out.versionError = e; }
try { await ipc.invoke('smoke_no_such_command', {}); out.rejection = null; } catch (e) { out.rejection = e; out.rejectionType = typeof e; }
// What the first screen says, once the front end has drawn it (a heading appears).
for (let i = 0; i < 100 && !document.querySelector('h1'); i++) await new Promise((done) => setTimeout(done, 100));
out.heading = document.querySelector('h1')?.textContent ?? null;
out.text = (document.body?.innerText ?? '').slice(0, 400).replace(/\s+/g, ' ');
return JSON.stringify(out);
)JS";

} // namespace

void GtkShell::setup_web_context()
{
    m_web_context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
    watch_page_kinds(m_web_context.get(), [this](std::string const& line) { log(line); });
    auto* security = webkit_web_context_get_security_manager(m_web_context.get());
    std::string scheme(bridge::APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // Only pages of the scheme itself may show its addresses: a web page can neither frame nor
    // open them (the handler refuses such views too).
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(m_web_context.get(), scheme.c_str(), app_scheme_cb, this, nullptr);
    register_view_source(m_web_context.get(), this);

    auto folder = m_options.data_dir / "app-webdata";
    make_private_folder(folder);
    m_app_session = GObjectPtr<WebKitNetworkSession>::adopt(
        webkit_network_session_new(folder.c_str(), (folder / "cache").c_str()));
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(m_app_session.get()),
        (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

namespace {

WebKitSettings* new_view_settings(shell::WebViewSpec const& spec)
{
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    if (spec.kind == shell::ViewKind::App) {
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        // Our own views are small, mostly static panels: a compositing context of their own (a
        // software GL context where there is no GPU) cost each of them more memory than the page.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (spec.user_agent)
        webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    return settings;
}

} // namespace

WebKitNetworkSession* GtkShell::session_for(shell::WebViewSpec const& spec)
{
    if (spec.kind == shell::ViewKind::App || (!spec.ephemeral && !spec.data_folder))
        return static_cast<WebKitNetworkSession*>(g_object_ref(m_app_session.get()));
    if (spec.ephemeral)
        return webkit_network_session_new_ephemeral();
    auto key = spec.data_folder->string();
    auto it = m_folder_sessions.find(key);
    if (it == m_folder_sessions.end()) {
        make_private_folder(*spec.data_folder);
        auto session = GObjectPtr<WebKitNetworkSession>::adopt(
            webkit_network_session_new(spec.data_folder->c_str(), (*spec.data_folder / "cache").c_str()));
        webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session.get()),
            (*spec.data_folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        it = m_folder_sessions.emplace(key, std::move(session)).first;
    }
    return static_cast<WebKitNetworkSession*>(g_object_ref(it->second.get()));
}

void GtkShell::set_view_background(ViewRecord& view, bool dark)
{
    GdkRGBA background = dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
    if (view.background == shell::ViewBackground::Page)
        background = PAGE_BACKGROUND;
    else if (view.background == shell::ViewBackground::Transparent)
        background = TRANSPARENT_BACKGROUND;
    webkit_web_view_set_background_color(view.view, &background);
}

ViewRecord* GtkShell::find_view(std::string_view label) const
{
    auto it = m_views.find(label);
    return it == m_views.end() ? nullptr : it->second.get();
}

shell::Expected<ViewRecord*> GtkShell::require_view(std::string_view label) const
{
    if (auto* record = find_view(label))
        return record;
    return std::unexpected(fmt::format("web view not found: {}", label));
}

shell::Expected<void> GtkShell::create_webview(shell::WebViewSpec const& spec)
{
    return create_view(spec, false);
}

shell::Expected<void> GtkShell::create_view(shell::WebViewSpec const& spec, bool fill)
{
    auto* window = TV_SHELL_TRY(require_window(spec.window));
    if (spec.label.empty())
        return fail("a web view needs a label");
    if (m_views.contains(spec.label))
        return fail(fmt::format("a web view labelled {} already exists", spec.label));

    auto record = std::make_unique<ViewRecord>();
    record->shell = this;
    record->label = spec.label;
    record->window = spec.window;
    record->kind = spec.kind;
    record->own_process = spec.own_process;
    // A screen of its own process takes the one started ahead: its page's scripts go into the
    // spare's content manager before its page is asked for.
    GObjectPtr<WebKitWebView> spare;
    if (spec.kind == shell::ViewKind::App && spec.own_process && m_spare_view && m_spare_ready) {
        g_signal_handlers_disconnect_by_data(m_spare_view.get(), this);
        spare = std::move(m_spare_view);
        record->content = m_spare_content.release();
        m_spare_ready = false;
        trace(fmt::format("view {} took the spare page process", spec.label));
    } else {
        // One still loading its empty page is not kept beside the screen that could not take it.
        if (spec.kind == shell::ViewKind::App && spec.own_process && m_spare_view)
            drop_spare_page();
        record->content = webkit_user_content_manager_new();
    }

    if (spec.kind == shell::ViewKind::App) {
        record->token = random_token();
        auto source = bridge::page_script(record->token, spec.label, spec.window);
        std::string pattern = std::string(bridge::APP_ORIGIN) + "*";
        char const* allow[] = { pattern.c_str(), nullptr };
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(record->content, script);
        webkit_user_script_unref(script);
        // Keys typed into a frame of the page (an invoice's preview) count for the window too.
        WebKitUserScript* frame_keys = webkit_user_script_new(FRAME_KEYS_SCRIPT, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(record->content, frame_keys);
        webkit_user_script_unref(frame_keys);
        std::string handler(bridge::HANDLER_NAME);
        webkit_user_content_manager_register_script_message_handler_with_reply(record->content, handler.c_str(), nullptr);
        g_signal_connect(record->content, ("script-message-with-reply-received::" + handler).c_str(),
            G_CALLBACK(bridge_message_cb), record.get());
    }
    // Tab views get no bridge: they never reach the command table. Their page-message handlers
    // are registered on record->content, in an isolated script world, by the tab layer.

    WebKitSettings* settings = new_view_settings(spec);

    WebKitNetworkSession* session = session_for(spec);
    // Application views (home, toolbars, rails) all show our own front end: they share one web
    // process instead of starting one each, which saves a process launch per view and its memory.
    // A screen in a tab has one of its own: what its page grew to goes when the tab closes.
    WebKitWebView* related = nullptr;
    if (spec.kind == shell::ViewKind::App && !spec.own_process) {
        auto other = std::find_if(m_views.begin(), m_views.end(),
            [](auto const& entry) { return entry.second->kind == shell::ViewKind::App && !entry.second->own_process; });
        if (other != m_views.end())
            related = other->second->view;
    }
    // The first of the shared application views launches their process, with its own engine
    // options (gtk_own_engine.h).
    std::optional<OwnPagesEngine> own_engine;
    if (spec.kind == shell::ViewKind::App && !spec.own_process && !related)
        own_engine.emplace();
    if (spare) {
        record->view = spare.get();
        webkit_web_view_set_settings(record->view, settings);
    } else if (related) {
        record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", record->content,
            "settings", settings, nullptr));
    } else {
        record->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "network-session", session,
            "user-content-manager", record->content, "settings", settings, nullptr));
    }
    record->hold = spare ? std::move(spare) : GObjectPtr<WebKitWebView>::ref(record->view);
    g_object_unref(session);
    g_object_unref(settings);

    record->background = spec.background;
    set_view_background(*record, spec.dark_background);
    webkit_web_view_set_zoom_level(record->view, spec.zoom > 0 ? spec.zoom : 1.0);
    g_signal_connect(record->view, "load-changed", G_CALLBACK(load_changed_cb), record.get());
    g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(web_process_terminated_cb), record.get());
    g_signal_connect(webkit_web_view_get_inspector(record->view), "attach", G_CALLBACK(inspector_attach_cb), nullptr);
    if (record->kind == shell::ViewKind::App)
        g_signal_connect(record->view, "script-dialog", G_CALLBACK(app_page_dialog_cb), nullptr); // tab views get it with the engine

    if (!spec.file_drops)
        refuse_file_drops(GTK_WIDGET(record->view));
    withdraw_tooltip_on_input(GTK_WIDGET(record->view));
    draw_option_menus(record->view);
    if (record->kind == shell::ViewKind::App)
        count_keys_for_page(*record);
    canvas::add(window->canvas, GTK_WIDGET(record->view), spec.bounds, fill);
    gtk_widget_set_visible(GTK_WIDGET(record->view), spec.visible);

    auto* raw = record.get();
    m_views.emplace(spec.label, std::move(record));
    if (spec.kind == shell::ViewKind::Tab) {
        raw->autofill = spec.autofill;
        watch_downloads(webkit_web_view_get_network_session(raw->view));
        attach_engine(*raw);
    } else if (spec.report_navigation) {
        attach_navigation(*raw);
    }
    std::string url = spec.kind == shell::ViewKind::App ? bridge::app_url(spec.url) : (spec.url.empty() ? "about:blank" : spec.url);
    webkit_web_view_load_uri(raw->view, url.c_str());
    return {};
}

void GtkShell::forget_view(ViewRecord& record)
{
    if (record.kind == shell::ViewKind::Tab)
        announce_page(record.view, nullptr);
    g_signal_handlers_disconnect_by_data(record.view, &record);
    g_signal_handlers_disconnect_by_data(record.content, &record);
    if (record.kind == shell::ViewKind::App)
        webkit_user_content_manager_unregister_script_message_handler(record.content, std::string(bridge::HANDLER_NAME).c_str(), nullptr);
    g_object_unref(record.content);
    bool screen = record.own_process;
    m_views.erase(record.label);
    give_back_free_heap_soon();
    // The screens' process is free again: the next screen gets one started ahead.
    if (screen)
        schedule_spare_page();
}

bool GtkShell::has_webview(std::string_view label) const
{
    return find_view(label) != nullptr;
}

std::optional<std::string> GtkShell::webview_window(std::string_view label) const
{
    auto* record = find_view(label);
    if (!record)
        return std::nullopt;
    return record->window;
}

shell::Expected<void> GtkShell::close_webview(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    GtkWidget* widget = GTK_WIDGET(record->view);
    auto* window = find_window(record->window);
    // A closed tab gives its page's process back at once; the engine would otherwise keep it for
    // reuse. A popup of the tab shares that process and keeps it.
    bool release_process = record->kind == shell::ViewKind::Tab && !has_open_popup_of(label);
    forget_view(*record);
    if (release_process)
        webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(widget));
    if (window)
        canvas::remove(window->canvas, widget);
    else if (auto* parent = gtk_widget_get_parent(widget))
        canvas::remove(parent, widget);
    return {};
}

shell::Expected<void> GtkShell::set_webview_bounds(std::string_view label, shell::Rect bounds)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    if (bounds.width < 0 || bounds.height < 0)
        return fail("web view size must not be negative");
    canvas::set_rect(GTK_WIDGET(record->view), bounds);
    // A tooltip shown before the move belongs to the old layout: when a toolbar grows to hold a
    // menu, the tab's tooltip under the still pointer was left drawn over the menu's entries.
    // The engine sets it again when the pointer next moves onto something with a title.
    gtk_widget_set_tooltip_text(GTK_WIDGET(record->view), nullptr);
    return {};
}

shell::Expected<void> GtkShell::set_webview_visible(std::string_view label, bool visible)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    gtk_widget_set_visible(GTK_WIDGET(record->view), visible);
    return {};
}

shell::Expected<void> GtkShell::raise_webview(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    auto* window = TV_SHELL_TRY(require_window(record->window));
    canvas::raise(window->canvas, GTK_WIDGET(record->view));
    return {};
}

shell::Expected<void> GtkShell::reparent_webview(std::string_view label, std::string_view target)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    auto* to = TV_SHELL_TRY(require_window(target));
    if (record->window == to->label)
        return {};
    auto* from = find_window(record->window);
    GtkWidget* widget = GTK_WIDGET(record->view);
    // Holding a reference across the move keeps the page (and its script state) alive.
    g_object_ref(widget);
    // It keeps its rectangle, so a parked view arrives parked instead of showing for a moment.
    auto rect = canvas::rect_of(widget).value_or(shell::Rect {});
    if (from)
        canvas::remove(from->canvas, widget);
    canvas::add(to->canvas, widget, rect, false);
    g_object_unref(widget);
    record->window = to->label;
    if (record->kind == shell::ViewKind::App)
        webkit_web_view_evaluate_javascript(record->view, bridge::window_changed_script(to->label).c_str(), -1, nullptr, nullptr,
            nullptr, nullptr, nullptr);
    return {};
}

shell::Expected<void> GtkShell::focus_webview(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    gtk_widget_grab_focus(GTK_WIDGET(record->view));
    return {};
}

shell::Expected<void> GtkShell::navigate(std::string_view label, std::string_view url)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    if (url.empty())
        return fail("empty address");
    std::string target(url);
    // A page name of the front end ("index.html?view=x") has no scheme; any full address is
    // loaded as it is (the gate keeps pages that are not ours away from the commands).
    char* scheme = g_uri_parse_scheme(target.c_str());
    if (record->kind == shell::ViewKind::App && !scheme)
        target = bridge::app_url(url);
    g_free(scheme);
    webkit_web_view_load_uri(record->view, target.c_str());
    return {};
}

shell::Expected<void> GtkShell::reload(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_reload(record->view);
    return {};
}

shell::Expected<void> GtkShell::stop_loading(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_stop_loading(record->view);
    return {};
}

shell::Expected<void> GtkShell::go_back(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_go_back(record->view);
    return {};
}

shell::Expected<void> GtkShell::go_forward(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_go_forward(record->view);
    return {};
}

bool GtkShell::can_go_back(std::string_view label) const
{
    auto* record = find_view(label);
    if (!record || !webkit_web_view_can_go_back(record->view))
        return false;
    if (!record->own_process)
        return true;
    // A screen that took the spare page process keeps the spare's empty page as its first entry;
    // going back there would blank the screen, so that entry alone is nothing to go back to.
    GList* earlier = webkit_back_forward_list_get_back_list(webkit_web_view_get_back_forward_list(record->view));
    bool only_spare = earlier && !earlier->next
        && g_strcmp0(webkit_back_forward_list_item_get_uri(WEBKIT_BACK_FORWARD_LIST_ITEM(earlier->data)), "about:blank") == 0;
    g_list_free(earlier);
    return !only_spare;
}

bool GtkShell::can_go_forward(std::string_view label) const
{
    auto* record = find_view(label);
    return record && webkit_web_view_can_go_forward(record->view);
}

std::optional<std::string> GtkShell::webview_url(std::string_view label) const
{
    auto* record = find_view(label);
    if (!record)
        return std::nullopt;
    char const* uri = webkit_web_view_get_uri(record->view);
    return std::string(uri ? uri : "");
}

std::optional<std::string> GtkShell::webview_title(std::string_view label) const
{
    auto* record = find_view(label);
    if (!record)
        return std::nullopt;
    char const* title = webkit_web_view_get_title(record->view);
    return std::string(title ? title : "");
}

shell::Expected<void> GtkShell::set_zoom(std::string_view label, double factor)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    if (!(factor > 0))
        return fail("zoom must be positive");
    webkit_web_view_set_zoom_level(record->view, factor);
    return {};
}

shell::Expected<void> GtkShell::evaluate_script(std::string_view label, std::string_view script)
{
    // A popup's page takes scripts too (its print script, for one).
    if (auto* popup = popup_view(label)) {
        webkit_web_view_evaluate_javascript(popup, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
            nullptr);
        return {};
    }
    auto* record = TV_SHELL_TRY(require_view(label));
    if (reroute_pdf_script(*record, script))
        return {};
    webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr, nullptr);
    return {};
}

shell::Expected<void> GtkShell::load_html(std::string_view label, std::string_view html)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_load_html(record->view, std::string(html).c_str(), nullptr);
    return {};
}

// Events.

void GtkShell::deliver_event(ViewRecord& view, std::string const& script)
{
    // A view that left the app origin (the connection window) must not hear the application's
    // events: the page there is not ours.
    char const* uri = webkit_web_view_get_uri(view.view);
    if (!bridge::sender_allowed(view.kind, uri ? uri : ""))
        return;
    webkit_web_view_evaluate_javascript(view.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        nullptr, nullptr);
}

void GtkShell::call_native_listeners(std::string_view event, std::string const& payload, std::string const& source)
{
    std::vector<std::shared_ptr<shell::EventListener>> matching;
    {
        std::lock_guard lock(m_listeners_mutex);
        for (auto const& [id, listener] : m_listeners) {
            if (listener.event == event)
                matching.push_back(listener.fn);
        }
    }
    for (auto const& fn : matching)
        (*fn)(payload, source);
}

void GtkShell::emit_from(std::string_view source, std::string_view event, std::string_view payload_json)
{
    if (!is_main_thread()) {
        post_to_main([this, source = std::string(source), event = std::string(event), payload = std::string(payload_json)] {
            emit_from(source, event, payload);
        });
        return;
    }
    auto script = bridge::event_script(event, payload_json);
    if (!script) {
        log(fmt::format("ipc: event {} dropped: {}", event, script.error()));
        return;
    }
    std::vector<std::string> labels;
    for (auto const& [label, view] : m_views)
        labels.push_back(label);
    for (auto const& label : labels) {
        if (auto* view = find_view(label))
            deliver_event(*view, *script);
    }
    if (m_driven_observer)
        m_driven_observer(shell::DrivenEvent { std::string(event), "*", std::string(payload_json) });
    call_native_listeners(event, std::string(payload_json), std::string(source));
}

void GtkShell::emit(std::string_view event, std::string_view payload_json)
{
    emit_from("", event, payload_json);
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json)
{
    if (!is_main_thread()) {
        post_to_main([this, label = std::string(label), event = std::string(event), payload = std::string(payload_json)] {
            emit_to(label, event, payload);
        });
        return;
    }
    auto script = bridge::event_script(event, payload_json);
    if (!script) {
        log(fmt::format("ipc: event {} dropped: {}", event, script.error()));
        return;
    }
    if (auto* view = find_view(label)) {
        deliver_event(*view, *script);
    } else {
        // A window label: every application view inside that window.
        std::vector<ViewRecord*> inside;
        for (auto const& [view_label, view] : m_views) {
            if (view->window == label)
                inside.push_back(view.get());
        }
        for (auto* view : inside)
            deliver_event(*view, *script);
    }
    if (m_driven_observer)
        m_driven_observer(shell::DrivenEvent { std::string(event), std::string(label), std::string(payload_json) });
    call_native_listeners(event, std::string(payload_json), "");
}

shell::ListenerId GtkShell::listen(std::string_view event, shell::EventListener fn)
{
    std::lock_guard lock(m_listeners_mutex);
    auto id = m_next_listener++;
    m_listeners.emplace(id, NativeListener { std::string(event), std::make_shared<shell::EventListener>(std::move(fn)) });
    return id;
}

void GtkShell::unlisten(shell::ListenerId id)
{
    std::lock_guard lock(m_listeners_mutex);
    m_listeners.erase(id);
}

void GtkShell::set_command_handler(shell::CommandHandler handler)
{
    m_command_handler = std::move(handler);
}

// IPC.

void GtkShell::serve_invoke(ViewRecord& view, std::string command, std::string args, std::function<void(bool, std::string)> respond)
{
    // The shell's own calls travel as message kinds of their own; a "plugin:" name never reaches
    // the application's table.
    auto not_found = fmt::format("Command {} not found", command);
    bool handled = false;
    if (!command.starts_with("plugin:") && m_command_handler) {
        shell::Invocation invocation { std::move(command), std::move(args), view.label, respond };
        handled = m_command_handler(std::move(invocation));
    }
    if (!handled)
        respond(false, not_found);
}

void GtkShell::handle_bridge_message(ViewRecord& view, JSCValue* value, WebKitScriptMessageReply* reply)
{
    char const* uri = webkit_web_view_get_uri(view.view);
    std::string current = uri ? uri : "";
    if (!bridge::sender_allowed(view.kind, current)) {
        log(fmt::format("ipc: refused a message from view {} at {}: not an application page", view.label, bridge::origin_for_log(current)));
        webkit_script_message_reply_return_error_message(reply, "refused");
        return;
    }
    auto text = message_text(value);
    auto message = text ? bridge::parse_message(*text, view.token) : std::unexpected(std::string("not a message"));
    // The raw text is read: what goes on is the decoded message, whose arguments the command
    // layer wipes once used. A password in the text must not stay behind in freed memory.
    if (text)
        shell::wipe_bytes(text->data(), text->size());
    if (!message) {
        log(fmt::format("ipc: refused a message from view {}: {}", view.label, message.error()));
        webkit_script_message_reply_return_error_message(reply, "refused");
        return;
    }
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), m_main_thread);
    auto respond = make_responder(std::move(pending));

    switch (message->kind) {
    case bridge::Message::Kind::Invoke: {
        if (!m_ipc_ready) {
            // Start-up has not finished; the call waits for it.
            m_held_until_setup.push_back([this, label = view.label, command = std::move(message->command),
                                            args = std::move(message->args_json), respond]() mutable {
                if (auto* record = find_view(label))
                    serve_invoke(*record, std::move(command), std::move(args), respond);
                else
                    respond(false, "the calling view is gone");
            });
            return;
        }
        serve_invoke(view, std::move(message->command), std::move(message->args_json), respond);
        return;
    }
    case bridge::Message::Kind::Emit:
        respond(true, "null");
        emit_from(view.label, message->event, message->payload_json);
        return;
    case bridge::Message::Kind::Close: {
        respond(true, "null");
        auto window = view.window;
        // Closing destroys this view; do it after the reply went out.
        post_to_main([this, window] { (void)close_window(window); });
        return;
    }
    }
}

void GtkShell::on_view_loaded(ViewRecord& view)
{
    // Screens open beside tabs: Home alone, before any tab, keeps no spare.
    if (view.kind == shell::ViewKind::Tab)
        schedule_spare_page();
    if (m_smoke && !m_smoke_probed && view.label == "main")
        run_smoke_probe(view);
}

// The spare page process.
//
// A new web process takes a few hundred milliseconds to start and load its first page, about what
// a whole plain page costs; a screen opened into one started ahead waits only for its own page.
// It is started a moment after a tab has loaded or a screen has closed, so that it does not
// compete with that page. There is at most one process more than the open screens need: none is
// kept while a screen is open (a second screen starts its own), so that a shown screen costs the
// memory it did without it.
constexpr guint SPARE_PAGE_DELAY_MS = 1000;

void GtkShell::schedule_spare_page()
{
    if (!m_options.spare_page_process || m_spare_view || m_spare_timer != 0 || !m_loop_alive || screen_open())
        return;
    m_spare_timer = g_timeout_add_full(G_PRIORITY_LOW, SPARE_PAGE_DELAY_MS, +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkShell*>(data);
        self->m_spare_timer = 0;
        self->start_spare_page();
        return G_SOURCE_REMOVE;
    }, this, nullptr);
}

void GtkShell::start_spare_page()
{
    if (m_spare_view || !m_web_context || !m_app_session || !m_loop_alive || screen_open())
        return;
    m_spare_content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitSettings* settings = new_view_settings({ .kind = shell::ViewKind::App });
    m_spare_view = GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(),
        "network-session", m_app_session.get(), "user-content-manager", m_spare_content.get(), "settings", settings, nullptr)));
    g_object_unref(settings);
    // A spare whose process ends (a crash, the memory limit) is dropped; the next page's load
    // starts another.
    g_signal_connect(m_spare_view.get(), "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        self->log("shell: the spare page process ended");
        // Not offered from now on: a screen made before the drop below starts its own process.
        self->m_spare_ready = false;
        // Not from inside the view's own signal: the view goes on the next turn, unless the
        // shell went first (its tear-down drops it).
        self->post_to_main([self] { self->drop_spare_page(); });
    }), this);
    // It is offered once its empty page has loaded: a screen's page then replaces a finished one.
    // An empty page of no site, so the screen's page that follows stays in this process.
    m_spare_ready = false;
    g_signal_connect(m_spare_view.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkShell*>(data);
        if (event == WEBKIT_LOAD_FINISHED && !self->m_spare_ready) {
            self->m_spare_ready = true;
            self->trace("spare page process ready");
        }
    }), this);
    webkit_web_view_load_uri(m_spare_view.get(), "about:blank");
    trace("spare page process started");
}

bool GtkShell::screen_open() const
{
    return std::ranges::any_of(m_views, [](auto const& entry) { return entry.second->own_process; });
}

void GtkShell::drop_spare_page()
{
    if (m_spare_timer != 0) {
        g_source_remove(m_spare_timer);
        m_spare_timer = 0;
    }
    if (auto* view = m_spare_view.get()) {
        g_signal_handlers_disconnect_by_data(view, this);
        webkit_web_view_terminate_web_process(view);
    }
    m_spare_view.reset();
    m_spare_content.reset();
    m_spare_ready = false;
}

void GtkShell::run_smoke_probe(ViewRecord& view)
{
    m_smoke_probed = true;
    webkit_web_view_call_async_javascript_function(view.view, SMOKE_PROBE, -1, nullptr, nullptr, nullptr, nullptr, smoke_probe_done_cb, this);
}

} // namespace tovelin::gtk
