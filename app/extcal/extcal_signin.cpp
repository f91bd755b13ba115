/*
 * Runs the browser sign-in that links a Google or Outlook calendar to a workspace: an OAuth code
 * flow with PKCE whose redirect lands on a loopback socket. connect_start opens the socket,
 * records the flow id in the settings, opens the window and hands over to a thread running
 * wait_for_redirect, which checks the callback, trades the code for tokens and stores them. The
 * recorded flow id is the state they all share: a newer sign-in overwrites it, and a flow acts on
 * the record only while its own id stands there. Flows without a living thread are settled by
 * heal_link_states.
 */
#include "extcal/extcal_signin.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "extcal/extcal.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_status.h"
#include "extcal/roaming_links.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace tovelin::extcal {

namespace {

    using namespace std::chrono_literals;

    // Counted from the moment the waiting thread starts, not from the opening of the window.
    constexpr auto WAIT_LIMIT = 300s;
    constexpr auto POLL_EVERY = 200ms;
    // Number of empty polls between two looks at the record: 5 times 200 ms, so about once a
    // second, which keeps the database guard free in between.
    constexpr int TURN_EVERY = 5;
    constexpr auto LINGER = 1500ms;
    // Room for the single read of the browser's request; only its first line is used.
    constexpr std::size_t MAX_REQUEST = 4096;
    constexpr char const* GOOGLE_SCOPE = "https://www.googleapis.com/auth/calendar";
    // offline_access asks Microsoft for a refresh token. Google has no such scope and is asked
    // through access_type=offline in the address.
    constexpr char const* MS_SCOPE = "https://graph.microsoft.com/Calendars.ReadWrite offline_access";
    constexpr std::string_view PAGE_OK = "<html><body style='font-family:sans-serif;padding:2rem'><h3>Tovelin is connected.</h3>"
                                         "<p>This window closes by itself in a moment.</p></body></html>";
    constexpr std::string_view PAGE_NOT_DONE = "<html><body style='font-family:sans-serif;padding:2rem'><h3>Sign-in was not completed.</h3>"
                                               "<p>This window closes by itself - try again from Tovelin.</p></body></html>";
    constexpr char const* NO_REFRESH
        = "Google returned no refresh token - remove Tovelin from your Google account's third-party access and try again.";

    // A UUID in the usual 36-character form leaves 32 characters without its dashes, none of which
    // needs escaping in a URL.
    std::string hex_uuid()
    {
        auto id = workspaces::new_uuid();
        std::erase(id, '-');
        return id;
    }

    // The PKCE challenge: the SHA-256 of the verifier in URL-safe base64 without padding. The 32
    // digest bytes become 43 characters, and the buffer length from sodium includes the closing
    // zero, so `out` can be returned as a C string.
    std::string s256(std::string const& verifier)
    {
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
        char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
        sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
        return out;
    }

    // An owned socket.
    class Socket {
    public:
        explicit Socket(int fd)
            : m_fd(fd)
        {
        }
        ~Socket()
        {
            if (m_fd >= 0)
                ::close(m_fd);
        }
        // The source is left with -1, which the destructor passes over; without that the
        // descriptor would be closed twice, the second time perhaps under a new owner.
        Socket(Socket&& other) noexcept
            : m_fd(std::exchange(other.m_fd, -1))
        {
        }
        Socket(Socket const&) = delete;
        Socket& operator=(Socket const&) = delete;
        // Assignment is deleted because it would have to close the descriptor already held.
        Socket& operator=(Socket&&) = delete;
        [[nodiscard]] int fd() const { return m_fd; }

    private:
        int m_fd { -1 };
    };

    // Has to be called straight after the failing call, before another one can overwrite errno.
    std::string errno_text() { return std::strerror(errno); }

    struct Flow {
        std::string workspace_id;
        // Doubles as the "state" parameter of the sign-in address, so the callback can be matched
        // to this flow.
        std::string flow_id;
        std::string provider;
        // Sent in the sign-in address and again in the token request; OAuth requires both to be
        // identical.
        std::string redirect_uri;
        // Stays in memory until the token request; the sign-in address carries only its hash.
        std::string verifier;
    };

