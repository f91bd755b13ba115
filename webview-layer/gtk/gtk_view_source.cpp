// "view-source:" addresses: WebKitGTK has no source mode, so the shell answers the scheme itself
// with the page's own received bytes, taken from the tab that shows the page in the same web data
// store. The text is escaped and shown read-only with light highlighting; nothing of it runs.
#include "gtk_view_source.h"
#include "gtk_shell_impl.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>
#include <string>
#include <string_view>

namespace tovelin::gtk {

namespace {

constexpr std::string_view PREFIX = "view-source:";

// Appends text so that it can stand in element content or a double-quoted attribute. It works byte
// by byte, which leaves multi-byte UTF-8 intact because the four replaced characters are ASCII.
void append_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// Bytes that are not UTF-8 become U+FFFD, so the page is always valid text.
std::string valid_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    char const* at = bytes.data();
    char const* end = at + bytes.size();
    while (at < end) {
        char const* bad = nullptr;
        // On failure, bad points at the first byte that does not fit. The good run before it is
        // kept, that one byte is replaced and the scan resumes right after it, so "a FF FE b"
        // yields two U+FFFD between a and b. With a length given, GLib also rejects NUL bytes, so
        // they are replaced too.
        if (g_utf8_validate(at, end - at, &bad)) {
            out.append(at, end);
            break;
        }
        out.append(at, bad);
        out += "\xEF\xBF\xBD";
        at = bad + 1;
    }
    return out;
}

// Markup, comments and attribute values in colour; everything stays escaped text.
std::string highlighted(std::string_view source)
{
    std::string out;
    out.reserve(source.size() * 2);
    std::size_t i = 0;
    while (i < source.size()) {
        if (source.substr(i, 4) == "<!--") {
            // The search starts past the opening four characters, so their dashes cannot count as
            // the end. A comment that is never closed runs to the end of the source.
            auto close = source.find("-->", i + 4);
            auto stop = close == std::string_view::npos ? source.size() : close + 3;
            out += "<span class=c>";
            append_escaped(out, source.substr(i, stop - i));
            out += "</span>";
            i = stop;
        } else if (source[i] == '<') {
            auto close = source.find('>', i);
            auto stop = close == std::string_view::npos ? source.size() : close + 1;
            auto tag = source.substr(i, stop - i);
            out += "<span class=t>";
            // Quoted attribute values stand out from the names.
            std::size_t k = 0;
            while (k < tag.size()) {
                if (tag[k] == '"' || tag[k] == '\'') {
                    // Looks for the same kind of quote that opened the value; without one the
                    // colour runs to the end of the tag, and the span is still closed.
                    auto quote = tag.find(tag[k], k + 1);
                    auto end = quote == std::string_view::npos ? tag.size() : quote + 1;
                    out += "<span class=v>";
                    append_escaped(out, tag.substr(k, end - k));
                    out += "</span>";
                    k = end;
                } else {
                    append_escaped(out, tag.substr(k, 1));
                    ++k;
                }
            }
            out += "</span>";
            i = stop;
        } else {
            // The current character is not "<" here, so stop lies beyond i and the loop moves on.
            auto next = source.find('<', i);
            auto stop = next == std::string_view::npos ? source.size() : next;
            append_escaped(out, source.substr(i, stop - i));
            i = stop;
        }
    }
    return out;
}

// Wraps body in the full document. The address is escaped here but body goes in as markup, so
// callers must escape any foreign text in it first. The policy blocks scripts and loads, and
// allows inline styles only for the sheet below.
std::string page(std::string_view address, std::string_view body)
{
    std::string out =
        "<!DOCTYPE html><html><head><meta charset=utf-8>"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
        "<title>";
    append_escaped(out, std::string(PREFIX) + std::string(address));
    out += "</title><style>body{margin:0;background:#fff;color:#1f2328}"
           "pre{margin:0;padding:12px 16px;font:13px/1.45 monospace;white-space:pre-wrap;word-break:break-all}"
           ".t{color:#116329}.v{color:#0a3069}.c{color:#6e7781}.note{font:14px sans-serif;padding:24px}</style></head><body>";
    out += body;
    out += "</body></html>";
    return out;
}

void finish_html(WebKitURISchemeRequest* request, std::string html)
{
    auto size = static_cast<gint64>(html.size());
    // The string moves to the heap because the stream may be read after this function returns. The
    // bytes object points into it without copying, and deletes it when its last reference goes.
    auto* owned = new std::string(std::move(html));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Carries a request across the asynchronous read. It holds a reference taken in view_source_cb and
// dropped at the end of data_ready_cb, and its own copy of the address.
struct Pending {
    WebKitURISchemeRequest* request;
    std::string address;
};

void data_ready_cb(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    gsize length = 0;
    GError* error = nullptr;
    guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
    if (!bytes) {
        std::string note = "<p class=note>The source of this page could not be read";
        if (error) {
            note += ": ";
            append_escaped(note, error->message);
            g_error_free(error);
        }
        note += ".</p>";
        finish_html(pending->request, page(pending->address, note));
    } else {
        auto text = valid_utf8(std::string_view(reinterpret_cast<char const*>(bytes), length));
        g_free(bytes);
        finish_html(pending->request, page(pending->address, "<pre>" + highlighted(text) + "</pre>"));
    }
    g_object_unref(pending->request);
}

void view_source_cb(WebKitURISchemeRequest* request, gpointer data)
{
    auto* shell = static_cast<GtkShell*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // The prefix is 12 characters; the min keeps substr from throwing should the address be
    // shorter.
    std::string address(uri.substr(std::min(uri.size(), PREFIX.size())));
    WebKitWebView* requester = webkit_uri_scheme_request_get_web_view(request);
    WebKitWebView* shown = shell->tab_showing(requester, address);
    WebKitWebResource* resource = shown ? webkit_web_view_get_main_resource(shown) : nullptr;
    if (!resource) {
        shell->log("shell: view source: no tab of this data store shows the page");
        return finish_html(request,
            page(address, "<p class=note>The source of this page is no longer at hand: its tab closed or left the page. Open the "
                          "page again and choose View Source there.</p>"));
    }
    // The extra reference keeps the request alive until data_ready_cb answers it; the branch above
    // answers at once and needs none.
    webkit_web_resource_get_data(resource, nullptr, data_ready_cb, new Pending { WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), address });
}

} // namespace

void register_view_source(WebKitWebContext* context, GtkShell* shell)
{
    auto* security = webkit_web_context_get_security_manager(context);
    // A web page can neither open nor frame a source view; only the program's own loads show one.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, "view-source");
    // The shell is passed as a plain pointer with no destroy function, so it must outlive the
    // requests this context can still deliver.
    webkit_web_context_register_uri_scheme(context, "view-source", view_source_cb, shell, nullptr);
}

// Finds another tab whose current address equals the given one exactly and which shares the
// network session of beside, so a page is not read out of a different data store. The first match
// in m_views wins. No reference is added for the caller, and null means no such tab.
WebKitWebView* GtkShell::tab_showing(WebKitWebView* beside, std::string_view address) const
{
    if (!beside)
        return nullptr;
    WebKitNetworkSession* session = webkit_web_view_get_network_session(beside);
    for (auto const& [label, record] : m_views) {
        if (record->view == beside || record->kind != shell::ViewKind::Tab)
            continue;
        char const* uri = webkit_web_view_get_uri(record->view);
        if (uri && address == uri && webkit_web_view_get_network_session(record->view) == session)
            return record->view;
    }
    return nullptr;
}

} // namespace tovelin::gtk
