#include "gtk_bridge.h"
#include "gtk_option_menu.h"
#include "gtk_shell_impl.h"
#include "gtk_tooltips.h"
#include "gtk_title.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <tuple>

// WebKitGTK signals of tab views turned into calls of the shell's engine delegate. Tab views get the page
// scripts and the page-message handler "tovelin", popups the popup scripts and "tovelinpopup",
// both in an isolated script world: the page's own scripts cannot see the handlers, so every
// message comes from one of our injected scripts.
//
// A popup shares its opener tab's user content manager (WebKitGTK builds it with the opener's
// page configuration), so the handlers are not registered there: our web-process extension
// (extension/page_messages.cpp) gives each page, by the kind announced here for its page id, its
// one handler, which posts to that page's own view ("user-message-received"). The tab's manager
// holds the tab scripts and the popup scripts, each gated on the page's kind.
//
// The engine gives a page a new id in each web process it runs in (a tab going to another site
// moves to a new process), and the view reports the new id only after the first document there
// has begun. Such a page claims its kind with the first script of the tab's manager; the view's
// kind then follows it to the new id for its later documents.
namespace tovelin::gtk {

namespace {

constexpr char const* WORLD = "tovelin";
constexpr char const* PAGE_MESSAGE = "tovelin-page-message";
constexpr char const* KIND_MESSAGE = "tovelin-page-kind";
constexpr char const* SCRIPTS_MESSAGE = "tovelin-named-scripts";
constexpr char const* RENDERER_MESSAGE = "tovelin-renderer";
constexpr char const* EXTENSION_FILE = "libtovelin_page_messages.so";

void log_line(GtkShell const& shell, std::string const& line)
{
    if (auto* delegate = shell.engine())
        delegate->log(line);
}

std::string text_of(char const* text) { return text ? text : ""; }

// The page's origin "scheme://host[:port]" from the view's current address.
std::string origin_of_view(WebKitWebView* view)
{
    GUri* uri = g_uri_parse(text_of(webkit_web_view_get_uri(view)).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return {};
    std::string origin = fmt::format("{}://{}", text_of(g_uri_get_scheme(uri)), text_of(g_uri_get_host(uri)));
    if (g_uri_get_port(uri) > 0)
        origin += fmt::format(":{}", g_uri_get_port(uri));
    g_uri_unref(uri);
    return origin;
}

bool shows_pdf(WebKitWebView* view)
{
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    if (!resource)
        return false;
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    return response && text_of(webkit_uri_response_get_mime_type(response)) == "application/pdf";
}

void load_changed_engine_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    shell::NavEvent nav;
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        record->load_failed = false;
        nav = { shell::NavEventKind::Started, text_of(webkit_web_view_get_uri(view)), 0 };
        break;
    case WEBKIT_LOAD_REDIRECTED:
        nav.kind = shell::NavEventKind::Redirect;
        break;
    case WEBKIT_LOAD_COMMITTED:
        nav.kind = shell::NavEventKind::Committed;
        break;
    case WEBKIT_LOAD_FINISHED:
        // WebKitGTK ends a failed load with FINISHED too; the failure was already reported.
        if (std::exchange(record->load_failed, false))
            return;
        nav.kind = shell::NavEventKind::Finished;
        break;
    }
    if (auto* delegate = record->shell->engine())
        delegate->navigation(record->label, nav);
}

gboolean load_failed_cb(WebKitWebView* view, WebKitLoadEvent, char* failing_uri, GError* error, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    auto* delegate = record->shell->engine();
    record->load_failed = true;
    shell::LoadFailure failure;
    failure.url = text_of(failing_uri);
    failure.description = error ? text_of(error->message) : "";
    if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
        failure.domain = "NSURLErrorDomain";
        failure.code = -999;
    } else if (error && ((error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
                   || (error->domain == WEBKIT_MEDIA_ERROR && error->code == WEBKIT_MEDIA_ERROR_WILL_HANDLE_LOAD))) {
        failure.domain = "WebKitErrorDomain";
        failure.code = error->code;
    } else if (error) {
        failure.domain = text_of(g_quark_to_string(error->domain));
        failure.code = error->code;
    }
    gboolean handled = FALSE;
    if (!delegate)
        return handled;
    if (auto html = delegate->error_page(record->label, failure)) {
        char const* base = failure.url.empty() ? nullptr : failure.url.c_str();
        webkit_web_view_load_alternate_html(view, html->c_str(), failure.url.c_str(), base);
        handled = TRUE;
    }
    delegate->navigation(record->label, shell::NavEvent { shell::NavEventKind::Failed, {}, failure.code });
    return handled;
}

// An HTTP response whose Content-Disposition, leading white space removed, begins with
// "attachment" in any case.
bool is_attachment(WebKitURIResponse* response)
{
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers)
        return false;
    std::string value = text_of(soup_message_headers_get_one(headers, "Content-Disposition"));
    auto first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return false;
    std::string lowered = value.substr(first, 10);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered == "attachment";
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* record = static_cast<ViewRecord*>(data);
    // Only a shell with a delegate to ask for the file downloads from the response policy.
    if (!record->shell->engine())
        return FALSE;
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    bool showable = webkit_response_policy_decision_is_mime_type_supported(response_decision);
    bool attachment = is_attachment(response);
    if (showable && !attachment)
        return FALSE;
    if (attachment) {
        std::string url = text_of(webkit_uri_response_get_uri(response)).substr(0, 150);
        log_line(*record->shell, fmt::format("response is an attachment (showable={}, main={}) - downloading {}", showable,
            static_cast<bool>(webkit_response_policy_decision_is_main_frame_main_resource(response_decision)), url));
    }
    webkit_policy_decision_download(decision);
    return TRUE;
}