    // Removes the flow id from the live list however the thread ends.
    class LiveFlow {
    public:
        LiveFlow(ExtCal& owner, std::string flow_id)
            : m_owner(owner)
            , m_flow_id(std::move(flow_id))
        {
            m_owner.flow_live(m_flow_id);
        }
        ~LiveFlow() { m_owner.flow_dead(m_flow_id); }
        LiveFlow(LiveFlow const&) = delete;
        LiveFlow& operator=(LiveFlow const&) = delete;

    private:
        // Held by reference, so the owner has to outlive the waiting thread.
        ExtCal& m_owner;
        std::string m_flow_id;
    };

    // For a flow that no longer owns the record: a log line and no error for the user. A
    // superseded flow sends no event, since the newer one reports for itself; a flow that is gone
    // tells the page that its waiting is over.
    void end_quietly(App& app, Flow const& flow, FlowTurn turn, std::string const& reason)
    {
        debug::logf("extcal: connect flow {} for {} {} - {}", flow_tag(flow.flow_id), flow.workspace_id,
            turn == FlowTurn::Superseded ? "superseded by a newer connect" : "no longer on record (the link was disconnected)", reason);
        if (turn == FlowTurn::Gone)
            app.emit("extcal-flow-ended-" + flow.workspace_id, nullptr);
    }

    // Closes the connection window unless a later sign-in (of any workspace) has opened it since:
    // closing that one would leave its sign-in waiting for a page nobody can see.
    void close_own_window(App& app, Flow const& flow)
    {
        auto& owner = of(app);
        if (!owner.window_given_back(flow.flow_id)) {
            debug::logf("extcal: connect flow {} for {} ended - the sign-in window now belongs to a newer sign-in and stays open", flow_tag(flow.flow_id),
                flow.workspace_id);
            return;
        }
        owner.window().close_all();
    }

    // Records the failure if the flow still owns the record and only then tells the page and
    // closes the window. Without a usable database ownership cannot be shown, so the flow ends as
    // gone.
    void fail_signin(App& app, Flow const& flow, std::string const& message)
    {
        auto* state = app.try_state<DbState>();
        if (!state) {
            end_quietly(app, flow, FlowTurn::Gone, "its failure dropped (" + message + ")");
            return;
        }
        // Declared outside the block so that the guard is released before the event is sent and
        // the window is touched.
        FlowTurn turn = FlowTurn::Gone;
        {
            auto guard = state->db.lock_or_error();
            if (!guard) {
                end_quietly(app, flow, FlowTurn::Gone, "its failure dropped (" + message + ")");
                return;
            }
            turn = flow_fail_with(app, guard->connection(), flow.workspace_id, flow.flow_id, message);
        }
        if (turn == FlowTurn::Ours || turn == FlowTurn::OursStatusMoved) {
            app.emit("extcal-error-" + flow.workspace_id, message);
            close_own_window(app, flow);
            return;
        }
        end_quietly(app, flow, turn, "its failure dropped (" + message + ")");
    }

