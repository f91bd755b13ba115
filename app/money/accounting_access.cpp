/*
 * Connects the app to the accounting packages: it gets an access token from the product's broker,
 * builds requests for the chosen package, sends them and turns failures into sentences for the
 * user. access() comes first; the Access it returns carries the token, the company id, the
 * broker's meta and the hosts, from which url() and request() build. call() sends a request and
 * returns parsed JSON or an error, mostly worded by provider_error(); get() joins these steps for
 * a plain read. The small readers near the end give none or an empty list for a missing or wrongly
 * typed part.
 */
#include "money/accounting_access.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "core/text_json.h"
#include "money/billing_services.h"
#include "money/money.h"

#include <fmt/format.h>
#include <glib.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#ifndef TOVELIN_BUILD_XERO_API_URL
#define TOVELIN_BUILD_XERO_API_URL ""
#endif
#ifndef TOVELIN_BUILD_QUICKBOOKS_API_URL
#define TOVELIN_BUILD_QUICKBOOKS_API_URL ""
#endif
#ifndef TOVELIN_BUILD_QUICKBOOKS_SANDBOX_API_URL
#define TOVELIN_BUILD_QUICKBOOKS_SANDBOX_API_URL ""
#endif
#ifndef TOVELIN_BUILD_FREEAGENT_API_URL
#define TOVELIN_BUILD_FREEAGENT_API_URL ""
#endif
#ifndef TOVELIN_BUILD_FREEAGENT_SANDBOX_API_URL
#define TOVELIN_BUILD_FREEAGENT_SANDBOX_API_URL ""
#endif
#ifndef TOVELIN_BUILD_ZOHO_API_URL
#define TOVELIN_BUILD_ZOHO_API_URL ""
#endif

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    constexpr std::string_view RECONNECT_HINT = "Settings › Invoicing › Accounting";
    // Counted in characters by first_chars, so the logged excerpt of a long reply is not cut
    // inside a UTF-8 sequence.
    constexpr std::size_t LOGGED_BODY_CHARS = 1500;

    // The per-App replacement of the build's hosts (tests point it at the stand-in).
    // One client for every accounting request: the whole request (connecting, sending, reading)
    // must finish within 30 seconds.
    http::Client const& client()
    {
        // Built on first use and then shared; C++ runs the initialiser of a local static once even
        // when several threads arrive together.
        static std::unique_ptr<http::Client> const shared = [] {
            http::ClientOptions options;
            options.connect_timeout = std::chrono::seconds(30);
            options.total_timeout = std::chrono::seconds(30);
            options.default_headers = { { "User-Agent", "Tovelin" } };
            auto made = http::Client::create(options);
            // The plain client lacks the options above, but Access::request puts the same two
            // 30-second limits on each request it builds.
            if (!made)
                made = http::Client::create(http::ClientOptions {});
            if (!made) {
                debug::log("PANIC: build the accounting http client");
                std::abort();
            }
            return made;
        }();
        return *shared;
    }

    // The data centre the broker names for Zoho Books, when it is a usable address: https (or
    // plain http to a loopback host), with a host and nothing but a path after it. The access
    // token goes wherever this points, so anything else falls back to the build's host.
    std::optional<std::string> zoho_base(Json const& meta)
    {
        if (!meta.is_object() || !meta.contains("apiBase") || !meta["apiBase"].is_string())
            return std::nullopt;
        std::string base(text::trim(meta["apiBase"].get_ref<std::string const&>()));
        if (base.empty())
            return std::nullopt;
        auto scheme_end = base.find("://");
        // url() appends "/books/v3" to this base, so a "?" or "#" in it would turn that path into
        // part of a query or fragment. An "@" would make the text before it user information and
        // the text after it the real host.
        bool safe
            = scheme_end != std::string::npos && http::check_address(base).has_value() && base.find_first_of("?#@") == std::string::npos;
        if (!safe) {
            debug::log("ACCT Zoho Books data-centre address refused; the default host is used");
            return std::nullopt;
        }
        return base;
    }

    // RFC 6901: the value at `pointer`, or none when any step is missing.
    Json const* at_pointer(Json const& root, std::string_view pointer)
    {
        // Walks one step per turn: "/Fault/Error/0/Detail" first looks up "Fault" and leaves
        // "/Error/0/Detail". A non-empty pointer must begin with "/", as the first character is
        // dropped unread; an empty one gives the root. The result points into `root` and is valid
        // only as long as that value lives unchanged.
        Json const* here = &root;
        while (!pointer.empty()) {
            pointer.remove_prefix(1); // the "/"
            auto end = pointer.find('/');
            std::string_view raw = pointer.substr(0, end);
            pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
            std::string token;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // "~1" stands for "/" and "~0" for "~". Decoding in a single pass matters: "~01"
                // becomes "~1" and is not decoded again into "/".
                if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
                    token.push_back(raw[i + 1] == '0' ? '~' : '/');
                    ++i;
                } else {
                    token.push_back(raw[i]);
                }
            }
            if (here->is_object()) {
                auto found = here->find(token);
                if (found == here->end())
                    return nullptr;
                here = &*found;
            } else if (here->is_array()) {
                // An index is plain digits without a leading zero, so "0" and "12" pass and "01"
                // does not. The limit of nine digits keeps std::stoul from throwing on a number
                // out of range.
                if (token.empty() || token.size() > 9 || (token.size() > 1 && token[0] == '0')
                    || token.find_first_not_of("0123456789") != std::string::npos)
                    return nullptr;
                auto index = static_cast<std::size_t>(std::stoul(token));
                if (index >= here->size())
                    return nullptr;
                here = &(*here)[index];
            } else {
                return nullptr;
            }
        }
        return here;
    }

    // The service's own error text: the first of the places tried that exists, when it is a string.
    std::optional<std::string> service_error_text(Provider provider, Json const& body)
    {
        struct Place {
            bool pointer;
            std::string_view where;
        };
        // Order is preference, with the most specific text first. Entries marked true are pointers
        // for at_pointer; the others are plain keys of the top-level object.
        std::vector<Place> places;
        switch (provider.kind()) {
        case Provider::Xero:
            places = { { true, "/Elements/0/ValidationErrors/0/Message" }, { false, "Detail" }, { false, "Message" }, { false, "Title" } };
            break;
        case Provider::QuickBooks:
            places = { { true, "/Fault/Error/0/Detail" }, { true, "/Fault/Error/0/Message" } };
            break;
        case Provider::FreeAgent:
            // The first two places cover `errors` as an object and as an array; at_pointer finds
            // nothing for the shape that is not there.
            places = { { true, "/errors/error/message" }, { true, "/errors/0/message" }, { false, "error_description" } };
            break;
        case Provider::Zoho:
            places = { { false, "message" } };
            break;
        }
        for (auto const& place : places) {
            Json const* found = nullptr;
            if (place.pointer) {
                found = at_pointer(body, place.where);
            } else if (body.is_object()) {
                auto it = body.find(place.where);
                found = it == body.end() ? nullptr : &*it;
            }
            // The search ends at the first place that exists. If that holds a number or an object
            // the result is none, and later places are not tried.
            if (found)
                return found->is_string() ? std::optional<std::string>(found->get<std::string>()) : std::nullopt;
        }
        return std::nullopt;
    }

    // The first `count` characters (UTF-8 sequences) of `text`.
    std::string first_chars(std::string_view text, std::size_t count)
    {
        std::size_t end = 0;
        std::size_t seen = 0;
        while (end < text.size() && seen < count) {
            ++end;
            // Bytes of the form 10xxxxxx continue a sequence, so they are taken along with the
            // byte before them: a two-byte "é" counts as one character and moves `end` by 2.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            ++seen;
        }
        return std::string(text.substr(0, end));
    }

    // Tells whether a header value may go into the log and a message: control characters other
    // than tab, and bytes above 0x7E, are refused.
    bool visible_ascii_or_tab(std::string_view value)
    {
        for (unsigned char c : value) {
            if (c != '\t' && (c < 0x20 || c > 0x7E))
                return false;
        }
        return true;
    }

} // namespace