// Popups: engine windows of their own that keep window.opener (PopupRecord). Each is built with
// its own content manager holding only "tovelinpopup" (in the isolated world) and the popup
// scripts. WebKitGTK 2.46 and later ignore that manager for a view returned from "create": the
// popup's page runs with the opener's page configuration, the opener tab's scripts and handler
// included, so its messages still arrive as the opener tab's (tests/gtk-engine/web_gtk_popup_test.cpp
// shows it).

// A text our extension sent from a page, with its frame's main-frame flag and the frame's
// origin as the web process knows it; nullopt for any other message.
struct PageText {
    std::string text;
    bool main_frame;
    std::string origin;
};
std::optional<PageText> page_text(WebKitUserMessage* message)
{
    if (g_strcmp0(webkit_user_message_get_name(message), PAGE_MESSAGE) != 0)
        return std::nullopt;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bss)")))
        return std::nullopt;
    gboolean main_frame = FALSE;
    char const* origin = nullptr;
    char const* text = nullptr;
    g_variant_get(parameters, "(b&s&s)", &main_frame, &origin, &text);
    return PageText { text_of(text), main_frame != FALSE, text_of(origin) };
}

gboolean popup_message_cb(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto text = page_text(message);
    if (!text)
        return FALSE;
    auto* popup = static_cast<PopupRecord*>(data);
    if (auto* delegate = popup->shell->engine())
        delegate->page_message(shell::PageMessage { popup->opener, std::move(text->text), true, text->main_frame, std::move(text->origin) });
    return TRUE;
}

gboolean popup_permission_cb(WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return FALSE;
    // Nobody is asked about a popup's camera or microphone, so it never gets them.
    webkit_permission_request_deny(request);
    return TRUE;
}

void popup_ready_cb(WebKitWebView* view, gpointer data)
{
    auto* popup = static_cast<PopupRecord*>(data);
    GdkRectangle geometry { 0, 0, 0, 0 };
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    // The requested size is known only now, so the application decides here: a popup window of
    // its own, or nothing (the request may have become a tab).
    auto* delegate = popup->shell->engine();
    if (delegate && popup->window) {
        shell::NewWindowRequest request { popup->asked_by, popup->url, std::nullopt, std::nullopt, popup->from_popup };
        if (geometry.width > 0)
            request.width = geometry.width;
        if (geometry.height > 0)
            request.height = geometry.height;
        auto spec = delegate->new_window_request(request);
        if (!spec) {
            gtk_window_destroy(std::exchange(popup->window, nullptr));
            return;
        }
        popup->label = spec->label;
        popup->shell->name_popup(popup->label, popup);
        gtk_window_set_title(popup->window, shown_title(spec->title).c_str());
        gtk_window_set_default_size(popup->window, spec->width, spec->height);
        gtk_window_present(popup->window);
        if (spec->built)
            spec->built(shell::Expected<void> {});
        return;
    }
    gtk_window_set_default_size(popup->window, geometry.width >= 200 ? geometry.width : 480, geometry.height >= 200 ? geometry.height : 640);
    gtk_window_present(popup->window);
}

// A popup's window carries its page's title once the page has a non-blank one.
void popup_title_cb(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* popup = static_cast<PopupRecord*>(data);
    std::string title = text_of(webkit_web_view_get_title(view));
    if (popup->window && title.find_first_not_of(" \t\r\n") != std::string::npos)
        gtk_window_set_title(popup->window, shown_title(title).c_str());
}

// A named popup's finished loads reach the application under its label (its print script).
void popup_load_cb(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* popup = static_cast<PopupRecord*>(data);
    auto* delegate = popup->shell->engine();
    if (event != WEBKIT_LOAD_FINISHED || popup->label.empty() || !delegate)
        return;
    delegate->navigation(popup->label, shell::NavEvent { shell::NavEventKind::Finished, text_of(webkit_web_view_get_uri(view)), 0 });
}

void popup_close_cb(WebKitWebView*, gpointer data)
{
    auto* popup = static_cast<PopupRecord*>(data);
    // A popup the application named is closed by the application's rules (it may stay open).
    auto* delegate = popup->shell->engine();
    if (!popup->label.empty() && delegate) {
        delegate->did_close(popup->label);
        return;
    }
    if (popup->window)
        gtk_window_destroy(std::exchange(popup->window, nullptr));
}

void add_script(WebKitUserContentManager* content, std::string const& source, bool main_frame_only, bool isolated,
    std::vector<std::string> const& only_on = {});
gboolean page_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer);

GtkWidget* popup_create_cb(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data);

