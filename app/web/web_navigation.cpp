#include "web/web_navigation.h"

#include <fmt/format.h>

namespace tovelin::web::navigation {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

constexpr char const* STYLE = ":root{color-scheme:light dark;--fg:#23232b;--muted:#6b6b76;--bg:#f4f4f9;--card:#fff;--accent:#534ab7}\n"
                              "@media(prefers-color-scheme:dark){:root{--fg:#ececf2;--muted:#a8a8b8;--bg:#121128;--card:#1b1a36;--accent:#9d95ff}}\n"
                              "html,body{margin:0;height:100%;background:var(--bg);color:var(--fg);font:15px/1.5 -apple-system,system-ui,sans-serif}\n"
                              "main{min-height:100%;display:flex;align-items:center;justify-content:center;padding:32px;box-sizing:border-box}\n"
                              ".card{max-width:520px;background:var(--card);border-radius:14px;padding:28px 30px;box-shadow:0 10px 30px rgba(20,16,50,.12)}\n"
                              "h1{font-size:20px;margin:0 0 8px} p{margin:8px 0;color:var(--muted)} code{font-size:12px;word-break:break-all}\n"
                              ".retry{display:inline-block;margin-top:6px;padding:8px 14px;border-radius:8px;background:var(--accent);color:#fff;text-decoration:none;font-weight:600}";

} // namespace

std::string html_escape(std::string_view text)
{
    std::string out(text);
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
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

std::optional<std::string> error_page(shell::LoadFailure const& failure)
{
    if (failure.domain == "WebKitErrorDomain" && (failure.code == 102 || failure.code == 204))
        return std::nullopt;
    if (failure.domain == "NSURLErrorDomain" && failure.code == -999)
        return std::nullopt;
    auto host = html_escape(host_part(failure.url));
    auto title = host.empty() ? std::string("This page can't be shown") : fmt::format("{} can't be reached", host);
    auto url = html_escape(failure.url);
    auto retry = failure.url.empty() ? std::string() : fmt::format("<p><a class=\"retry\" href=\"{}\">Try again</a></p>", url);
    return fmt::format("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>{0}</title>"
                       "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<style>\n{1}\n</style></head>\n"
                       "<body><main><div class=\"card\">\n<h1>{0}</h1>\n<p>{2}</p>\n<p><code>{3}</code></p>\n{4}\n"
                       "<p><code>{5} {6}</code></p>\n</div></main></body></html>\n",
        title, STYLE, html_escape(failure.description), url, retry, html_escape(failure.domain), failure.code);
}

} // namespace tovelin::web::navigation
