/*
 * Sends HTTP requests through a libcurl opened at run time, and checks and normalises web
 * addresses. A send vets the address, builds the header list, sets up one easy handle and blocks
 * in easy_perform while the callbacks fill the Response through a Sink on the caller's stack. The
 * easy handle belongs to one send, while the share handle in Impl serves all sends of the client
 * and is guarded by one mutex per kind of data. That share is made on the first send, after curl()
 * has succeeded. A callback stops a transfer through its return value, which send then turns into
 * a TransportError.
 */
#include "core/http_client.h"

#include "core/http_library.h"
#include "core/percent.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace tovelin::http {

namespace {

    // The deleters reach libcurl through curl_opened() because its functions are looked up at run
    // time. unique_ptr skips the deleter for a null pointer, so an empty handle does not need the
    // library to be open.
    struct EasyDeleter {
        void operator()(CURL* handle) const { curl_opened().easy_cleanup(handle); }
    };
    struct ShareDeleter {
        void operator()(CURLSH* handle) const { curl_opened().share_cleanup(handle); }
    };
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl_opened().slist_free_all(list); }
    };
    struct UrlDeleter {
        void operator()(CURLU* handle) const { curl_opened().url_cleanup(handle); }
    };
    struct CurlTextDeleter {
        void operator()(char* text) const { curl_opened().free(text); }
    };
    using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
    using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
    using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
    using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
    using CurlText = std::unique_ptr<char, CurlTextDeleter>;

    std::string lower(std::string_view text)
    {
        std::string out(text);
        // The lambda takes unsigned char because std::tolower is undefined for negative values,
        // which a plain char above 0x7f can be.
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }

    // What the callbacks of one transfer share. It holds plain pointers into send's frame and to
    // the caller's Request, so both must stay in place until easy_perform returns.
    struct Sink {
        Response* response { nullptr };
        std::uint64_t max_bytes { 0 };
        bool too_large { false };
        CURL* handle { nullptr };
        Request const* request { nullptr };
    };

    // libcurl takes a return value other than the length it passed as a failed write and ends the
    // transfer, so both refusals below answer 0.
    size_t on_body(char* data, size_t size, size_t count, void* user)
    {
        auto& sink = *static_cast<Sink*>(user);
        size_t length = size * count;
        if (sink.request->on_body) {
            long status = 0;
            auto const& api = curl_opened();
            api.easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
            // libcurl reports -1 when the reply gave no length, and that becomes an empty
            // optional, so a real length of 0 stays distinct from an unknown one.
            curl_off_t announced = -1;
            api.easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            std::optional<std::uint64_t> total;
            if (announced >= 0)
                total = static_cast<std::uint64_t>(announced);
            return sink.request->on_body(std::string_view(data, length), static_cast<int>(status), total) ? length : 0;
        }
        // Checked before appending, so the body never grows past the limit. With the default of
        // 16777216 bytes, a body of 16777000 plus a piece of 300 is refused, while a piece of 216
        // just fits.
        if (sink.response->body.size() + length > sink.max_bytes) {
            // The flag lets send tell this stop from other write failures, since libcurl's code
            // looks the same for both.
            sink.too_large = true;
            return 0;
        }
        sink.response->body.append(data, length);
        return length;
    }

    // Called once per header line; a new status line (after a 1xx reply) starts the headers over.
    size_t on_header(char* data, size_t size, size_t count, void* user)
    {
        auto& sink = *static_cast<Sink*>(user);
        size_t length = size * count;
        std::string_view line(data, length);
        line = text::trim(line);
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" has spaces at 8
        // and 12 and gives "Not Found", while "HTTP/2 200" has no second space and leaves it
        // empty. A followed redirect brings a new status line too, so the headers kept are those
        // of the last reply.
        if (line.starts_with("HTTP/")) {
            sink.response->headers.clear();
            sink.response->reason.clear();
            auto first_space = line.find(' ');
            if (first_space != std::string_view::npos) {
                auto second_space = line.find(' ', first_space + 1);
                if (second_space != std::string_view::npos)
                    sink.response->reason = std::string(text::trim(line.substr(second_space + 1)));
            }
            return length;
        }
        // The blank line that ends the headers has no colon and is skipped. It still answers the
        // full length, as anything else would end the transfer.
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return length;
        sink.response->headers.emplace_back(lower(text::trim(line.substr(0, colon))), std::string(text::trim(line.substr(colon + 1))));
        return length;
    }

    // The time-out code also covers the stall limit set through the low-speed options. A stop
    // asked for by one of the callbacks falls to Other.
    FailureKind classify(CURLcode code)
    {
        switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CRL_BADFILE:
            return FailureKind::Connect;
        default:
            return FailureKind::Other;
        }
    }

    // A non-zero answer makes libcurl abandon the transfer, so a requested stop takes effect at
    // the next progress call, not at once.
    int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Sink*>(user)->request->stop.stop_requested() ? 1 : 0;
    }

    // The value may not carry a line break: it would end the header and start another.
    bool header_value_safe(std::string_view value)
    {
        // The zero byte is refused as well because the header goes to libcurl as a C string, which
        // would end there and lose the rest.
        return std::ranges::none_of(value, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    }

} // namespace