// The popup window the engine asks for, for a page of `opener` (a tab view or a popup), until the
// application has answered at "ready-to-show".
GtkWidget* build_popup(GtkShell* shell, WebKitWebView* opener, WebKitNavigationAction* action, std::string const& tab_label,
    std::string const& asked_by, bool from_popup)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    // The popup runs with its opener's content manager whatever it is given (WebKitGTK 2.46 and
    // later), so it is given that one: it holds the popup scripts too, gated on the page's kind.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
        webkit_web_view_get_user_content_manager(opener), "settings", webkit_web_view_get_settings(opener), nullptr));
    // Announced before the engine has our answer, so the popup's first document knows its kind.
    announce_page(view, "popup");
    auto* popup = new PopupRecord { shell, tab_label, GTK_WINDOW(gtk_window_new()), text_of(request ? webkit_uri_request_get_uri(request) : nullptr),
        {}, asked_by, from_popup };
    // The record lives as long as the popup's view, whose signals it serves. A window going away
    // drops its view before it says "destroy", so the record leaves its window and label first.
    g_object_set_data_full(G_OBJECT(view), "tovelin-popup", popup, [](gpointer p) {
        auto* gone = static_cast<PopupRecord*>(p);
        if (gone->frame)
            g_signal_handlers_disconnect_by_data(gone->frame, gone);
        if (gone->shell && !gone->label.empty())
            gone->shell->forget_popup(gone->label, gone);
        delete gone;
    });
    g_signal_connect(view, "user-message-received", G_CALLBACK(popup_message_cb), popup);
    g_signal_connect(view, "permission-request", G_CALLBACK(popup_permission_cb), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(popup_ready_cb), popup);
    g_signal_connect(view, "close", G_CALLBACK(popup_close_cb), popup);
    // A popup's own window.open asks the application again, as the popup.
    g_signal_connect(view, "create", G_CALLBACK(popup_create_cb), popup);
    g_signal_connect(view, "load-changed", G_CALLBACK(popup_load_cb), popup);
    g_signal_connect(view, "notify::title", G_CALLBACK(popup_title_cb), popup);
    g_signal_connect(view, "script-dialog", G_CALLBACK(page_dialog_cb), nullptr);
    // A popup's selects and tooltips behave as a tab's.
    draw_option_menus(view);
    withdraw_tooltip_on_input(GTK_WIDGET(view));
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) -> gboolean {
        return FALSE;
    }), nullptr);
    gtk_window_set_child(popup->window, GTK_WIDGET(view));
    popup->frame = popup->window;
    // A popup closed by its window frame forgets its window first.
    g_signal_connect(popup->window, "destroy", G_CALLBACK(+[](GtkWidget* window, gpointer p) {
        auto* closed = static_cast<PopupRecord*>(p);
        if (auto* child = gtk_window_get_child(GTK_WINDOW(window)); child && WEBKIT_IS_WEB_VIEW(child))
            announce_page(WEBKIT_WEB_VIEW(child), nullptr);
        closed->window = nullptr;
        closed->frame = nullptr;
        if (closed->shell && !closed->label.empty())
            closed->shell->forget_popup(closed->label, closed);
    }), popup);
    return GTK_WIDGET(view);
}

GtkWidget* create_cb(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    return build_popup(record->shell, opener, action, record->label, record->label, false);
}

GtkWidget* popup_create_cb(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data)
{
    auto* popup = static_cast<PopupRecord*>(data);
    // A popup the application has not named yet cannot be asked about.
    if (popup->label.empty() || !popup->window)
        return nullptr;
    return build_popup(popup->shell, opener, action, popup->opener, popup->label, true);
}

gboolean permission_request_cb(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data)
{
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
        return FALSE; // the engine's default answer (deny) for everything else
    auto* record = static_cast<ViewRecord*>(data);
    auto* delegate = record->shell->engine();
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    if (!video && !audio) {
        webkit_permission_request_deny(request); // screen capture is not offered to pages
        return TRUE;
    }
    std::string kind = video && audio ? "camera+microphone" : video ? "camera" : "microphone";
    if (!delegate) {
        // Never granted without the user's answer.
        webkit_permission_request_deny(request);
        return TRUE;
    }
    auto held = GObjectPtr<WebKitPermissionRequest>::ref(request);
    auto shared = std::make_shared<GObjectPtr<WebKitPermissionRequest>>(std::move(held));
    delegate->media_permission(record->label, origin_of_view(view), kind, shell::MediaDecision([shared](bool allow) {
        if (!*shared)
            return;
        if (allow)
            webkit_permission_request_allow(shared->get());
        else
            webkit_permission_request_deny(shared->get());
        shared->reset();
    }));
    return TRUE;
}