// Compares with key() for each kind, so that function is the one place where the spellings live.
// The match is exact: "xero" is found, "Xero" is an error. A new kind must be added to this list
// as well as to the switches.
Result<Provider> Provider::parse(std::string_view key)
{
    for (auto kind : { Xero, QuickBooks, FreeAgent, Zoho }) {
        if (Provider(kind).key() == key)
            return Provider(kind);
    }
    return fail(fmt::format("Unknown accounting package '{}'.", key));
}

// The key is also part of the broker path in access(), so changing a spelling changes the address
// that is asked.
std::string_view Provider::key() const
{
    switch (m_kind) {
    case Xero:
        return "xero";
    case QuickBooks:
        return "quickbooks";
    case FreeAgent:
        return "freeagent";
    case Zoho:
        return "zoho";
    }
    return "";
}

std::string_view Provider::display_name() const
{
    switch (m_kind) {
    case Xero:
        return "Xero";
    case QuickBooks:
        return "QuickBooks";
    case FreeAgent:
        return "FreeAgent";
    case Zoho:
        return "Zoho Books";
    }
    return "";
}

namespace {

    // The environment wins over the build, as it does for the product API's address, so that a
    // trial on one machine can send every package's requests to the local stand-in.
    std::string host_setting(char const* name, char const* built)
    {
        std::string value = built;
        // A variable that is set but empty counts as not set.
        if (char const* from_env = std::getenv(name); from_env && *from_env)
            value = from_env;
        // The paths added in url() begin with "/", so a host ending in "/" would give a double
        // slash.
        while (value.ends_with('/'))
            value.pop_back();
        return value;
    }

