/*
 * Sends account, team, feedback and migration requests to the application's server and turns the
 * replies into JSON, messages or log lines. Most functions fetch the session token first and then
 * use one of two shared paths: api_json reports a refusal by status and address, while
 * team_post_ok translates the server's error code into a sentence for the user. JSON members are
 * read through small helpers that treat a missing key or a wrong type as absent, so an unexpected
 * reply shortens a log line instead of throwing. Where local data changes too, the server is asked
 * first.
 */
#include "sync/sync_account.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <array>
#include <limits>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr std::chrono::milliseconds TEAM_POST_TIMEOUT { std::chrono::seconds(300) };
    // These are the keys looked for in the server's "config" object, and their order is the order
    // of the resulting list. A fifth entry needs the size raised as well.
    constexpr std::array<std::string_view, 4> PROVIDERS = { "xero", "quickbooks", "freeagent", "zoho" };

    bool is_success(int status) { return status >= 200 && status <= 299; }

    Json parse_or_null(std::string const& body)
    {
        auto parsed = text::parse_json(body);
        return parsed.is_discarded() ? Json(nullptr) : parsed;
    }

    // An empty optional leaves the request without a body, which differs from a JSON null: that
    // one would be sent as the text "null".
    http::Request json_request(std::string method, std::optional<Json> const& body)
    {
        http::Request request;
        request.method = std::move(method);
        if (body)
            request.body = body->dump();
        return request;
    }

    // The first `limit` characters (not bytes) of a text.
    std::string first_characters(std::string const& text, std::size_t limit)
    {
        std::size_t at = 0;
        std::size_t count = 0;
        while (at < text.size() && count < limit) {
            ++at;
            // UTF-8 continuation bytes have the top bits 10, so they are taken along with their
            // lead byte and a character is not cut in half. With "é!" (C3 A9 21) and a limit of 1,
            // `at` goes to 1, then past A9 to 2, and the result is "é".
            while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
                ++at;
            ++count;
        }
        return text.substr(0, at);
    }

    // An integer as the migration replies are read: a number without fraction or exponent that
    // fits a signed 64-bit integer.
    std::optional<std::int64_t> integer_member(Json const& value, char const* key)
    {
        if (!value.is_object())
            return std::nullopt;
        auto found = value.find(key);
        if (found == value.end())
            return std::nullopt;
        // The JSON library counts unsigned numbers as integers too, and its parser stores 5 as
        // unsigned and -5 as signed, so the two kinds are read separately.
        if (found->is_number_integer() && !found->is_number_unsigned())
            return found->get<std::int64_t>();
        if (found->is_number_unsigned()) {
            auto raw = found->get<std::uint64_t>();
            // Keeps the cast from wrapping: 9223372036854775807 still fits, while one more yields
            // no value and not a negative number.
            if (raw <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(raw);
        }
        return std::nullopt;
    }

    // The pointer leads into `value` and is good only as long as that lives unchanged. A key that
    // holds null gives a pointer to that null; only a missing key or a non-object gives nullptr.
    Json const* member(Json const& value, char const* key)
    {
        if (!value.is_object())
            return nullptr;
        auto found = value.find(key);
        return found == value.end() ? nullptr : &*found;
    }

    // The range ends at U+200A on purpose of the definition: the zero-width space U+200B is not
    // white space in Unicode and is kept.
    bool unicode_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
            || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    // One UTF-8 sequence starting at `at`: its code point and length (an invalid byte is 1 long).
    std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
    {
        // The caller must pass an `at` inside the text.
        auto lead = static_cast<unsigned char>(text[at]);
        // The length follows from the lead byte's top bits: 110 means 2 bytes, 1110 means 3, 11110
        // means 4, and anything else is taken as a single byte.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
        // A sequence cut off by the end of the text reads as the replacement character, which is
        // not a space, so trimming keeps it.
        if (at + length > text.size())
            return { 0xFFFD, 1 };
        // The mask drops the length bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For C2 A0 the
        // lead leaves 2, shifted by six it is 0x80, and the 0x20 from the second byte makes 0xA0,
        // the no-break space.
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length; ++i)
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        return { code, length };
    }

    // White space in the Unicode sense (line breaks and no-break spaces included) removed at
    // both ends; what lies between is kept.
    std::string trim_unicode(std::string_view text)
    {
        std::size_t start = 0;
        while (start < text.size()) {
            auto [code, length] = decode_at(text, start);
            if (!unicode_space(code))
                break;
            start += length;
        }
        // The scan runs forward, since a sequence can only be decoded from its lead byte, and
        // `end` moves past each character that is not a space. For " a b " start is 1 and end
        // stops at 4, giving "a b". A text of spaces only leaves both at its size and gives an
        // empty text.
        std::size_t end = start;
        for (std::size_t at = start; at < text.size();) {
            auto [code, length] = decode_at(text, at);
            at += length;
            if (!unicode_space(code))
                end = at;
        }
        return std::string(text.substr(start, end - start));
    }

} // namespace