// The engine keeps what a page captures; the page's own scripts cannot change what it reports.
// The three properties change one by one, so each change is compared with the last report.
void capture_state_cb(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    shell::CaptureState state {
        webkit_web_view_get_camera_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
        webkit_web_view_get_microphone_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
        webkit_web_view_get_display_capture_state(view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE,
    };
    if (state == record->capture)
        return;
    record->capture = state;
    if (auto* delegate = record->shell->engine())
        delegate->capture_changed(record->label, state);
}

void process_terminated_cb(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return; // our own doing, not a crash
    auto* record = static_cast<ViewRecord*>(data);
    if (auto* delegate = record->shell->engine())
        delegate->process_terminated(record->label);
}

void close_cb(WebKitWebView*, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    if (auto* delegate = record->shell->engine())
        delegate->did_close(record->label);
}

gboolean context_menu_cb(WebKitWebView* view, WebKitContextMenu*, WebKitHitTestResult*, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    bool pdf = shows_pdf(view);
    log_line(*record->shell, fmt::format("getContextMenuFromProposedMenu pdf={}", pdf));
    // Outside PDF documents the page's own menu (drawn by the page scripts) is the only one.
    return pdf ? FALSE : TRUE;
}

// The engine waits for the page's dialog until webkit_script_dialog_close; the dialog keeps a
// reference so the answer can come later, from the response signal.
struct PageDialog {
    WebKitScriptDialog* dialog { nullptr };
    GtkWidget* entry { nullptr };
};

void page_dialog_response_cb(GtkDialog* window, int response, gpointer data)
{
    auto* page = static_cast<PageDialog*>(data);
    bool ok = response == 0;
    switch (webkit_script_dialog_get_dialog_type(page->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(page->dialog, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without a text set the page's prompt() answers null, as for "Cancel".
        if (ok)
            webkit_script_dialog_prompt_set_text(page->dialog, gtk_editable_get_text(GTK_EDITABLE(page->entry)));
        break;
    default:
        break;
    }
    webkit_script_dialog_close(page->dialog);
    webkit_script_dialog_unref(page->dialog);
    delete page;
    gtk_window_destroy(GTK_WINDOW(window));
}

// alert(), confirm() and prompt() of tab views and popups: our own dialog, titled with the host
// that asks, so a page cannot pass its text off as the program's. Leaving-page confirmations
// keep the engine's dialog.
gboolean page_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer)
{
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM && type != WEBKIT_SCRIPT_DIALOG_PROMPT)
        return FALSE;
    auto title = page_dialog_title(text_of(webkit_web_view_get_uri(view)));
    auto* parent = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    GtkWidget* window = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_widget_set_name(window, "tovelin-page-dialog");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(window), "%s", text_of(webkit_script_dialog_get_message(dialog)).c_str());
    auto* page = new PageDialog { webkit_script_dialog_ref(dialog), nullptr };
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        page->entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(page->entry), text_of(webkit_script_dialog_prompt_get_default_text(dialog)).c_str());
        gtk_widget_set_size_request(page->entry, 320, 24);
        gtk_entry_set_activates_default(GTK_ENTRY(page->entry), TRUE);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(window))), page->entry);
    }
    gtk_dialog_add_button(GTK_DIALOG(window), "OK", 0);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT)
        gtk_dialog_add_button(GTK_DIALOG(window), "Cancel", 1);
    gtk_dialog_set_default_response(GTK_DIALOG(window), 0);
    // Closing the window any other way is a response too (GTK_RESPONSE_DELETE_EVENT): no result.
    g_signal_connect(window, "response", G_CALLBACK(page_dialog_response_cb), page);
    gtk_window_present(GTK_WINDOW(window));
    return TRUE;
}

void title_cb(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* record = static_cast<ViewRecord*>(data);
    if (auto* delegate = record->shell->engine())
        delegate->title_changed(record->label, text_of(webkit_web_view_get_title(view)));
}

gboolean page_message_cb(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto text = page_text(message);
    if (!text)
        return FALSE;
    auto* record = static_cast<ViewRecord*>(data);
    if (auto* delegate = record->shell->engine()) {
        WebKitWebContext* context = webkit_web_view_get_context(record->view);
        delegate->page_message(shell::PageMessage { record->label, std::move(text->text), false, text->main_frame, std::move(text->origin) });
        // The message may have been the display report that named the renderer.
        share_renderer(context, delegate->page_renderer());
    }
    return TRUE;
}

// Downloads ---------------------------------------------------------------------------------

struct DownloadRecord {
    GtkShell* shell;
    std::uint64_t id;
    std::string label;
    std::string url;
    std::string path;
};

// Main thread only, like every download signal. Ids only need to differ, so one counter serves the
// whole process.
std::uint64_t next_download_id()
{
    static std::uint64_t next = 0;
    return ++next;
}

// A destination the application answers later (after a save panel). The engine waits for it; the
// reference keeps the download and its record alive meanwhile, and an answer that never comes
// cancels the download when it is dropped.
struct PendingDestination {
    GObjectPtr<WebKitDownload> download;
    DownloadRecord* entry { nullptr };
    bool answered { false };

    void answer(std::optional<std::filesystem::path> const& destination)
    {
        if (std::exchange(answered, true))
            return;
        if (!destination || destination->empty()) {
            webkit_download_cancel(download.get());
            return;
        }
        entry->path = destination->string();
        webkit_download_set_destination(download.get(), entry->path.c_str());
    }

    ~PendingDestination()
    {
        if (!answered && download)
            webkit_download_cancel(download.get());
    }
};

gboolean decide_destination_cb(WebKitDownload* download, char* suggested, gpointer data)
{
    auto* entry = static_cast<DownloadRecord*>(data);
    auto* delegate = entry->shell->engine();
    // Nobody to ask for a file: the download is cancelled.
    if (!delegate) {
        webkit_download_cancel(download);
        return TRUE;
    }
    auto pending = std::make_unique<PendingDestination>();
    pending->download = GObjectPtr<WebKitDownload>::ref(download);
    pending->entry = entry;
    delegate->download_requested(shell::DownloadStart { entry->id, entry->label, entry->url, text_of(suggested) },
        shell::DownloadAnswer([pending = std::move(pending)](std::optional<std::filesystem::path> destination) mutable {
            pending->answer(destination);
        }));
    return TRUE;
}