    // The names a person sets for each package's address, as the message for a missing one says.
    std::string_view host_setting_names(Provider provider)
    {
        switch (provider.kind()) {
        case Provider::Xero:
            return "TOVELIN_XERO_API_URL";
        case Provider::QuickBooks:
            return "TOVELIN_QUICKBOOKS_API_URL, or TOVELIN_QUICKBOOKS_SANDBOX_API_URL for a sandbox company";
        case Provider::FreeAgent:
            return "TOVELIN_FREEAGENT_API_URL, or TOVELIN_FREEAGENT_SANDBOX_API_URL for a sandbox company";
        case Provider::Zoho:
            return "TOVELIN_ZOHO_API_URL";
        }
        return "";
    }

} // namespace

// A replacement set through testing::set_hosts wins as a whole; the environment and the build are
// then not consulted, even for a field it leaves empty.
Hosts hosts(App& app)
{
    if (auto given = money::of(app).hosts())
        return *given;
    return Hosts {
        .xero = host_setting("TOVELIN_XERO_API_URL", TOVELIN_BUILD_XERO_API_URL),
        .quickbooks = host_setting("TOVELIN_QUICKBOOKS_API_URL", TOVELIN_BUILD_QUICKBOOKS_API_URL),
        .quickbooks_sandbox = host_setting("TOVELIN_QUICKBOOKS_SANDBOX_API_URL", TOVELIN_BUILD_QUICKBOOKS_SANDBOX_API_URL),
        .freeagent = host_setting("TOVELIN_FREEAGENT_API_URL", TOVELIN_BUILD_FREEAGENT_API_URL),
        .freeagent_sandbox = host_setting("TOVELIN_FREEAGENT_SANDBOX_API_URL", TOVELIN_BUILD_FREEAGENT_SANDBOX_API_URL),
        .zoho = host_setting("TOVELIN_ZOHO_API_URL", TOVELIN_BUILD_ZOHO_API_URL),
    };
}