Result<void> check_address(std::string_view url)
{
    auto const* api = TV_TRY(curl());
    UrlHandle parsed(api->url());
    if (!parsed)
        return fail("out of memory");
    std::string text(url);
    // Flags of 0 mean libcurl does not guess a scheme, so "example.com/x" is refused instead of
    // being read as http. The copy in text supplies the terminating zero that a string_view lacks.
    if (auto code = api->url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
        return fail(api->url_strerror(code));
    char* raw_scheme = nullptr;
    char* raw_host = nullptr;
    if (api->url_get(parsed.get(), CURLUPART_SCHEME, &raw_scheme, 0) != CURLUE_OK)
        return fail("the address has no scheme");
    // Each part is owned as soon as it is fetched, so the early return for a missing host still
    // frees the scheme.
    CurlText scheme(raw_scheme);
    if (api->url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK)
        return fail("the address has no host");
    CurlText host(raw_host);
    std::string_view scheme_text(scheme.get());
    std::string_view host_text(host.get());
    if (scheme_text == "https")
        return {};
    // Whole names are compared, so "localhost.example.com" does not pass as loopback. libcurl
    // hands back an IPv6 host with its brackets, hence "[::1]".
    bool loopback = host_text == "127.0.0.1" || host_text == "[::1]" || host_text == "localhost";
    if (scheme_text == "http" && loopback)
        return {};
    return fail("only https addresses are allowed");
}

Result<std::string> web_address(std::string_view text)
{
    auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank_or_control(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank_or_control(text.back()))
        text.remove_suffix(1);
    std::string address;
    address.reserve(text.size());
    for (char c : text) {
        // These three must be dropped before the control test below, which would otherwise refuse
        // the address.
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ' ') {
            address += "%20";
            continue;
        }
        if (control(c))
            return fail("the address holds a control character");
        address.push_back(c);
    }
    auto colon = address.find(':');
    if (colon == std::string::npos)
        return fail("the address has no scheme");
    for (std::size_t at = 0; at < colon; ++at)
        address[at] = static_cast<char>(std::tolower(static_cast<unsigned char>(address[at])));
    std::string_view scheme(address.data(), colon);
    // An address without a scheme but with a port stops here: "example.com:80/x" gives the scheme
    // "example.com". A scheme longer than 16 characters is replaced by "this", which keeps the
    // message short.
    if (scheme != "http" && scheme != "https")
        return fail(fmt::format("only http and https addresses are allowed, not {}:", scheme.size() > 16 ? "this" : scheme));
    auto const* api = TV_TRY(curl());
    UrlHandle parsed(api->url());
    if (!parsed)
        return fail("out of memory");
    if (auto code = api->url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK)
        return fail(api->url_strerror(code));
    char* raw_host = nullptr;
    if (api->url_get(parsed.get(), CURLUPART_HOST, &raw_host, 0) != CURLUE_OK)
        return fail("the address has no host");
    CurlText host(raw_host);
    if (std::string_view(host.get()).empty())
        return fail("the address has no host");
    // The answer is the text built above, not libcurl's rewritten form; the parse only decides
    // whether it is accepted.
    return address;
}

std::string encode_path_segment(std::string_view segment) { return percent::encode(segment, percent::Keep::Unreserved); }

std::string encode_query_value(std::string_view value) { return percent::encode(value, percent::Keep::Unreserved); }