void download_done(DownloadRecord* entry, bool ok)
{
    if (!entry->path.empty()) {
        if (auto* delegate = entry->shell->engine())
            delegate->download_ended(shell::DownloadEnd { entry->id, entry->label, entry->url, std::filesystem::path(entry->path), ok });
    }
    entry->path.clear(); // a failure is followed by "finished"; report once
}

void download_finished_cb(WebKitDownload*, gpointer data) { download_done(static_cast<DownloadRecord*>(data), true); }

void download_failed_cb(WebKitDownload*, GError*, gpointer data) { download_done(static_cast<DownloadRecord*>(data), false); }

constexpr char const* DOWNLOAD_KEY = "tovelin-download";

// Follows one download of a tab view; a download already followed is left alone (a download the
// shell started itself may also be announced by its session).
void follow_download(GtkShell* shell, WebKitDownload* download)
{
    if (g_object_get_data(G_OBJECT(download), DOWNLOAD_KEY))
        return;
    WebKitWebView* view = webkit_download_get_web_view(download);
    std::string label;
    if (auto* record = shell->view_of(view); record && record->kind == shell::ViewKind::Tab)
        label = record->label;
    else if (auto* popup = view ? static_cast<PopupRecord*>(g_object_get_data(G_OBJECT(view), "tovelin-popup")) : nullptr)
        label = popup->opener; // a popup's download belongs to its opener tab
    if (label.empty())
        return;
    WebKitURIRequest* request = webkit_download_get_request(download);
    auto* entry = new DownloadRecord { shell, next_download_id(), label, text_of(request ? webkit_uri_request_get_uri(request) : nullptr), {} };
    g_object_set_data_full(G_OBJECT(download), DOWNLOAD_KEY, entry, [](gpointer p) { delete static_cast<DownloadRecord*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination_cb), entry);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed_cb), entry);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished_cb), entry);
}

void download_started_cb(WebKitNetworkSession*, WebKitDownload* download, gpointer data) { follow_download(static_cast<GtkShell*>(data), download); }

void open_folder_done_cb(GObject*, GAsyncResult* result, gpointer data)
{
    auto* shell = static_cast<GtkShell*>(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        shell->log(fmt::format("shell: showing a file's folder failed: {}", error ? error->message : "unknown error"));
        if (error)
            g_error_free(error);
    }
}

struct RevealRun {
    GtkShell* shell;
    std::string folder_uri;
};

// The file manager did not take the file: its folder is opened instead.
void reveal_done_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<RevealRun> run(static_cast<RevealRun*>(data));
    GError* error = nullptr;
    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) {
        g_variant_unref(reply);
        return;
    }
    if (error)
        g_error_free(error);
    g_app_info_launch_default_for_uri_async(run->folder_uri.c_str(), nullptr, nullptr, open_folder_done_cb, run->shell);
}

// A script of one kind of page (a tab's or a popup's) acts only in pages of that kind: the kind
// is set by our extension before the document's first script, in both worlds, unchangeable.
std::string for_kind(std::string const& source, std::string_view kind)
{
    return fmt::format("if(window.__tovelinPage==='{}'){{\n{}\n}}", kind, source);
}

void add_script(WebKitUserContentManager* content, std::string const& source, bool main_frame_only, bool isolated,
    std::vector<std::string> const& only_on)
{
    auto frames = main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    std::vector<char const*> allow;
    for (auto const& pattern : only_on)
        allow.push_back(pattern.c_str());
    allow.push_back(nullptr);
    char const* const* allow_list = only_on.empty() ? nullptr : allow.data();
    WebKitUserScript* script = isolated
        ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD, allow_list, nullptr)
        : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

namespace {

using PageKinds = std::map<guint64, std::string>;
constexpr char const* PAGE_KINDS_KEY = "tovelin-page-kinds";
// The scripts a frame loads by name when it needs them: (page kind, name, source).
using NamedScripts = std::vector<std::tuple<std::string, std::string, std::string>>;
constexpr char const* NAMED_SCRIPTS_KEY = "tovelin-named-scripts";
// The WebGL renderer's name every web process of the context is given ("" while unknown).
constexpr char const* RENDERER_KEY = "tovelin-renderer";

GVariant* named_scripts_variant(NamedScripts const& scripts)
{
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(sss)"));
    for (auto const& [kind, name, source] : scripts)
        g_variant_builder_add(&builder, "(sss)", kind.c_str(), name.c_str(), source.c_str());
    return g_variant_builder_end(&builder);
}

// Next to the program (where it is installed or built), else in the build folder (tests).
std::optional<std::string> extensions_folder()
{
    std::vector<std::string> folders;
    if (char* self = g_file_read_link("/proc/self/exe", nullptr)) {
        char* dir = g_path_get_dirname(self);
        folders.push_back(std::string(dir) + "/web-extensions");
        g_free(dir);
        g_free(self);
    }
#ifdef TOVELIN_WEB_EXTENSIONS_BUILD_DIR
    folders.emplace_back(TOVELIN_WEB_EXTENSIONS_BUILD_DIR);
#endif
    for (auto const& folder : folders) {
        if (g_file_test((folder + "/" + EXTENSION_FILE).c_str(), G_FILE_TEST_IS_REGULAR))
            return folder;
    }
    return std::nullopt;
}

} // namespace