void testing::set_hosts(App& app, std::optional<Hosts> replaced)
{
    money::of(app).replace_hosts_for_testing(std::move(replaced));
}

// `path` begins with "/" and may already hold a query; it is added as it stands, so the caller
// encodes it. A host that is empty leaves a bare path, which call() recognises by the missing
// "://".
std::string Access::url(std::string_view path) const
{
    switch (provider.kind()) {
    case Provider::Xero:
        return hosts.xero + "/api.xro/2.0" + std::string(path);
    case Provider::QuickBooks:
        // The realm id is encoded so that a broker value can never change the path it sits in; a
        // real realm id (digits) is the same either way.
        return (is_sandbox(meta) ? hosts.quickbooks_sandbox : hosts.quickbooks) + "/v3/company/" + urlenc(external_id) + std::string(path);
    case Provider::FreeAgent:
        return (is_sandbox(meta) ? hosts.freeagent_sandbox : hosts.freeagent) + "/v2" + std::string(path);
    case Provider::Zoho: {
        auto out = zoho_base(meta).value_or(hosts.zoho) + "/books/v3" + std::string(path);
        // The organisation id must join an existing query: "/invoices?page=2" gets
        // "&organization_id=", while "/invoices" gets "?organization_id=".
        out += out.find('?') == std::string::npos ? '?' : '&';
        return out + "organization_id=" + urlenc(external_id);
    }
    }
    return {};
}

// `url` is the full address, normally from url(). The caller adds a body if the method needs one.
http::Request Access::request(std::string_view method, std::string url) const
{
    http::Request out;
    out.method = std::string(method);
    out.url = std::move(url);
    out.timeout = std::chrono::seconds(30);
    out.connect_timeout = std::chrono::seconds(30);
    out.headers.emplace_back("Accept", "application/json");
    // Zoho expects its own scheme word before the token; the other packages take the usual Bearer.
    out.sensitive_headers.emplace_back(
        "Authorization", fmt::format("{} {}", provider.kind() == Provider::Zoho ? "Zoho-oauthtoken" : "Bearer", access_token));
    // The Xero address has no company in it, so this header tells which one is meant.
    if (provider.kind() == Provider::Xero)
        out.headers.emplace_back("xero-tenant-id", external_id);
    return out;
}

// Sends a request to the product's own API in the user's session. On a failure status the server's
// "error" text is passed on word for word, because access() compares it with fixed codes; without
// such text the error is only the status, as in "HTTP 502".
Result<Json> product_request(
    App& app, std::string_view method, std::string const& path, std::optional<Json> const& body, std::string const& session_token)
{
    http::Request request;
    request.method = std::string(method);
    request.sensitive_headers.emplace_back("X-Session-Token", session_token);
    if (body)
        request.body = body->dump();
    auto reply = billing::services(app).send_product_api(path, std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (reply->status >= 200 && reply->status <= 299) {
        return text::read_json(reply->body);
    }
    auto parsed = text::parse_json(reply->body);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()
        && !parsed["error"].get_ref<std::string const&>().empty())
        return fail(parsed["error"].get<std::string>());
    return fail(fmt::format("HTTP {}", reply->status));
}