std::string trim_white_space(std::string_view text) { return trim_unicode(text); }

// With 404 and the reason "Not Found" the text begins "HTTP status client error (404 Not Found)";
// with an empty reason the brackets hold just the number, without a trailing blank.
std::string status_error_text(int status, std::string_view reason, std::string_view url)
{
    auto kind = status >= 500 ? "server error" : (status >= 400 ? "client error" : "unexpected status");
    auto shown = reason.empty() ? std::string() : fmt::format(" {}", reason);
    return fmt::format("HTTP status {} ({}{}) for url ({})", kind, status, shown, url);
}

// Hands an unreadable body back as an error, where parse_or_null turns it into null.
Result<Json> read_json(std::string const& body)
{
    return text::read_json(body);
}

// A 2xx reply must also have a readable JSON body to succeed. A refusal gives status and address
// only; the reply's text is not looked at. Without a timeout argument the request's timeout stays
// unset.
Result<Json> api_json(App& app, std::string const& method, std::string const& path, std::string const& token, std::optional<Json> body,
                      std::optional<std::chrono::milliseconds> timeout)
{
    auto request = json_request(method, body);
    add_session_token(request, token);
    request.timeout = timeout;
    auto reply = send(app, Service::Api, path, std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (!is_success(reply->status))
        return fail(status_error_text(reply->status, reply->reason, base_url(app, Service::Api) + path));
    return read_json(reply->body);
}

std::string team_err(std::string_view code)
{
    // Codes a refused team or account request may carry; a code the application does not know reads as a
    // general failure, and the caller then shows the status and the reply.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> KNOWN = { {
        { "use_leave", "To remove yourself, use Leave team." },
        { "not_owner", "Only the workspace owner can transfer ownership." },
        { "not_a_member", "They're not a member of this workspace." },
        { "already_owner", "That's you — you already own this workspace." },
        { "already_member", "They're already a member of this workspace." },
        { "not_authorized", "Only the workspace owner or an admin can do that." },
        { "no_such_invite", "That invitation is no longer available." },
        { "not_your_invite", "That invitation isn't addressed to you." },
        { "owner_cannot_leave", "You own this workspace — transfer it before leaving." },
        { "cannot_remove_owner", "You can't remove the workspace owner." },
        { "unauthorized", "Your session has ended. Please sign in again." },
        { "forbidden", "You don't have permission to do that." },
        { "not_found", "That item no longer exists." },
        { "invalid_name", "That name can't be used. Please try a shorter one." },
    } };
    for (auto const& [known, message] : KNOWN) {
        if (code == known)
            return std::string(message);
    }
    // team_post_ok compares against this exact text to detect an unknown code, so both places must
    // change together.
    return "Something went wrong.";
}

// Posts with the long team timeout. A refusal with a known code gives that code's sentence alone;
// any other gives the status and the start of the reply, so that the cause can still be found.
Result<Json> team_post_ok(App& app, std::string const& path, std::string const& token, std::optional<Json> body)
{
    auto request = json_request("POST", body);
    add_session_token(request, token);
    request.timeout = TEAM_POST_TIMEOUT;
    auto reply = send(app, Service::Api, path, std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (is_success(reply->status))
        return read_json(reply->body);
    auto parsed = parse_or_null(reply->body);
    // Stays empty when the reply is not a JSON object or its "error" is not text; team_err then
    // answers with the general message.
    std::string code;
    if (auto const* error = member(parsed, "error"); error && error->is_string())
        code = error->get<std::string>();
    auto message = team_err(code);
    if (message != "Something went wrong.")
        return fail(std::move(message));
    // The cut keeps a long reply, such as an HTML error page, from filling the message.
    auto shown = reply->body.empty() ? std::string("<empty body>") : first_characters(reply->body, 300);
    return fail(fmt::format("Something went wrong (HTTP {}): {}", reply->status, shown));
}

Result<void> team_share_sub(App& app, std::string const& parent_id, std::string const& sub_id)
{
    auto token = TV_TRY(require_token(app));
    // The reply's content is dropped, but team_post_ok still has to read it as JSON, so a 2xx with
    // an unreadable body fails.
    TV_TRY(team_post_ok(app, "/v1/teams/" + http::encode_path_segment(parent_id) + "/share-sub", token, Json { { "subId", sub_id } }));
    return {};
}

// --- Small account commands ------------------------------------------------------------------

Result<void> purge_cloud_segments(App& app, Json const& workspace_ids)
{
    auto token = TV_TRY(require_token(app));
    TV_TRY(team_post_ok(app, "/v1/sync/purge-segments", token, Json { { "workspaceIds", workspace_ids } }));
    return {};
}

Result<void> dismiss_pending_workspace(App& app, std::string const& id)
{
    auto token = TV_TRY(require_token(app));
    // The id is one path segment: encoded, so that it cannot send the request to another path.
    TV_TRY(team_post_ok(app, "/v1/migration/pending/" + http::encode_path_segment(id) + "/dismiss", token, std::nullopt));
    // The local row goes only after the server has accepted the dismissal, so a refused request
    // leaves it in place. If the delete fails, that is logged and the call still succeeds, because
    // the server's side is done.
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto deleted = guard->connection().execute("DELETE FROM pending_workspaces WHERE id = ?1", id); !deleted)
                debug::logf("dismiss pending workspace: local row kept - {}", deleted.error());
        }
    }
    return {};
}