    // The status is 200 for a failed sign-in too, because the page itself carries the news.
    // Content-Length counts the page's bytes.
    void answer_window(int fd, bool good)
    {
        auto page = good ? PAGE_OK : PAGE_NOT_DONE;
        auto text = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", page.size(), page);
        std::size_t sent = 0;
        // send may take only part of the text, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed connection into an error return where a SIGPIPE could
        // otherwise end the program.
        while (sent < text.size()) {
            auto wrote = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0)
                return; // the window went away; nothing to tell it
            sent += static_cast<std::size_t>(wrote);
        }
    }

    // Needs `callback.code` to be set, as it is dereferenced unchecked; wait_for_redirect calls
    // this only after its `good` test. The token request runs before the guard is taken.
    void exchange_and_store(App& app, Flow const& flow, Callback const& callback)
    {
        auto endpoints = of(app).endpoints();
        // Both forms send the verifier, which the provider compares with the challenge from the
        // sign-in address. The Google form adds a client secret; the Microsoft form repeats the
        // scope.
        Result<TokenResponse> answer = flow.provider == "ms"
            ? token_request(endpoints.ms_token_url(),
                  Form { { "client_id", endpoints.ms_client_id }, { "grant_type", "authorization_code" }, { "code", *callback.code },
                      { "redirect_uri", flow.redirect_uri }, { "code_verifier", flow.verifier }, { "scope", MS_SCOPE } })
            : token_request(endpoints.google_token_url(),
                  Form { { "client_id", endpoints.google_client_id }, { "client_secret", endpoints.google_client_secret },
                      { "grant_type", "authorization_code" }, { "code", *callback.code }, { "redirect_uri", flow.redirect_uri },
                      { "code_verifier", flow.verifier } });
        if (!answer) {
            fail_signin(app, flow, "Token exchange failed: " + answer.error());
            return;
        }
        // Without a refresh token the link could not outlast its first access token, so the
        // sign-in fails before anything is stored.
        if (!answer->refresh_token) {
            fail_signin(app, flow, NO_REFRESH);
            return;
        }
        auto* state = app.try_state<DbState>();
        if (!state) {
            end_quietly(app, flow, FlowTurn::Gone, "its tokens dropped");
            return;
        }
        FlowTurn turn = FlowTurn::Gone;
        {
            auto guard = state->db.lock_or_error();
            if (!guard) {
                end_quietly(app, flow, FlowTurn::Gone, "its tokens dropped");
                return;
            }
            // Ownership is checked again inside, under the same guard as the writes, since another
            // sign-in may have started during the token request.
            turn = flow_succeed_with(app, guard->connection(), flow.workspace_id, flow.flow_id, flow.provider, *answer->refresh_token, *answer);
        }
        if (turn != FlowTurn::Ours) {
            end_quietly(app, flow, turn, "its tokens dropped");
            return;
        }
        // Reached only after the tokens are stored and the guard is released.
        roaming::seal_extcal(app, flow.workspace_id);
        app.emit("extcal-connected-" + flow.workspace_id, nullptr);
        // The window shows its page a moment before it closes.
        std::this_thread::sleep_for(LINGER);
        // A new sign-in can begin during the pause above, so the record is asked once more before
        // the window is closed.
        if (flow_turn_via_app(app, flow.workspace_id, flow.flow_id) == FlowTurn::Superseded) {
            end_quietly(app, flow, FlowTurn::Superseded, "the newer sign-in window left open");
            return;
        }
        close_own_window(app, flow);
    }

    // Flow and listener are taken by value: the thread owns them, and the port closes on whichever
    // path it ends. The first connection accepted decides the flow.
    void wait_for_redirect(std::stop_token stop, App& app, Flow flow, Socket listener)
    {
        LiveFlow live(of(app), flow.flow_id);
        // The steady clock keeps the limit right when the system time is changed meanwhile.
        auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
        int empty_tries = 0;
        for (;;) {
            // Looked at once per round, so while no browser connects a stop is noticed after about
            // one poll interval.
            if (stop.stop_requested())
                return; // the program is closing; the record is settled at the next opening
            int connection = ::accept(listener.fd(), nullptr, nullptr);
            if (connection < 0) {
                // The listener does not block, so EAGAIN only means that nobody has connected yet,
                // and EINTR that a signal came in between. Other errors end the flow.
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    fail_signin(app, flow, "loopback accept: " + errno_text());
                    return;
                }
                // Ends the wait early when a newer sign-in took over or the link was removed, so
                // that the thread and its port do not linger until the time limit.
                if (++empty_tries % TURN_EVERY == 0) {
                    auto turn = flow_turn_via_app(app, flow.workspace_id, flow.flow_id);
                    if (turn == FlowTurn::Superseded || turn == FlowTurn::Gone) {
                        end_quietly(app, flow, turn, "stopped waiting");
                        return;
                    }
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    fail_signin(app, flow, "Timed out waiting for the browser sign-in.");
                    return;
                }
                std::this_thread::sleep_for(POLL_EVERY);
                continue;
            }
            Socket peer(connection);
            // The accepted socket may inherit the listener's non-blocking mode.
            ::fcntl(peer.fd(), F_SETFL, ::fcntl(peer.fd(), F_GETFL) & ~O_NONBLOCK);
            // A browser may connect and send nothing; the blocking read gives up after ten seconds
            // so that such a connection cannot hold the thread for good.
            timeval limit { 10, 0 };
            (void)::setsockopt(peer.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit); // without the limit the read still ends when the browser closes
            std::string request(MAX_REQUEST, '\0');
            auto got = ::recv(peer.fd(), request.data(), request.size(), 0);
            // recv returns -1 on failure, which would become a huge size if passed on; failure and
            // a closed connection both give an empty request.
            request.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            auto line = request.substr(0, request.find('\n'));
            if (line.ends_with('\r'))
                line.pop_back();
            auto callback = parse_callback(line);
            // Asked afresh, because the last look at the record may be several polls old.
            auto turn = flow_turn_via_app(app, flow.workspace_id, flow.flow_id);
            // The returned state has to equal this flow's id. That shows the callback answers the
            // address opened here and not some other sign-in.
            bool good = turn == FlowTurn::Ours && !callback.error && callback.code && callback.state && *callback.state == flow.flow_id;
            // Answered before the branches below, so the browser gets a page however the flow
            // ends.
            answer_window(peer.fd(), good);
            // Ownership comes first: a refusal or a bad state arriving for an old flow must not
            // mark the record of the newer one as failed.
            if (turn != FlowTurn::Ours) {
                end_quietly(app, flow, turn, "its sign-in callback ignored");
                return;
            }
            if (callback.error) {
                fail_signin(app, flow, "Sign-in refused: " + *callback.error);
                return;
            }
            if (!good) {
                fail_signin(app, flow, "Sign-in response was invalid (state mismatch).");
                return;
            }
            exchange_and_store(app, flow, callback);
            return;
        }
    }

    // '+' is a space; %XX a byte; the bytes are read as Latin-1, as the browser's request is
    // decoded here, so every text reaches the token request as it came.
    std::string decode_value(std::string_view text)
    {
        std::string bytes;
        for (std::size_t at = 0; at < text.size(); ++at) {
            char c = text[at];
            if (c == '+') {
                bytes.push_back(' ');
            } else if (c == '%') {
                // A "%" cut off by the end of the text has its missing digits read as "0", so a
                // final "%4" becomes "@" (0x40).
                char high = at + 1 < text.size() ? text[at + 1] : '0';
                char low = at + 2 < text.size() ? text[at + 2] : '0';
                int h = text::hex_digit(high), l = text::hex_digit(low);
                // "%2F" gives 2 * 16 + 15 = 47, the slash. A pair that is not hexadecimal becomes
                // "?", and both its characters are still skipped.
                bytes.push_back(h < 0 || l < 0 ? '?' : static_cast<char>(h * 16 + l));
                at += 2;
            } else {
                bytes.push_back(c);
            }
        }
        std::string out;
        for (unsigned char byte : bytes) {
            if (byte < 0x80) {
                out.push_back(static_cast<char>(byte));
            } else {
                // Latin-1 bytes from 0x80 up take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9. The
                // result is therefore valid UTF-8 whatever the request held.
                out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
                out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
            }
        }
        return out;
    }

    // Returns as soon as the waiting thread is started; how the sign-in ends reaches the page
    // through the extcal events.
    Result<nlohmann::json> connect_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto provider = TV_TRY(call.required<std::string>("provider"));
        TV_TRY_VOID(connect_start(call.app(), workspace_id, provider));
        return nullptr;
    }

} // namespace