void share_renderer(WebKitWebContext* context, std::string const& name)
{
    auto* known = context ? static_cast<std::string*>(g_object_get_data(G_OBJECT(context), RENDERER_KEY)) : nullptr;
    // Valid UTF-8 only: a GVariant string must be.
    if (!known || name.empty() || *known == name || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return;
    *known = name;
    webkit_web_context_send_message_to_all_extensions(context, webkit_user_message_new(RENDERER_MESSAGE, g_variant_new("s", known->c_str())));
}

void watch_page_kinds(WebKitWebContext* context, std::function<void(std::string const&)> const& log)
{
    g_object_set_data_full(G_OBJECT(context), PAGE_KINDS_KEY, new PageKinds, [](gpointer p) { delete static_cast<PageKinds*>(p); });
    g_object_set_data_full(G_OBJECT(context), NAMED_SCRIPTS_KEY, new NamedScripts, [](gpointer p) { delete static_cast<NamedScripts*>(p); });
    g_object_set_data_full(G_OBJECT(context), RENDERER_KEY, new std::string, [](gpointer p) { delete static_cast<std::string*>(p); });
    auto folder = extensions_folder();
    if (!folder) {
        // Pages still load; their scripts cannot post (no handler), which the first tab shows.
        log(fmt::format("shell: the web-process extension {} was not found next to the program", EXTENSION_FILE));
        return;
    }
    webkit_web_context_set_web_process_extensions_directory(context, folder->c_str());
    // Each new web process starts with every kind known at its launch, the named scripts and the
    // renderer's name.
    g_signal_connect(context, "initialize-web-process-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer) {
        auto const* kinds = static_cast<PageKinds const*>(g_object_get_data(G_OBJECT(ctx), PAGE_KINDS_KEY));
        auto const* scripts = static_cast<NamedScripts const*>(g_object_get_data(G_OBJECT(ctx), NAMED_SCRIPTS_KEY));
        auto const* renderer = static_cast<std::string const*>(g_object_get_data(G_OBJECT(ctx), RENDERER_KEY));
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ts}"));
        for (auto const& [page, kind] : *kinds)
            g_variant_builder_add(&builder, "{ts}", static_cast<guint64>(page), kind.c_str());
        webkit_web_context_set_web_process_extensions_initialization_user_data(ctx,
            g_variant_new("(@a{ts}@a(sss)s)", g_variant_builder_end(&builder), named_scripts_variant(*scripts), renderer->c_str()));
    }), nullptr);
}

namespace {

constexpr char const* ANNOUNCED_KEY = "tovelin-announced-page";

// The id and kind a view's page was last announced with.
struct Announced {
    guint64 page;
    std::string kind;
};

void send_kind(WebKitWebContext* context, PageKinds& kinds, guint64 page, char const* kind)
{
    if (kind)
        kinds[page] = kind;
    else
        kinds.erase(page);
    // Processes already running learn it now, in order with everything else sent to them.
    webkit_web_context_send_message_to_all_extensions(context, webkit_user_message_new(KIND_MESSAGE, g_variant_new("(ts)", page, kind ? kind : "")));
}

PageKinds* kinds_of(WebKitWebView* view)
{
    WebKitWebContext* context = webkit_web_view_get_context(view);
    return context ? static_cast<PageKinds*>(g_object_get_data(G_OBJECT(context), PAGE_KINDS_KEY)) : nullptr;
}

// The engine gives a page a new id in each web process it moves to (another site, a restart
// after a crash). The page keeps its kind under the new id, for its later documents there; its
// first document there has claimed its kind already (see the extension).
void page_id_changed_cb(WebKitWebView* view, GParamSpec*, gpointer)
{
    auto* announced = static_cast<Announced*>(g_object_get_data(G_OBJECT(view), ANNOUNCED_KEY));
    auto* kinds = kinds_of(view);
    guint64 page = webkit_web_view_get_page_id(view);
    if (!announced || !kinds || announced->page == page)
        return;
    WebKitWebContext* context = webkit_web_view_get_context(view);
    send_kind(context, *kinds, std::exchange(announced->page, page), nullptr);
    send_kind(context, *kinds, page, announced->kind.c_str());
}

} // namespace

void announce_page(WebKitWebView* view, char const* kind)
{
    auto* kinds = kinds_of(view);
    if (!kinds)
        return;
    auto* announced = static_cast<Announced*>(g_object_get_data(G_OBJECT(view), ANNOUNCED_KEY));
    if (announced)
        send_kind(webkit_web_view_get_context(view), *kinds, announced->page, nullptr);
    guint64 page = webkit_web_view_get_page_id(view);
    send_kind(webkit_web_view_get_context(view), *kinds, page, kind);
    if (!kind) {
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(page_id_changed_cb), nullptr);
        g_object_set_data(G_OBJECT(view), ANNOUNCED_KEY, nullptr);
        return;
    }
    if (!announced)
        g_signal_connect(view, "notify::page-id", G_CALLBACK(page_id_changed_cb), nullptr);
    g_object_set_data_full(G_OBJECT(view), ANNOUNCED_KEY, new Announced { page, kind }, [](gpointer p) { delete static_cast<Announced*>(p); });
}

