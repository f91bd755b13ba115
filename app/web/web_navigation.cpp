/*
 * Turns a failed page load into a complete HTML page, or into nothing when the current page should
 * stay. error_page takes the host from the address, picks plain words or the engine's own text,
 * escapes what came from the failure and fills one template. The page carries a marker in a meta
 * tag, by which the script from clear_error_page_script recognises it later. The functions only
 * build text and share no state.
 */
#include "web/web_navigation.h"

#include <fmt/format.h>

namespace tovelin::web::navigation {

namespace {

// The search resumes behind the inserted text, so "&" becoming "&amp;" is not found again. `from`
// must not be empty: an empty text matches at every position and the loop would never end.
void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Goes into the page as a format argument, so its braces stay single, unlike those in a format
// string.
constexpr char const* STYLE = ":root{color-scheme:light dark;--fg:#23232b;--muted:#6b6b76;--bg:#f4f4f9;--card:#fff;--accent:#534ab7}\n"
                              "@media(prefers-color-scheme:dark){:root{--fg:#ececf2;--muted:#a8a8b8;--bg:#121128;--card:#1b1a36;--accent:#9d95ff}}\n"
                              "html,body{margin:0;height:100%;background:var(--bg);color:var(--fg);font:15px/1.5 -apple-system,system-ui,sans-serif}\n"
                              "main{min-height:100%;display:flex;align-items:center;justify-content:center;padding:32px;box-sizing:border-box}\n"
                              ".card{max-width:520px;background:var(--card);border-radius:14px;padding:28px 30px;box-shadow:0 10px 30px rgba(20,16,50,.12)}\n"
                              "h1{font-size:20px;margin:0 0 8px} p{margin:8px 0;color:var(--muted)} code{font-size:12px;word-break:break-all}\n"
                              ".retry{display:inline-block;margin-top:6px;padding:8px 14px;border-radius:8px;background:var(--accent);color:#fff;text-decoration:none;font-weight:600}\n"
                              "details{margin-top:14px;color:var(--muted);font-size:13px} summary{cursor:pointer}";

// Codes of the GLib errors the network layer reports (GIOErrorEnum).
constexpr std::int64_t IO_TIMED_OUT = 24;
constexpr std::int64_t IO_HOST_UNREACHABLE = 37;
constexpr std::int64_t IO_NETWORK_UNREACHABLE = 38;
constexpr std::int64_t IO_CONNECTION_REFUSED = 39;
constexpr std::int64_t IO_CONNECTION_CLOSED = 44;

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out(text);
    // If this ran last, the "&lt;" made from "<" would turn into "&amp;lt;".
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    // Since single quotes stay, the result fits attributes in double quotes only.
    replace_all(out, "\"", "&quot;");
    return out;
}

std::string host_part(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(url);
    auto rest = url.substr(scheme_end + 3);
    auto end = std::min(rest.find("://"), rest.find('/'));
    return std::string(rest.substr(0, end));
}

// Takes the host unescaped and returns plain text, which the caller has to escape before it goes
// into HTML.
std::optional<std::string> plain_description(std::string_view domain, std::int64_t code, std::string_view host)
{
    std::string const site = host.empty() ? std::string("the site") : std::string(host);
    // Resolver and TLS failures are told by their domain alone, whatever the code. With a host the
    // sentence reads "the server at example.org", without one "the server of this address".
    if (domain == "g-resolver-error-quark")
        return fmt::format("Tovelin can't find the server {}. Check the address for typing mistakes, and check that this computer is "
                           "connected to the internet.",
            host.empty() ? std::string("of this address") : "at " + site);
    if (domain == "g-tls-error-quark")
        return fmt::format("Tovelin couldn't make a secure connection to {}, so nothing was sent or shown.", site);
    if (domain != "g-io-error-quark")
        return std::nullopt;
    switch (code) {
    case IO_CONNECTION_REFUSED:
        return fmt::format("{} refused the connection. The site may be down, or the address may be wrong.", site);
    case IO_TIMED_OUT:
        return fmt::format("{} took too long to answer. Check your internet connection, then try again.", site);
    case IO_HOST_UNREACHABLE:
    case IO_NETWORK_UNREACHABLE:
        return fmt::format("This computer can't reach {}. Check your internet connection, then try again.", site);
    case IO_CONNECTION_CLOSED:
        return fmt::format("{} closed the connection before the page arrived. Try again in a moment.", site);
    default:
        return std::nullopt;
    }
}

std::string clear_error_page_script()
{
    // Doubled braces come out of the format as single ones. The body is checked too, as a document
    // may not have one yet.
    return fmt::format("(function(){{var m=document.querySelector('meta[name=\"{}\"]');if(m&&document.body)document.body.replaceChildren();}})()",
        ERROR_PAGE_MARK);
}

std::optional<std::string> error_page(shell::LoadFailure const& failure)
{
    if (failure.domain == "WebKitErrorDomain" && (failure.code == 102 || failure.code == 204))
        return std::nullopt;
    if (failure.domain == "NSURLErrorDomain" && failure.code == -999)
        return std::nullopt;
    auto host = html_escape(host_part(failure.url));
    // Built from the escaped host, so the template takes it as it is, in the title and in the
    // heading.
    auto title = host.empty() ? std::string("This page can't be shown") : fmt::format("{} can't be reached", host);
    auto url = html_escape(failure.url);
    // Without an address there is nothing to load again, so the link is left out.
    auto retry = failure.url.empty() ? std::string() : fmt::format("<p><a class=\"retry\" href=\"{}\">Try again</a></p>", url);
    // A failure the network layer names in its own terms is told in plain words; the engine's
    // text and the error's code stay under "Details" for whoever needs them.
    auto plain = plain_description(failure.domain, failure.code, host_part(failure.url));
    auto description = html_escape(plain ? *plain : failure.description);
    // Filled only when plain words replaced the engine's text; otherwise that text is already the
    // description and would appear twice.
    auto engine_text = plain ? fmt::format("<p>{}</p>", html_escape(failure.description)) : std::string();
    // The numbers refer to the argument order below: {0} is the title, used twice, {7} the marker
    // and {8} the engine's text. A new argument belongs at the end, or the numbers shift. Braces
    // inside the arguments are not read as placeholders.
    return fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><meta name=\"{7}\" content=\"1\"><title>{0}</title>"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<style>\n{1}\n</style></head>\n"
                       "<body><main><div class=\"card\">\n<h1>{0}</h1>\n<p>{2}</p>\n<p><code>{3}</code></p>\n{4}\n"
                       "<details><summary>Details</summary>{8}<p><code>{5} {6}</code></p></details>\n</div></main></body></html>\n",
        title, STYLE, description, url, retry, html_escape(failure.domain), failure.code, ERROR_PAGE_MARK, engine_text);
}

} // namespace tovelin::web::navigation