// Asks the broker anew on each call, as nothing is kept here between calls.
Result<Access> access(App& app, Provider provider)
{
    auto token = billing::services(app).session_token();
    if (!token)
        return fail("Not signed in.");
    auto reply = product_request(app, "POST", fmt::format("/v1/broker/{}/token", provider.key()), std::nullopt, *token);
    // Two of the broker's codes are turned into advice on where to reconnect or connect; other
    // errors pass through unchanged.
    if (!reply) {
        if (reply.error() == "token_failed")
            return fail(fmt::format("{} refused the saved connection - reconnect it under {}.", provider.display_name(), RECONNECT_HINT));
        if (reply.error() == "not_connected")
            return fail(fmt::format("{} isn't connected. Connect it under {}.", provider.display_name(), RECONNECT_HINT));
        return fail(reply.error());
    }
    if (!reply->is_object() || !reply->contains("accessToken") || !(*reply)["accessToken"].is_string())
        return fail("The server returned no access token.");
    Access out;
    // A pointer to the App's clock, not a copy, so an Access must not be used after its App is
    // gone.
    out.clock = &app.clock();
    out.access_token = (*reply)["accessToken"].get<std::string>();
    if (reply->contains("externalId") && (*reply)["externalId"].is_string())
        out.external_id = (*reply)["externalId"].get<std::string>();
    // Taken over with whatever type the broker sent, which is why is_sandbox and zoho_base check
    // for an object before reading it.
    if (reply->contains("meta"))
        out.meta = (*reply)["meta"];
    out.provider = provider;
    // The hosts are fixed at this moment; a later change of the replacement or the environment
    // does not reach an Access already made.
    out.hosts = hosts(app);
    return out;
}

// Sends one request; `what` names the action in log lines and messages. A network failure, a
// status outside 200 to 299, unreadable JSON and a Zoho error code all come back as errors, so a
// value means the package accepted the request.
Result<Json> call(Provider provider, http::Request const& request, std::string_view what)
{
    // Without a host the address is a bare path, which the transport would only call a bad scheme.
    if (request.url.find("://") == std::string::npos)
        return fail(fmt::format("{} can't be reached: no address is set for it on this computer ({}).", provider.display_name(),
            host_setting_names(provider)));
    auto reply = client().send(request);
    if (!reply)
        return fail(fmt::format("{} could not be reached ({}): {}", provider.display_name(), what, reply.error().text));
    std::optional<std::string> intuit_ref;
    // Takes the first value fit to print; without one, the log line and the message simply omit
    // the reference.
    for (auto const& value : reply->header_values("intuit_tid")) {
        if (visible_ascii_or_tab(value)) {
            intuit_ref = value;
            break;
        }
    }
    auto const& body = reply->body;
    if (reply->status < 200 || reply->status > 299) {
        auto shown = first_chars(body, LOGGED_BODY_CHARS);
        // Newlines become spaces so that a body of several lines stays in one log entry.
        std::ranges::replace(shown, '\n', ' ');
        debug::logf("ACCT {} {} failed HTTP {}{}: {}", provider.display_name(), what, reply->status,
            intuit_ref ? fmt::format(" intuit_tid={}", *intuit_ref) : std::string(), shown);
        return fail(provider_error(provider, static_cast<std::uint16_t>(reply->status), body, what, intuit_ref));
    }
    // A success without a body, or with only white space, gives a JSON null and not a parse error,
    // so callers must be ready for null.
    if (text::trim(body).empty())
        return Json(nullptr);
    auto read = text::read_json(body);
    if (!read)
        return fail(fmt::format("{} sent an unreadable reply ({}): {}", provider.display_name(), what, read.error()));
    auto parsed = std::move(*read);
    // Zoho can report a failure inside a successful status through a non-zero `code`. The message
    // then shows that status, for example "failed (200)" followed by the service's text. A reply
    // without an integer `code` passes as a success.
    if (provider.kind() == Provider::Zoho && parsed.is_object() && parsed.contains("code") && parsed["code"].is_number_integer()) {
        auto const& code = parsed["code"];
        // The JSON library stores integers as signed or unsigned, so each is read in its own type
        // and compared without a conversion.
        bool zero = code.is_number_unsigned() ? code.get<std::uint64_t>() == 0 : code.get<std::int64_t>() == 0;
        if (!zero)
            return fail(provider_error(provider, static_cast<std::uint16_t>(reply->status), body, what, std::nullopt));
    }
    return parsed;
}

Result<Json> get(Access const& access, std::string const& path, std::string_view what)
{
    return call(access.provider, access.request("GET", access.url(path)), what);
}