std::vector<std::string> Response::header_values(std::string_view name) const
{
    // on_header stores names in lower case, so lowering the wanted name is enough for a
    // case-insensitive match.
    auto wanted = lower(name);
    std::vector<std::string> out;
    for (auto const& [key, value] : headers) {
        if (key == wanted)
            out.push_back(value);
    }
    return out;
}

// Held by pointer so that its address stays fixed: make_share gives that address to libcurl, which
// passes it back to the lock callbacks.
struct Client::Impl {
    ClientOptions options;
    // Made by the first request, which opens the library: a client made at start-up (every
    // subsystem that talks to a service makes its own then) opens nothing.
    std::once_flag share_once;
    ShareHandle share;
    // One lock per kind of data the share handle holds (connections, DNS, TLS sessions).
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_mutexes;

    // The kind of access asked for is ignored, so readers exclude each other too. The kind of data
    // is the index, which is why the array has CURL_LOCK_DATA_LAST entries.
    static void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<Impl*>(user)->share_mutexes[static_cast<std::size_t>(data)].lock();
    }
    static void unlock_share(CURL*, curl_lock_data data, void* user)
    {
        static_cast<Impl*>(user)->share_mutexes[static_cast<std::size_t>(data)].unlock();
    }
};

// Answers null when a default header holds a line break or zero byte, so callers must test the
// result.
std::unique_ptr<Client> Client::create(ClientOptions options)
{
    for (auto const& [name, value] : options.default_headers) {
        if (!header_value_safe(name) || !header_value_safe(value))
            return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Client::Client(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
Client::~Client() = default;

ClientOptions const& Client::options() const { return m_impl->options; }

namespace {
    std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user)
    {
        auto const* request = static_cast<Request const*>(user);
        auto given = request->body_source(buffer, size * count);
        // An empty optional abandons the upload, while 0 is passed on as the normal end of the
        // body.
        return given ? *given : CURL_READFUNC_ABORT;
    }

    // The pool of connections, name look-ups and TLS sessions the client's requests share; none
    // when the library refused to make one.
    ShareHandle make_share(Curl const& api, void* impl, curl_lock_function lock, curl_unlock_function unlock)
    {
        ShareHandle share(api.share_init());
        if (!share)
            return share;
        CURLSH* raw = share.get();
        api.share_setopt(raw, CURLSHOPT_LOCKFUNC, lock);
        api.share_setopt(raw, CURLSHOPT_UNLOCKFUNC, unlock);
        api.share_setopt(raw, CURLSHOPT_USERDATA, impl);
        // Sharing connections is required, so a refusal gives up and the guard frees the handle.
        // The DNS and TLS session results are not checked, as requests work without sharing those.
        if (api.share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK)
            return {};
        api.share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        api.share_setopt(raw, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        return share;
    }
} // namespace

std::expected<Response, TransportError> Client::send(Request const& request) const
{
    if (request.any_http_host) {
        auto scheme = lower(std::string_view(request.url).substr(0, 8));
        if (!scheme.starts_with("http://") && !scheme.starts_with("https://"))
            return std::unexpected(TransportError { FailureKind::Connect, "only http and https addresses are fetched" });
    } else if (auto usable = check_address(request.url); !usable) {
        return std::unexpected(TransportError { FailureKind::Connect, usable.error() });
    }
    auto loaded = curl();
    if (!loaded)
        return std::unexpected(TransportError { FailureKind::Connect, loaded.error() });
    auto const& api = **loaded;
    // Threads that send at the same moment wait here until the share exists. A failed attempt
    // still uses up the flag, so later sends of this client fail the same way without a retry.
    std::call_once(m_impl->share_once, [this, &api] { m_impl->share = make_share(api, m_impl.get(), &Impl::lock_share, &Impl::unlock_share); });
    if (!m_impl->share)
        return std::unexpected(TransportError { FailureKind::Other, "the HTTP client could not start" });
    auto const& options = m_impl->options;
    curl_slist* raw_list = nullptr;
    auto add = [&raw_list, &api](std::string const& name, std::string const& value) -> bool {
        if (!header_value_safe(name) || !header_value_safe(value))
            return false;
        // On failure libcurl returns null and leaves the old list intact, so raw_list is replaced
        // only after success and can still be freed.
        auto* grown = api.slist_append(raw_list, fmt::format("{}: {}", name, value).c_str());
        if (!grown)
            return false;
        raw_list = grown;
        return true;
    };
    // After the first failure the && keeps add from running again. Names are not compared between
    // the groups, so one present in both the defaults and the request is listed twice.
    bool headers_ok = true;
    for (auto const& [name, value] : options.default_headers)
        headers_ok = headers_ok && add(name, value);
    for (auto const& [name, value] : request.headers)
        headers_ok = headers_ok && add(name, value);
    for (auto const& [name, value] : request.sensitive_headers)
        headers_ok = headers_ok && add(name, value);
    if (request.body)
        headers_ok = headers_ok && add("Content-Type", request.content_type);
    // No "Expect: 100-continue" round trip before a body.
    if (auto* grown = api.slist_append(raw_list, "Expect:"))
        raw_list = grown;
    // Takes ownership before the first return that follows. libcurl does not copy the list, so it
    // is declared ahead of the easy handle and thus destroyed after it.
    HeaderList header_list(raw_list);
    if (!headers_ok)
        return std::unexpected(TransportError { FailureKind::Other, "a request header holds a line break" });

    EasyHandle handle(api.easy_init());
    if (!handle)
        return std::unexpected(TransportError { FailureKind::Other, "the HTTP client could not start" });
    CURL* h = handle.get();
    Response response;
    Sink sink { &response, options.max_reply_bytes, false, h, &request };
    char error_text[CURL_ERROR_SIZE] = {};
    auto total = request.timeout.value_or(options.total_timeout);
    api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(h, CURLOPT_SHARE, m_impl->share.get());
    api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect would carry the session header to wherever the reply points.
    api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
    if (request.max_redirects > 0) {
        api.easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
        // Redirects have their own list of schemes, so with the default "https" a reply pointing
        // to plain http ends in an error even though the first address may use http.
        api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_schemes.c_str());
    }
    api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.value_or(options.connect_timeout).count()));
    if (request.stall_timeout.count() > 0) {
        // A limit of 0 would switch the stall check off, so the floor is raised to at least 1 byte
        // a second.
        api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(request.stall_floor, 1L));
        api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    if (request.stop.stop_possible()) {
        // libcurl calls the progress function only when NOPROGRESS is 0. A token that can never be
        // stopped skips the calls altogether.
        api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        api.easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
    }
    api.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    api.easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    api.easy_setopt(h, CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keepalive.count()));
    api.easy_setopt(h, CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keepalive.count()));
    api.easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_close.count()));
    // Keeps libcurl from using signals for time-outs, which are process-wide and would be unsafe
    // with several threads sending.
    api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    api.easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(h, CURLOPT_HEADERDATA, &sink);
    api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    // The first match wins: head overrides the method and any body, and body_source is used only
    // when the method is something other than GET.
    if (request.head) {
        api.easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "GET") {
        api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.body_source) {
        api.easy_setopt(h, CURLOPT_UPLOAD, 1L);
        // UPLOAD already means PUT; a custom request changes just the method name and leaves the
        // upload handling as it is.
        if (request.method != "PUT")
            api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        api.easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_length));
        api.easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        api.easy_setopt(h, CURLOPT_READDATA, &request);
    } else {
        if (request.method == "POST") {
            api.easy_setopt(h, CURLOPT_POST, 1L);
        } else {
            api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        auto const& body = request.body ? *request.body : std::string();
        // The size has to be set before COPYPOSTFIELDS, which otherwise measures up to the first
        // zero byte. The copy is needed because body is gone before easy_perform runs. Without a
        // body the length is 0.
        api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api.easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    }
    CURLcode code = api.easy_perform(h);
    if (code != CURLE_OK) {
        // Tested ahead of the library's own text, which would only report a failed write and not
        // name the limit.
        if (sink.too_large)
            return std::unexpected(TransportError { FailureKind::Other, fmt::format("the reply is larger than {} bytes", options.max_reply_bytes) });
        // libcurl does not fill the buffer for every error, so an empty one falls back to the
        // general text for the code.
        std::string text = error_text[0] != '\0' ? error_text : api.easy_strerror(code);
        return std::unexpected(TransportError { classify(code), std::move(text) });
    }
    long status = 0;
    api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

} // namespace tovelin::http