static void offer_named_scripts(WebKitWebContext* context, std::vector<std::tuple<std::string, std::string, std::string>> scripts)
{
    auto* known = context ? static_cast<NamedScripts*>(g_object_get_data(G_OBJECT(context), NAMED_SCRIPTS_KEY)) : nullptr;
    if (!known || *known == scripts)
        return;
    *known = std::move(scripts);
    webkit_web_context_send_message_to_all_extensions(context, webkit_user_message_new(SCRIPTS_MESSAGE, named_scripts_variant(*known)));
}

GtkWindow* GtkShell::popup_window(std::string_view label) const
{
    auto found = m_popups.find(label);
    return found == m_popups.end() ? nullptr : found->second->window;
}

bool GtkShell::has_open_popup_of(std::string_view opener) const
{
    return std::ranges::any_of(m_popups, [&](auto const& entry) { return entry.second->window && entry.second->opener == opener; });
}

WebKitWebView* GtkShell::popup_view(std::string_view label) const
{
    auto* window = popup_window(label);
    return window ? WEBKIT_WEB_VIEW(gtk_window_get_child(window)) : nullptr;
}

gboolean app_page_dialog_cb(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) { return page_dialog_cb(view, dialog, data); }

std::string page_dialog_title(std::string const& uri)
{
    std::string host;
    if (GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        bool ours = text_of(g_uri_get_scheme(parsed)) == bridge::APP_SCHEME;
        host = text_of(g_uri_get_host(parsed));
        g_uri_unref(parsed);
        if (ours)
            return "Tovelin"; // the program's own screens ask in its name
    }
    return host.empty() ? "This page says" : host + " says";
}

bool GtkShell::attach_engine(std::shared_ptr<shell::EngineDelegate> delegate)
{
    if (m_engine)
        return m_engine == delegate;
    m_engine = std::move(delegate);
    return m_engine != nullptr;
}


ViewRecord* GtkShell::view_of(WebKitWebView* view) const
{
    if (!view)
        return nullptr;
    for (auto const& [label, record] : m_views) {
        if (record->view == view)
            return record.get();
    }
    return nullptr;
}

void GtkShell::watch_downloads(WebKitNetworkSession* session)
{
    if (!session || g_object_get_data(G_OBJECT(session), "tovelin-downloads"))
        return;
    g_object_set_data(G_OBJECT(session), "tovelin-downloads", GINT_TO_POINTER(1));
    // The shell outlives every session it made; sessions hold no pointer to a view record.
    g_signal_connect(session, "download-started", G_CALLBACK(download_started_cb), this);
}

shell::Expected<void> GtkShell::download_uri(std::string_view label, std::string_view url)
{
    auto* record = find_view(label);
    if (!record || !record->view)
        return std::unexpected("no web view labelled " + std::string(label));
    WebKitDownload* download = webkit_web_view_download_uri(record->view, std::string(url).c_str());
    if (!download)
        return std::unexpected(std::string("the engine started no download"));
    follow_download(this, download);
    g_object_unref(download);
    return {};
}

shell::Expected<void> GtkShell::reveal_file(std::filesystem::path const& path)
{
    auto to_uri = [](std::filesystem::path const& file) -> std::string {
        char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        std::string text = uri ? uri : "";
        g_free(uri);
        return text;
    };
    auto file_uri = to_uri(path);
    auto folder_uri = to_uri(path.parent_path());
    if (file_uri.empty() || folder_uri.empty())
        return std::unexpected(std::string("not an absolute path"));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        g_app_info_launch_default_for_uri_async(folder_uri.c_str(), nullptr, nullptr, open_folder_done_cb, this);
        return {};
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", file_uri.c_str());
    // The freedesktop file-manager interface selects the file in a window of its folder.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
        g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, reveal_done_cb, new RevealRun { this, folder_uri });
    g_object_unref(bus);
    return {};
}

void GtkShell::attach_navigation(ViewRecord& record)
{
    g_signal_connect(record.view, "load-changed", G_CALLBACK(load_changed_engine_cb), &record);
    g_signal_connect(record.view, "load-failed", G_CALLBACK(load_failed_cb), &record);
}