// Eight characters are enough to follow a flow in the log without writing out the full id, which
// is also the state value.
std::string flow_tag(std::string_view flow_id) { return std::string(flow_id.substr(0, 8)); }

// Compares the id on record with the flow's own. With `strict`, a flow that owns the record while
// the status is no longer "connecting" is told apart as OursStatusMoved; otherwise it is simply
// Ours. Guard held by the caller.
FlowTurn flow_turn_now(sql::Connection& connection, std::string const& workspace_id, std::string const& flow_id, bool strict)
{
    auto flow = field(connection, workspace_id, "flow");
    if (!flow)
        return FlowTurn::Gone;
    if (*flow != flow_id)
        return FlowTurn::Superseded;
    if (!strict)
        return FlowTurn::Ours;
    return field(connection, workspace_id, "status") == "connecting" ? FlowTurn::Ours : FlowTurn::OursStatusMoved;
}

// Takes the guard itself, so it must not be called with the guard held. A missing or poisoned
// database reads as Gone, which makes a waiting thread stop.
FlowTurn flow_turn_via_app(App& app, std::string const& workspace_id, std::string const& flow_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return FlowTurn::Gone;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return FlowTurn::Gone;
    return flow_turn_now(guard->connection(), workspace_id, flow_id, false);
}

// Overwriting the id is what supersedes an earlier sign-in: its thread finds a foreign id at its
// next look and gives up. Guard held by the caller.
void flow_start_with(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& flow_id, std::string const& provider, int port)
{
    if (auto old = field(connection, workspace_id, "flow"))
        debug::logf("extcal: connect flow {} for {} superseded by {}", flow_tag(*old), workspace_id, flow_tag(flow_id));
    kv_set(connection, k(workspace_id, "provider"), provider);
    kv_set(connection, k(workspace_id, "flow"), flow_id);
    // The previous status is of no use here; so below for every status write of the flow.
    (void)set_status(app, connection, workspace_id, "connecting", fmt::format("connect start {} port {} flow {}", provider, port, flow_tag(flow_id)));
}