// Three outcomes: an error when the send fails or a 2xx body is unreadable, an empty optional when
// the status is not 2xx or there is no "config" object, and otherwise a list, which may be empty.
// A config of {"xero":true,"zoho":false} gives just "xero".
Result<std::optional<std::vector<std::string>>> accounting_providers_enabled(App& app)
{
    // No session token is added, so this also works while nobody is signed in.
    http::Request request;
    request.timeout = HEALTH_TIMEOUT;
    auto reply = send(app, Service::Api, "/health", std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (!is_success(reply->status))
        return std::optional<std::vector<std::string>> {};
    auto body = TV_TRY(read_json(reply->body));
    auto const* config = member(body, "config");
    if (!config || !config->is_object())
        return std::optional<std::vector<std::string>> {};
    std::vector<std::string> enabled;
    for (auto provider : PROVIDERS) {
        auto found = config->find(provider);
        // Only a real true counts: a missing key, the number 1 or the text "true" leaves the
        // provider off.
        if (found != config->end() && found->is_boolean() && found->get<bool>())
            enabled.emplace_back(provider);
    }
    return std::optional<std::vector<std::string>>(std::move(enabled));
}

// --- Profile and notices ---------------------------------------------------------------------

Result<Json> profile_update_name(App& app, std::string const& name)
{
    auto token = TV_TRY(require_token(app));
    // Blanks at both ends are removed, Unicode ones included. Whether the name is acceptable is
    // the server's decision; its "invalid_name" has a sentence in team_err.
    return team_post_ok(app, "/v1/me/profile", token, Json { { "displayName", trim_unicode(name) } });
}

Result<Json> notices_list(App& app)
{
    auto token = TV_TRY(require_token(app));
    return api_json(app, "GET", "/v1/me/notices", token);
}

Result<Json> notice_dismiss(App& app, std::string const& id)
{
    auto token = TV_TRY(require_token(app));
    // The id travels in the body, so it needs no path encoding, unlike the one in
    // dismiss_pending_workspace.
    return team_post_ok(app, "/v1/me/notices/dismiss", token, Json { { "id", id } });
}

// --- Consents and feedback -------------------------------------------------------------------

Result<Json> consents_get(App& app)
{
    auto token = TV_TRY(require_token(app));
    return api_json(app, "GET", "/v1/me/consents", token);
}

Result<void> consents_set(App& app, Json const& payload)
{
    auto token = TV_TRY(require_token(app));
    // The payload is posted as it came. This does not go through api_json because the reply's body
    // is not read: a 2xx with an empty body is a success here.
    auto request = json_request("POST", payload);
    add_session_token(request, token);
    auto reply = send(app, Service::Api, "/v1/me/consents", std::move(request));
    if (!reply)
        return fail(reply.error().text);
    if (!is_success(reply->status))
        return fail(status_error_text(reply->status, reply->reason, base_url(app, Service::Api) + "/v1/me/consents"));
    return {};
}

Result<Json> send_feedback(App& app, Feedback const& feedback)
{
    auto token = TV_TRY(require_token(app));
    // Each inner brace starts with a text, which makes the JSON library build an object and not an
    // array. Absent values are sent as null, so the server receives all four keys every time.
    Json body { { "kind", feedback.kind }, { "message", feedback.message },
        { "build", feedback.build ? Json(*feedback.build) : Json(nullptr) },
        { "reference", feedback.reference ? Json(*feedback.reference) : Json(nullptr) } };
    return api_json(app, "POST", "/v1/feedback", token, std::move(body));
}

// --- Migration -------------------------------------------------------------------------------

Result<Json> migration_self_status(App& app)
{
    auto token = TV_TRY(require_token(app));
    auto status = TV_TRY(api_json(app, "GET", "/v1/migration/self/status", token));
    // Only a status that was received is logged; a failed request has already returned above.
    debug::log(migration_status_line(status));
    return status;
}

Result<Json> migration_self_run(App& app)
{
    auto token = TV_TRY(require_token(app));
    // Kept as a Result without TV_TRY, so that a failure can be logged before it is returned. The
    // run gets the long timeout.
    auto report = api_json(app, "POST", "/v1/migration/self/run", token, std::nullopt, LONG_REQUEST_TIMEOUT);
    if (!report) {
        debug::logf("MIG self-run FAILED: {}", report.error());
        return report;
    }
    for (auto const& line : migration_report_lines(*report))
        debug::log(line);
    return report;
}

// Builds the log line from whatever the reply holds.
// {"eligible":true,"alreadyMigrated":false,"workspaces":3} gives "MIG status: eligible
// alreadyMigrated=false workspaces=3"; counts that are missing or not integers are left out.
std::string migration_status_line(Json const& status)
{
    auto const* migrated = member(status, "alreadyMigrated");
    // A "?" marks a flag that is missing or not a boolean, so the log does not pass it off as
    // false.
    std::string flag = migrated && migrated->is_boolean() ? (migrated->get<bool>() ? "true" : "false") : "?";
    auto const* eligible = member(status, "eligible");
    if (eligible && eligible->is_boolean() && eligible->get<bool>()) {
        auto line = fmt::format("MIG status: eligible alreadyMigrated={}", flag);
        for (auto const* key : { "workspaces", "workspacesActive", "workspacesArchived", "existingRecords" }) {
            if (auto value = integer_member(status, key))
                line += fmt::format(" {}={}", key, *value);
        }
        return line;
    }
    // Needs an explicit false: a reply without "v1" says nothing about the server's setup and gets
    // the plain line below.
    if (auto const* v1 = member(status, "v1"); v1 && v1->is_boolean() && !v1->get<bool>())
        return "MIG status: not eligible (no V1 configured on the server)";
    return fmt::format("MIG status: not eligible alreadyMigrated={}", flag);
}

// The first entry is the summary line, followed by one entry for each warning, so even an empty
// report yields one line.
std::vector<std::string> migration_report_lines(Json const& report)
{
    // Writes a value as compact JSON on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw and lose the log of a finished run.
    auto text_of = [](Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); };
    std::string line = "MIG self-run:";
    if (auto const* mode = member(report, "mode"); mode && mode->is_string())
        line += " mode=" + mode->get<std::string>();
    if (auto owned = integer_member(report, "ownedIdentities"))
        line += fmt::format(" ownedIdentities={}", *owned);
    auto const* counts = member(report, "counts");
    // An empty "counts" object is treated like a missing one, so the line says so instead of just
    // showing nothing.
    if (counts && counts->is_object() && !counts->empty()) {
        // The library keeps object keys sorted, so {"b":2,"a":1} is logged as " a=1 b=2".
        for (auto const& [name, value] : counts->items())
            line += fmt::format(" {}={}", name, text_of(value));
    } else {
        line += " (no counts in the response)";
    }
    if (auto const* hours = member(report, "timeLogTotalHours"))
        line += " timeLogTotalHours=" + text_of(*hours);
    auto const* warnings = member(report, "warnings");
    // Guards both the count and the loop below: size() of a lone text is 1 and that of an object
    // is its number of keys, neither of which counts warnings.
    bool listed = warnings && warnings->is_array();
    line += fmt::format(" warnings={}", listed ? warnings->size() : 0);
    for (auto const* key : { "v1Locked", "v1Archived", "filesQueued" }) {
        if (auto const* value = member(report, key))
            line += fmt::format(" {}={}", key, text_of(*value));
    }
    std::vector<std::string> lines { std::move(line) };
    if (listed) {
        // Text is taken directly, since dumping it would add quotes and escapes; a warning of
        // another type is logged as JSON.
        for (auto const& warning : *warnings)
            lines.push_back("MIG warning: " + (warning.is_string() ? warning.get<std::string>() : text_of(warning)));
    }
    return lines;
}

} // namespace tovelin::sync
