/*
 * Runs one round of the chat feed, from the stored cursor to at most one alert. The poll takes the
 * polling flag, needs a session token, drains the outbox and then reads pages, storing the cursor
 * as it moves so that the next round starts where this one stopped. Messages are gathered first
 * and filtered afterwards, because the alert shows only the last one that passes and counts the
 * others. Its title takes further requests, so it is looked up for that one message alone.
 */
#include "contacts/chat_poll.h"

#include "contacts/chat_outbox.h"
#include "contacts/chat_prefs.h"
#include "contacts/chat_request.h"
#include "contacts/contacts.h"
#include "core/text_json.h"
#include "core/alerts.h"
#include "core/db_handle.h"
#include "core/sync_state.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <vector>

namespace tovelin::contacts::chat {

namespace {

    using Json = nlohmann::json;

    constexpr std::string_view CURSOR_KEY = "chat.cursor";

    // Gives no cursor when the database or the value cannot be had, and when the text is not
    // wholly a number: "12x" parses as 12 but stops before the end, so it is refused. The poll
    // treats each of these as a first poll and reads from 0.
    std::optional<std::int64_t> read_cursor(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return std::nullopt;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return std::nullopt;
        auto value = sync_state::get_state(guard->connection(), CURSOR_KEY);
        if (!value || !*value)
            return std::nullopt;
        auto const& text = **value;
        std::int64_t cursor = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cursor);
        if (error != std::errc {} || end != text.data() + text.size())
            return std::nullopt;
        return cursor;
    }

    void store_cursor(App& app, std::int64_t cursor)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        // A cursor not stored only makes the next poll fetch these messages again.
        if (auto guard = state->db.lock_or_error())
            (void)sync_state::set_state(guard->connection(), CURSOR_KEY, std::to_string(cursor));
    }

    // The member's text, empty when there is none.
    std::string text_member(Json const& object, char const* key) { return text::string_member(object, key).value_or(""); }

    // Names the conversation for the alert: a group by its title, a team by its workspace, any
    // other kind by the sender's contact name or, failing that, e-mail. This costs one request, or
    // two when the contacts are needed. An empty answer is a normal result, which the poll turns
    // into "New message".
    std::string alert_title(App& app, std::string const& token, Json const& message)
    {
        auto conversation_id = text_member(message, "conversationId");
        auto conversations = req(app, token, "GET", "/v1/chat/conversations");
        // A missing "conversations" is added as null by the non-const operator[], and is_array
        // then turns it away.
        if (!conversations || !conversations->is_object() || !(*conversations)["conversations"].is_array())
            return {};
        for (auto const& entry : (*conversations)["conversations"]) {
            if (text::string_member(entry, "id") != conversation_id)
                continue;
            auto kind = text::string_member(entry, "kind");
            if (kind == "group")
                return text::string_member(entry, "title").value_or("Group chat");
            if (kind == "team") {
                auto workspace = text::string_member(entry, "workspaceId");
                return workspace ? alerts::workspace_name(app, *workspace).value_or("") : std::string();
            }
            auto contacts = req(app, token, "GET", "/v1/chat/contacts");
            if (!contacts || !contacts->is_object() || !(*contacts)["contacts"].is_array())
                return {};
            auto sender = text::string_member(message, "senderId");
            for (auto const& contact : (*contacts)["contacts"]) {
                if (!sender || text::string_member(contact, "accountId") != sender)
                    continue;
                if (auto name = text::string_member(contact, "name"); name && !name->empty())
                    return *name;
                return text::string_member(contact, "email").value_or("");
            }
            return {};
        }
        return {};
    }

    // Clears the flag however the poll ends.
    struct PollingFlag {
        std::atomic<bool>& flag;
        ~PollingFlag() { flag.store(false); }
    };

} // namespace

// Steps over one byte and then over the continuation bytes (10xxxxxx) behind it, so the cut falls
// between characters. With "añb" and a count of 2, the first step ends at byte 1, the second takes
// both bytes of "ñ" and ends at 3, and the result is "añ".
std::string first_chars(std::string const& text, std::size_t count)
{
    std::size_t at = 0;
    for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

std::uint64_t poll_chat_updates(App& app)
{
    auto& state = of(app).chat();
    // exchange sets the flag and tells its old value in one step, so of two polls starting
    // together only one goes on. The guard is made after this test, because a poll turned away
    // here must not clear the flag of the one still running.
    if (state.polling.exchange(true))
        return 0;
    PollingFlag clear { state.polling };
    auto token = sync::current_token(app);
    if (!token)
        return 0;
    auto account = sync::current_account(app);

    (void)drain_outbox(app, *token); // the drain logs what it sent

    auto cursor = read_cursor(app);
    // With no cursor the feed is read from 0, so what arrives may be old history, and a first poll
    // raises no alert for it.
    bool first_poll = !cursor;
    std::int64_t since = cursor.value_or(0);
    std::uint64_t total = 0;
    std::vector<Json> received;
    bool failed = false;
    for (int page = 1; page <= MAX_PAGES; ++page) {
        auto reply = req(app, *token, "GET", fmt::format("/v1/chat/updates?since={}&limit=500", since));
        if (!reply) {
            failed = true;
            break;
        }
        bool has_more = false;
        if (reply->is_object()) {
            if (auto messages = reply->find("messages"); messages != reply->end() && messages->is_array()) {
                total += messages->size();
                for (auto& message : *messages)
                    received.push_back(std::move(message));
            }
            // An unsigned value above INT64_MAX would turn negative as a cursor, so it is passed
            // over and the old one stays.
            if (auto next = reply->find("cursor"); next != reply->end() && next->is_number_integer()
                && (next->is_number_unsigned() ? next->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX) : true)) {
                auto value = next->get<std::int64_t>();
                if (value != since) {
                    since = value;
                    store_cursor(app, since);
                }
            }
            if (auto more = reply->find("hasMore"); more != reply->end() && more->is_boolean())
                has_more = more->get<bool>();
        }
        if (!has_more)
            break;
    }
    if (failed || first_poll || received.empty())
        return total;

    // Read after the last page, so a mute or an opened conversation that changed while the pages
    // were loading still counts.
    bool notify = notifications_on(app);
    auto muted = muted_conversations(app);
    auto open = active_conversation(app);
    // Points into received, which must not grow from here on.
    std::vector<Json const*> passing;
    std::set<std::string> seen_ids;
    for (auto const& message : received) {
        // A message the feed delivered twice is one message to the person reading the alert.
        if (auto id = text::string_member(message, "id"); id && !seen_ids.insert(*id).second)
            continue;
        if (text::string_member(message, "senderId") == account)
            continue;
        if (message.is_object() && message.contains("deleted") && message["deleted"].is_boolean() && message["deleted"].get<bool>())
            continue;
        auto conversation = text_member(message, "conversationId");
        if (muted.contains(conversation) || open == conversation)
            continue;
        passing.push_back(&message);
    }
    if (notify && !passing.empty()) {
        auto const& last = *passing.back();
        auto body = first_chars(text_member(last, "body"), PREVIEW_CHARS);
        auto title = alert_title(app, *token, last);
        if (title.empty())
            title = "New message";
        // The message shown is not counted again: three that pass give "(+2 more)".
        if (passing.size() > 1)
            title = fmt::format("{} (+{} more)", title, passing.size() - 1);
        if (alerts::focus_silenced(app))
            alerts::hold(app, std::nullopt, title, body);
        else
            alerts::alert_unmuted(app, title, body, "alert");
    }
    app.emit("chat-updates", total);
    return total;
}

} // namespace tovelin::contacts::chat