FlowTurn flow_fail_with(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& flow_id, std::string const& message)
{
    // Strict, because the status may be changed only while it is still "connecting". Then a link
    // that never had a refresh token loses its status and provider, as if no connect had been
    // tried, while one that had a token goes to "needs_reauth" and keeps it.
    auto turn = flow_turn_now(connection, workspace_id, flow_id, true);
    if (turn == FlowTurn::Superseded || turn == FlowTurn::Gone)
        return turn;
    // Something else has moved the status since the start, so it is logged and left alone.
    if (turn == FlowTurn::OursStatusMoved) {
        debug::logf("extcal: connect flow {} for {} failed - {}; status left as {}", flow_tag(flow_id), workspace_id, message,
            field(connection, workspace_id, "status").value_or("none"));
    } else if (!field(connection, workspace_id, "refresh_token")) {
        // The previous status is of no use here.
        (void)clear_status(app, connection, workspace_id, fmt::format("connect flow {} failed - {}; never connected", flow_tag(flow_id), message));
        (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, "provider")); // best effort
    } else {
        // The previous status is of no use here.
        (void)set_status(app, connection, workspace_id, "needs_reauth", fmt::format("connect flow {} failed - {}", flow_tag(flow_id), message));
    }
    // Done for a moved status as well, so the finished flow does not stay on record.
    flow_clear(connection, workspace_id, flow_id);
    return turn;
}

FlowTurn flow_succeed_with(App& app, sql::Connection& connection, std::string const& workspace_id, std::string const& flow_id,
    std::string const& provider, std::string const& refresh_token, TokenResponse const& answer)
{
    // Not strict: a status that moved meanwhile is no reason to drop good tokens, as long as the
    // flow id still matches.
    auto turn = flow_turn_now(connection, workspace_id, flow_id, false);
    if (turn != FlowTurn::Ours)
        return turn;
    auto stored = field(connection, workspace_id, "provider");
    // The stored calendar, address and cursor belong to the other provider's account and would be
    // meaningless with the tokens written below.
    if (stored != provider) {
        debug::logf("extcal: connect flow {} for {} re-asserts provider {} (was {})", flow_tag(flow_id), workspace_id, provider, stored.value_or("none"));
        for (auto const* name : { "calendar_id", "calendar_name", "account_email", "sync_cursor" })
            (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(workspace_id, name)); // best effort
    }
    // The tokens are stored before the status moves on, and the flow id goes last, when everything
    // it protects is written.
    kv_set(connection, k(workspace_id, "provider"), provider);
    kv_set(connection, k(workspace_id, "refresh_token"), refresh_token);
    store_access(app, connection, workspace_id, answer);
    (void)set_status(app, connection, workspace_id, "choose_calendar", "token exchange ok, flow " + flow_tag(flow_id)); // previous status unused
    flow_clear(connection, workspace_id, flow_id);
    return FlowTurn::Ours;
}