void GtkShell::attach_engine(ViewRecord& record)
{
    // The handler (given by our extension) and the scripts that post to it live in the isolated
    // world; the app IPC bridge is never on a tab view. The manager also serves the tab's popups.
    announce_page(record.view, "tab");
    g_signal_connect(record.view, "user-message-received", G_CALLBACK(page_message_cb), &record);

    // First in each world of every frame: a page the engine moved to a new web process is not
    // known there by its new id yet, and claims its kind with this (see the extension).
    for (bool isolated : { true, false })
        add_script(record.content, "if(typeof window.__tovelinClaim==='function')window.__tovelinClaim('tab');", false, isolated, {});

    // Before the scripts are read: a probe of the shell's own spares this tab WebGL's start.
    if (m_engine) {
        if (auto probe = m_engine->renderer_probe())
            probe_renderer(webkit_web_view_get_context(record.view), std::move(*probe));
    }
    NamedScripts named;
    auto add = [&](shell::PageScript const& script, std::string_view kind) {
        if (!script.on_demand.empty()) {
            if (script.world == shell::ScriptWorld::Isolated)
                named.emplace_back(kind, script.on_demand, script.source);
            return;
        }
        add_script(record.content, for_kind(script.source, kind), script.main_frame_only, script.world == shell::ScriptWorld::Isolated,
            script.only_on);
    };
    if (m_engine) {
        for (auto const& script : m_engine->tab_scripts()) {
            if (!script.autofill || record.autofill)
                add(script, "tab");
        }
        for (auto const& script : m_engine->popup_scripts())
            add(script, "popup");
        offer_named_scripts(webkit_web_view_get_context(record.view), std::move(named));
    }

    WebKitSettings* settings = webkit_web_view_get_settings(record.view);
    webkit_settings_set_enable_fullscreen(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    if (auto* session = webkit_web_view_get_network_session(record.view))
        webkit_network_session_set_itp_enabled(session, FALSE);

    g_signal_connect(record.view, "load-changed", G_CALLBACK(load_changed_engine_cb), &record);
    g_signal_connect(record.view, "load-failed", G_CALLBACK(load_failed_cb), &record);
    g_signal_connect(record.view, "decide-policy", G_CALLBACK(decide_policy_cb), &record);
    g_signal_connect(record.view, "create", G_CALLBACK(create_cb), &record);
    g_signal_connect(record.view, "permission-request", G_CALLBACK(permission_request_cb), &record);
    g_signal_connect(record.view, "web-process-terminated", G_CALLBACK(process_terminated_cb), &record);
    for (char const* property : { "notify::camera-capture-state", "notify::microphone-capture-state", "notify::display-capture-state" })
        g_signal_connect(record.view, property, G_CALLBACK(capture_state_cb), &record);
    g_signal_connect(record.view, "close", G_CALLBACK(close_cb), &record);
    g_signal_connect(record.view, "context-menu", G_CALLBACK(context_menu_cb), &record);
    g_signal_connect(record.view, "notify::title", G_CALLBACK(title_cb), &record);
    g_signal_connect(record.view, "script-dialog", G_CALLBACK(page_dialog_cb), nullptr);
    // The page scripts report every print() of a tab and the application shows the one dialog;
    // the engine's own dialog would come on top of it.
    g_signal_connect(record.view, "print", G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean { return TRUE; }),
        nullptr);
}

bool GtkShell::reroute_pdf_script(ViewRecord& record, std::string_view script)
{
    if (record.kind != shell::ViewKind::Tab || !m_engine || !shows_pdf(record.view))
        return false;
    auto target = m_engine->pdf_script_target(record.label, std::string(script));
    if (!target)
        return false;
    log_line(*this, fmt::format("eval in a PDF document rerouted to loadRequest: {}", *target));
    if (!target->empty())
        webkit_web_view_load_uri(record.view, target->c_str());
    return true;
}

shell::Expected<void> GtkShell::set_muted(std::string_view label, bool muted)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_set_is_muted(record->view, muted);
    return {};
}

shell::Expected<void> GtkShell::stop_capture(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    // The engine ends the capture and then notifies the new state; a device it does not capture
    // is left alone.
    if (webkit_web_view_get_camera_capture_state(record->view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
        webkit_web_view_set_camera_capture_state(record->view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    if (webkit_web_view_get_microphone_capture_state(record->view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
        webkit_web_view_set_microphone_capture_state(record->view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    if (webkit_web_view_get_display_capture_state(record->view) != WEBKIT_MEDIA_CAPTURE_STATE_NONE)
        webkit_web_view_set_display_capture_state(record->view, WEBKIT_MEDIA_CAPTURE_STATE_NONE);
    return {};
}

bool GtkShell::is_inspector_open(std::string_view label) const
{
    auto* record = find_view(label);
    return record && webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(record->view)) != nullptr;
}

shell::Expected<void> GtkShell::set_inspector_open(std::string_view label, bool open)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(record->view);
    if (open) {
        webkit_web_inspector_show(inspector);
        webkit_web_inspector_detach(inspector);
    } else {
        webkit_web_inspector_close(inspector);
    }
    return {};
}

shell::Expected<void> GtkShell::evaluate_script_isolated(std::string_view label, std::string_view script)
{
    auto* record = TV_SHELL_TRY(require_view(label));
    webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), WORLD, nullptr, nullptr, nullptr,
        nullptr);
    return {};
}

shell::Expected<void> GtkShell::print_webview(std::string_view label)
{
    WebKitWebView* view = popup_view(label);
    if (!view)
        view = TV_SHELL_TRY(require_view(label))->view;
    WebKitPrintOperation* operation = webkit_print_operation_new(view);
    // "Print to File" would offer the program's working folder: offer the user's Downloads
    // folder (else home) under the page's title instead.
    char const* title = webkit_web_view_get_title(view);
    if (auto uri = print_file_uri(title ? title : ""); !uri.empty()) {
        GtkPrintSettings* settings = gtk_print_settings_new();
        gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
        webkit_print_operation_set_print_settings(operation, settings);
        g_object_unref(settings);
    }
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view));
    auto response = webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        // Printing goes on after the dialog; the operation lets itself go when it ends.
        g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) { g_object_unref(done); }), nullptr);
    } else {
        g_object_unref(operation);
    }
    return {};
}

std::optional<std::string> GtkShell::focused_webview_label() const
{
    for (auto const& [label, record] : m_views) {
        if (gtk_widget_has_focus(GTK_WIDGET(record->view)))
            return label;
    }
    return std::nullopt;
}

} // namespace tovelin::gtk