// Gives a path for Access::url with the query already encoded: "select * from Invoice" becomes
// "select%20%2A%20from%20Invoice".
std::string quickbooks_query(std::string_view query)
{
    return "/query?minorversion=75&query=" + urlenc(query);
}

// Only a JSON true counts. A missing field, the string "true" or the number 1 all mean the live
// company, and with it the live host.
bool is_sandbox(Json const& meta)
{
    return meta.is_object() && meta.contains("sandbox") && meta["sandbox"].is_boolean() && meta["sandbox"].get<bool>();
}

// Builds the sentence the user sees. Statuses 401, 403 and 429 have fixed wording that ignores the
// body and the reference; others give, for example, "QuickBooks create invoice failed (400): " and
// the service's own text, then the reference if there is one.
std::string provider_error(
    Provider provider, std::uint16_t status, std::string_view body, std::string_view what, std::optional<std::string> const& intuit_ref)
{
    auto name = provider.display_name();
    switch (status) {
    case 401:
        return fmt::format("{} refused the connection - reconnect it under {}.", name, RECONNECT_HINT);
    case 403:
        return fmt::format("{} doesn't allow this connection to do that ({}).", name, what);
    case 429:
        return fmt::format("{} is rate-limiting requests - try again in a minute.", name);
    default:
        break;
    }
    auto parsed = text::parse_json(body);
    // An error body need not be JSON, such as an HTML page. It is then treated as null, where
    // service_error_text finds nothing, and the message ends after the status.
    if (parsed.is_discarded())
        parsed = nullptr;
    auto detail = service_error_text(provider, parsed);
    return fmt::format("{} {} failed ({}){}{}", name, what, status, detail ? fmt::format(": {}", text::trim(*detail)) : std::string(),
        intuit_ref ? fmt::format(" (Intuit ref {})", *intuit_ref) : std::string());
}

// Treats a blank string like a missing one, so a value that comes back is never empty: "  A1 "
// gives "A1" and "   " gives none.
std::optional<std::string> str_of(Json const& value, std::string_view key)
{
    if (!value.is_object())
        return std::nullopt;
    auto found = value.find(key);
    if (found == value.end() || !found->is_string())
        return std::nullopt;
    auto trimmed = text::trim(found->get_ref<std::string const&>());
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

Json const* value_at(Json const& root, std::string_view pointer)
{
    return at_pointer(root, pointer);
}

// Lets callers loop without a null check. A list that is found is returned as a reference into
// `reply`, so `reply` must outlive its use and must not be a temporary.
Json const& list_at(Json const& reply, std::string_view key)
{
    // Static, because the function returns a reference; a local array would be gone by the time
    // the caller read it.
    static Json const empty = Json::array();
    if (!reply.is_object())
        return empty;
    auto found = reply.find(key);
    return found != reply.end() && found->is_array() ? *found : empty;
}

// The same as list_at for a nested list, with the same rule on the lifetime of `reply`.
Json const& list_at_pointer(Json const& reply, std::string_view pointer)
{
    static Json const empty = Json::array();
    auto const* found = at_pointer(reply, pointer);
    return found && found->is_array() ? *found : empty;
}

// Lowers the case of letters beyond ASCII too, so "É" and "é" give the same key.
std::string lower_key(std::string const& text)
{
    gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
    if (!lowered)
        return text;
    std::string out(lowered);
    // GLib allocated the string, so it is released with g_free once its text has been copied.
    g_free(lowered);
    return out;
}

// Keeps letters, digits and "-", ".", "_", "~", and writes every other byte as "%" and two hex
// digits: a space becomes "%20", "/" becomes "%2F" and the two bytes of "é" become "%C3%A9". It is
// meant for one path segment or query value; a whole address would lose its separators.
std::string urlenc(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that those above 0x7F give an index from 0 to 15 after
    // the shift, not a negative one.
    for (unsigned char c : text) {
        bool keep
            = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

} // namespace tovelin::money::accounting
