/*
 * Sends requests to the two services through one process-wide HTTP client and words transport
 * failures for the user. send() looks up the base address on each call with base_url(), joins it
 * to the path, fills in the App's time limits where the request has none and hands the result to
 * api_http(). The client, the platform text and the run id are function-local statics, made on
 * first use. The default limits belong to the App and are read and replaced under their own mutex.
 */
#include "sync/sync_api.h"

#include "core/app.h"
#include "core/build_info.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "platform/platform.h"
#include "sync/sync.h"

#include <uuid/uuid.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#ifndef TOVELIN_BUILD_API_URL
#define TOVELIN_BUILD_API_URL ""
#endif
#ifndef TOVELIN_BUILD_IDENTITY_URL
#define TOVELIN_BUILD_IDENTITY_URL ""
#endif

namespace tovelin::sync {

namespace {

    constexpr std::string_view BUILD_ARCH =
#if defined(__x86_64__)
        "x86_64";
#elif defined(__aarch64__)
        "aarch64";
#else
        "other";
#endif

    // A value with a byte that a header may not hold is replaced by the fallback.
    std::string header_safe(std::string value, std::string_view fallback)
    {
        // Tab is let through, as are bytes from 128 up; the other control bytes and DEL reject the
        // whole value, so "a\nb" comes back as the fallback and not as "ab".
        for (unsigned char c : value) {
            if ((c < 32 && c != '\t') || c == 127)
                return std::string(fallback);
        }
        return value;
    }

    // Callers append paths that begin with a slash, so a base ending in "//" would otherwise put
    // three slashes before "v1".
    std::string strip_trailing_slashes(std::string text)
    {
        while (!text.empty() && text.back() == '/')
            text.pop_back();
        return text;
    }

} // namespace

std::string version_header() { return fmt::format("{}+{}", build_info::VERSION, build_info::BUILD_STAMP); }

std::string const& client_platform()
{
    // The OS version is read once; later calls return the same text, so the reference stays valid
    // while the process runs.
    static std::string const platform = [] {
        auto version = platform::facts().os_version;
        if (version.empty())
            version = "unknown";
        return fmt::format("linux;{};{}", version, BUILD_ARCH);
    }();
    return platform;
}

std::string const& run_id()
{
    static std::string const id = [] {
        uuid_t raw;
        uuid_generate_random(raw);
        // A UUID's text form is 36 characters, and uuid_unparse_lower also writes the terminating
        // NUL.
        char text[37] = {};
        uuid_unparse_lower(raw, text);
        return std::string(text);
    }();
    return id;
}

http::Client const& api_http()
{
    // The header values are fixed when the client is built, so they can't differ between requests
    // of one run.
    static std::unique_ptr<http::Client> const client = [] {
        http::ClientOptions options;
        options.default_headers = {
            { "x-tovelin-version", header_safe(version_header(), "unknown") },
            { "x-tovelin-platform", header_safe(client_platform(), "other;unknown;unknown") },
            { "x-tovelin-run", header_safe(run_id(), "unknown") },
        };
        auto made = http::Client::create(std::move(options));
        if (!made) {
            // No request can be made without the client and callers get a plain reference, so a
            // failed build ends the process.
            debug::log("PANIC: build http client");
            std::abort();
        }
        return made;
    }();
    return *client;
}

std::string base_url(App& app, Service service)
{
    bool api = service == Service::Api;
    // A variable that is set but empty counts as unset and falls through to the device setting.
    if (char const* from_env = std::getenv(api ? API_BASE_ENV : IDENTITY_BASE_ENV); from_env && *from_env)
        return strip_trailing_slashes(from_env);
    if (auto* state = app.try_state<DbState>()) {
        // The database guard lives just for this lookup. When there is no DbState or the lock
        // can't be had, the build setting is used and no error is reported.
        if (auto guard = state->db.lock_or_error()) {
            auto configured = settings::get_str(guard->connection(), api ? API_BASE_KEY : IDENTITY_BASE_KEY, "");
            if (!configured.empty())
                return strip_trailing_slashes(std::move(configured));
        }
    }
    return strip_trailing_slashes(api ? TOVELIN_BUILD_API_URL : TOVELIN_BUILD_IDENTITY_URL);
}

std::expected<http::Response, http::TransportError> send(App& app, Service service, std::string_view path_and_query, http::Request request)
{
    auto base = base_url(app, service);
    if (base.empty()) {
        return std::unexpected(http::TransportError { http::FailureKind::Connect,
            service == Service::Api ? "no product API address is configured" : "no identity service address is configured" });
    }
    request.url = base + std::string(path_and_query);
    {
        // The inner block ends the lock before the request goes out, so a slow reply doesn't block
        // other senders or the setters below.
        auto& fallback = of(app).api_default_timeout();
        std::lock_guard lock(fallback.mutex);
        if (!request.timeout)
            request.timeout = fallback.limit;
        // A stalled read would otherwise hold the sync round (and the lanes behind it) for the
        // whole 90-second limit: a reply that sends nothing for the stall limit is given up, and
        // so is one that trickles a few bytes a second to look alive.
        if (request.stall_timeout.count() == 0) {
            // Limit and floor are set as a pair: a request that brings its own stall limit keeps
            // its own floor too.
            request.stall_timeout = fallback.stall;
            request.stall_floor = STALL_FLOOR_BYTES_PER_SECOND;
        }
    }
    return api_http().send(request);
}

std::string net_err(std::string_view what, http::TransportError const& error)
{
    // The technical text goes to the log alone; the user sees one of the sentences below. `what`
    // must read well after "while", as "signing you in" does.
    debug::logf("net fail while {}: {}", what, error.text);
    switch (error.kind) {
    case http::FailureKind::Timeout:
        return fmt::format("The connection timed out while {}. Check your internet connection and try again.", what);
    case http::FailureKind::Connect:
        return fmt::format("Couldn't reach Tovelin's sign-in service while {}. Check your internet connection, then try again.", what);
    case http::FailureKind::Other:
        break;
    }
    return fmt::format("A network problem interrupted {}. Please try again.", what);
}

void add_session_token(http::Request& request, std::string const& token) { request.sensitive_headers.emplace_back("X-Session-Token", token); }

void testing::set_default_timeout(App& app, std::optional<std::chrono::milliseconds> limit)
{
    auto& fallback = of(app).api_default_timeout();
    std::lock_guard lock(fallback.mutex);
    // Requests already past the locked block in send() keep the limit they copied.
    fallback.limit = limit;
}

void testing::set_stall_limit(App& app, std::chrono::seconds limit)
{
    auto& fallback = of(app).api_default_timeout();
    std::lock_guard lock(fallback.mutex);
    fallback.stall = limit;
}

} // namespace tovelin::sync