// Deletes only while the value is still this flow's id, so a late call cannot remove the id of a
// newer sign-in.
void flow_clear(sql::Connection& connection, std::string const& workspace_id, std::string const& flow_id)
{
    (void)connection.execute("DELETE FROM app_settings WHERE key = ?1 AND value = ?2", k(workspace_id, "flow"), flow_id); // best effort
}

// Two passes, in this order: first flows whose thread is gone are failed, then statuses without
// any flow are put right. Guard held by the caller, as the connection is used directly.
void heal_link_states_with(App& app, sql::Connection& connection, std::function<bool(std::string const&)> const& is_live)
{
    // The rows are copied out before anything is changed, because the loops below write to the
    // same table the statement reads.
    auto rows = [&](char const* sql) {
        std::vector<std::pair<std::string, std::string>> out;
        auto statement = connection.prepare(sql);
        if (!statement)
            return out;
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            if (statement->column_type(0) == sql::ColumnType::Text && statement->column_type(1) == sql::ColumnType::Text)
                out.emplace_back(statement->column_text(0), statement->column_text(1));
        }
        return out;
    };
    auto workspace_of = [](std::string const& key, std::string_view suffix) -> std::optional<std::string> {
        constexpr std::string_view PREFIX = "extcal.";
        // The length test keeps prefix and suffix from sharing a dot: "extcal.flow" has 11
        // characters, starts and ends as asked, but 7 + 5 is 12 and the length below would wrap
        // around. "extcal.w1.flow" has 14 and yields "w1".
        if (key.size() < PREFIX.size() + suffix.size() || !key.starts_with(PREFIX) || !key.ends_with(suffix))
            return std::nullopt;
        return key.substr(PREFIX.size(), key.size() - PREFIX.size() - suffix.size());
    };
    for (auto const& [key, flow_id] : rows("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.flow'")) {
        auto workspace = workspace_of(key, ".flow");
        if (workspace && !is_live(flow_id))
            (void)flow_fail_with(app, connection, *workspace, flow_id, "Tovelin closed during the sign-in"); // nobody waits for its turn
    }
    for (auto const& [key, status] :
        rows("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.status' AND value IN ('connecting', 'needs_reauth')")) {
        auto workspace = workspace_of(key, ".status");
        // A flow still on record after the first pass normally has a living thread, and its
        // "connecting" is true; it is left to that thread.
        if (!workspace || field(connection, *workspace, "flow"))
            continue;
        // Without a refresh token there is no link to sign in to again, so status and provider go.
        // With one, "connecting" turns into "needs_reauth", and a row already there stays as it
        // is.
        if (!field(connection, *workspace, "refresh_token")) {
            // The previous status is of no use here.
            (void)clear_status(app, connection, *workspace, "no link on record - left by an abandoned first connect");
            (void)connection.execute("DELETE FROM app_settings WHERE key = ?1", k(*workspace, "provider")); // best effort
        } else if (status == "connecting") {
            (void)set_status(app, connection, *workspace, "needs_reauth", "a sign-in that never finished"); // previous status unused
        }
    }
}

// Living flows are those registered by LiveFlow in this process, so after a restart the flows left
// on record count as dead.
void heal_link_states(App& app, sql::Connection& connection)
{
    auto& owner = of(app);
    heal_link_states_with(app, connection, [&owner](std::string const& flow_id) { return owner.flow_is_live(flow_id); });
}

// From "GET /cb?code=a%2Fb&state=s1 HTTP/1.1" the second word is taken, then the part after "?",
// giving code "a/b" and state "s1". The path is not looked at, which lets both providers' redirect
// addresses work.
Callback parse_callback(std::string_view line)
{
    Callback out;
    // The request target is the second run of non-blank characters.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t at = 0;
    while (at < line.size() && blank(line[at]))
        ++at;
    while (at < line.size() && !blank(line[at]))
        ++at;
    while (at < line.size() && blank(line[at]))
        ++at;
    auto end = at;
    while (end < line.size() && !blank(line[end]))
        ++end;
    auto target = line.substr(at, end - at);
    auto question = target.find('?');
    // A request without a query leaves all fields unset.
    if (question == std::string_view::npos)
        return out;
    auto query = target.substr(question + 1);
    while (true) {
        auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        auto equals = piece.find('=');
        auto name = piece.substr(0, equals);
        // A name without "=" is present with an empty value. The pieces are split before decoding,
        // so an encoded "&" or "=" stays inside its value.
        auto value = equals == std::string_view::npos ? std::string() : decode_value(piece.substr(equals + 1));
        // When a name occurs twice the last one wins; unknown names are ignored.
        if (name == "code")
            out.code = value;
        else if (name == "state")
            out.state = value;
        else if (name == "error")
            out.error = value;
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// The socket is made ready before the record is touched, so a failure up to that point leaves an
// earlier sign-in or link as it was. Takes the guard itself and must be called without it.
Result<void> connect_start(App& app, std::string const& workspace_id, std::string const& provider)
{
    if (provider != "google" && provider != "ms")
        return fail("Unknown calendar provider.");
    Flow flow;
    flow.workspace_id = workspace_id;
    flow.provider = provider;
    // Two ids give 64 characters, within the 43 to 128 that PKCE allows. It is separate from the
    // flow id, which is visible in the address.
    flow.verifier = hex_uuid() + hex_uuid();
    flow.flow_id = hex_uuid();
    auto challenge = s256(flow.verifier);

    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    if (listener.fd() < 0)
        return fail("loopback bind: " + errno_text());
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Loopback only, so other machines cannot connect. The port stays 0 from the zeroed struct,
    // which lets the system pick a free one; getsockname reads it back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Listening starts before the window opens, so a quick redirect waits in the queue until the
    // thread accepts it.
    if (::bind(listener.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener.fd(), 4) != 0)
        return fail("loopback bind: " + errno_text());
    socklen_t size = sizeof address;
    if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return fail(errno_text());
    int port = ntohs(address.sin_port);
    // Lets the waiting thread look at the stop request, the record and the time limit between
    // attempts to accept.
    if (::fcntl(listener.fd(), F_SETFL, ::fcntl(listener.fd(), F_GETFL) | O_NONBLOCK) != 0)
        return fail(errno_text());
    // The two providers get different forms of loopback address, but both lead to the socket bound
    // above.
    flow.redirect_uri = provider == "ms" ? fmt::format("http://localhost:{}", port) : fmt::format("http://127.0.0.1:{}/cb", port);

    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    {
        // The block releases the guard before the window is opened.
        auto guard = TV_TRY(state->db.lock_or_error());
        flow_start_with(app, guard.connection(), workspace_id, flow.flow_id, provider, port);
    }

    auto& owner = of(app);
    auto endpoints = owner.endpoints();
    bool ms = provider == "ms";
    // prompt=consent together with access_type=offline makes Google hand out a refresh token again
    // for an account that has agreed before; select_account lets a Microsoft user choose the
    // account.
    auto url = (ms ? endpoints.ms_login + "/common/oauth2/v2.0/authorize" : endpoints.google_accounts + "/o/oauth2/v2/auth") + "?client_id="
        + urlenc(ms ? endpoints.ms_client_id : endpoints.google_client_id) + "&redirect_uri=" + urlenc(flow.redirect_uri)
        + "&response_type=code&scope=" + urlenc(ms ? MS_SCOPE : GOOGLE_SCOPE) + "&code_challenge=" + urlenc(challenge)
        + "&code_challenge_method=S256&state=" + urlenc(flow.flow_id) + (ms ? "&prompt=select_account" : "&access_type=offline&prompt=consent");
    std::string label = ms ? "Microsoft" : "Google";
    // Claimed before the window opens, so an older flow that ends from now on leaves it alone.
    owner.window_taken_by(flow.flow_id);
    if (auto opened = owner.window().open(url, "Connect " + label + " Calendar", label + "'s sign-in"); !opened)
        app.emit("extcal-error-" + workspace_id, "Couldn't open the sign-in window: " + opened.error());
    // Last step, since it moves the flow and the listener away. std::ref passes the app itself and
    // not a copy, so it has to outlive the thread; jthread supplies the stop token.
    owner.keep_thread(std::jthread(wait_for_redirect, std::ref(app), std::move(flow), std::move(listener)));
    return {};
}

void register_signin_commands(commands::Registry& registry) { registry.add("extcal_connect_start", connect_command); }

} // namespace tovelin::extcal
