/*
 * Answers a request for one calendar entry's description from the cache, the calendar provider or
 * the notes stored with the row. The row and its workspace's link settings, read first under one
 * database guard, decide whether there is a provider event to ask for. A fresh provider answer has
 * its links extracted and is cached under the row's etag; an answer from stored notes carries a
 * reason and is not cached. The cache is shared between requests and has its own mutex.
 */
#include "extcal/extcal_description.h"

#include "core/text_json.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_desc_text.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_send_checks.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <deque>
#include <mutex>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    constexpr std::size_t CACHE_LIMIT = 40;

    commands::Answer text_or_null(std::optional<std::string> const& value) { return value ? commands::Answer(*value) : commands::Answer(nullptr); }

    // Once the row is in hand, a missing target or a failed provider read still yields an answer,
    // built from the stored notes; before that, a bad argument or database trouble fails the
    // command.
    Result<commands::Answer> description_command(commands::Call& call)
    {
        auto entry_id = TV_TRY(call.required<std::string>("entryId"));
        auto& app = call.app();
        auto account = sync::current_account(app);
        auto* state = TV_TRY(call.state<DbState>("db"));
        DescRow row;
        DescLink link;
        {
            // The guard is released before the provider is asked: the token step takes it itself,
            // and a slow reply would otherwise hold up the database.
            auto guard = TV_TRY(state->db.lock_or_error());
            auto read = desc_row(guard.connection(), entry_id);
            if (!read)
                return fail("That entry no longer exists.");
            row = std::move(*read);
            if (row.workspace_id)
                link = desc_link(guard.connection(), *row.workspace_id);
        }
        // A target implies a workspace id, which keeps the later dereference valid.
        auto target = row.workspace_id ? desc_target(row, link, account) : std::nullopt;
        if (!target)
            return stored_description(row, "no_link").to_json();
        auto notes = row.notes.value_or("");
        // The flag depends on the row's notes, which are not part of the cache key, so each hit
        // computes it afresh on its own copy.
        if (auto cached = of(app).descriptions().get(entry_id, row.etag)) {
            cached->notes_in_description = notes_in_description(target->provider, cached->text, notes);
            return cached->to_json();
        }
        auto text = read_full_description(app, *row.workspace_id, *target);
        if (!text) {
            debug::logf("extcal: description of {} not read ({}) - stored notes shown", entry_id, text.error());
            return stored_description(row, "read_failed").to_json();
        }
        auto answer = EventDescription::of(std::move(*text), "provider", target->provider);
        // Cached with the flag still false. A failed read has returned above, so it stores nothing
        // and the next opening asks again.
        of(app).descriptions().put(entry_id, row.etag, answer);
        answer.notes_in_description = notes_in_description(target->provider, answer.text, notes);
        return answer.to_json();
    }

} // namespace

EventDescription EventDescription::of(std::string text, std::string source, std::optional<std::string> provider)
{
    EventDescription out;
    // Must come before the move, which leaves the parameter's content unspecified.
    out.links = extract_links(text);
    out.text = std::move(text);
    out.source = std::move(source);
    out.provider = std::move(provider);
    return out;
}

// Absent provider and reason become null rather than missing keys.
commands::Answer EventDescription::to_json() const
{
    commands::Answer answer = commands::Answer::object();
    answer["text"] = text;
    answer["links"] = links;
    answer["source"] = source;
    answer["provider"] = text_or_null(provider);
    answer["reason"] = text_or_null(reason);
    answer["notesInDescription"] = notes_in_description;
    return answer;
}

Result<DescRow> desc_row(sql::Connection& connection, std::string const& entry_id)
{
    // The column numbers below follow this list from 0; a column added in the middle shifts the
    // later reads.
    auto statement = TV_TRY(connection.prepare(
        "SELECT workspace_id, external_provider, external_id, external_calendar_id, notes, etag, created_by FROM calendar_entries WHERE id = ?1"));
    TV_TRY_VOID(statement.bind(1, entry_id));
    if (!TV_TRY(statement.step()))
        return fail("no such entry");
    DescRow row;
    row.workspace_id = statement.column_optional_text(0);
    row.external_provider = statement.column_optional_text(1);
    row.external_id = statement.column_optional_text(2);
    row.external_calendar_id = statement.column_optional_text(3);
    row.notes = statement.column_optional_text(4);
    row.etag = statement.column_optional_text(5);
    row.created_by = statement.column_optional_text(6);
    return row;
}

DescLink desc_link(sql::Connection& connection, std::string const& workspace_id)
{
    return DescLink { kv_get(connection, k(workspace_id, "provider")), kv_get(connection, k(workspace_id, "status")),
        kv_get(connection, k(workspace_id, "calendar_id")) };
}

std::optional<DescTarget> desc_target(DescRow const& row, DescLink const& link, std::optional<std::string> const& account)
{
    if (!row.external_provider || !row.external_id)
        return std::nullopt;
    // A missing status compares unequal and so counts as not connected. A "google" row under a
    // link now set to "ms" gets no target, so its event id is not looked up at the wrong provider.
    if (link.status != "connected" || !link.provider || *link.provider != *row.external_provider)
        return std::nullopt;
    // A row pulled under another account belongs to that account's link, not to this one.
    if (row.created_by && account && *row.created_by != *account)
        return std::nullopt;
    // The row's own calendar wins: "team" on the row and "primary" on the link reads "team".
    auto calendar = row.external_calendar_id ? row.external_calendar_id : link.calendar_id;
    if (!calendar)
        return std::nullopt;
    return DescTarget { *row.external_provider, *calendar, *row.external_id };
}

EventDescription stored_description(DescRow const& row, std::string const& reason)
{
    // With the flag false, "ms" notes are only tidied, while notes of another provider or of none
    // are converted when they hold known markup.
    auto text = description_text(row.external_provider.value_or(""), row.notes.value_or(""), false);
    auto answer = EventDescription::of(std::move(text), "stored", row.external_provider);
    answer.reason = reason;
    return answer;
}

Result<json> desc_get(App& app, http::Client const& client, std::string const& access_token, std::string const& provider,
    std::string const& calendar_id, std::string const& event_id)
{
    auto endpoints = of(app).endpoints();
    http::Request request;
    if (provider == "ms") {
        request.url = fmt::format("{}/v1.0/me/calendars/{}/events/{}?$select=body,seriesMasterId", endpoints.ms_graph, urlenc(calendar_id), urlenc(event_id));
        // Asks Graph for a plain-text body; ms_body_text still goes by the contentType that comes
        // back.
        request.headers.emplace_back("Prefer", "outlook.body-content-type=\"text\"");
    } else {
        request.url = fmt::format("{}/calendar/v3/calendars/{}/events/{}?fields=description,recurringEventId,hangoutLink,"
                                  "conferenceData(entryPoints(entryPointType,uri,label))",
            endpoints.google_api, urlenc(calendar_id), urlenc(event_id));
    }
    add_bearer(request, access_token);
    auto reply = client.send(request);
    if (!reply)
        return fail(reply.error().text);
    if (reply->status < 200 || reply->status > 299)
        return fail(fmt::format("HTTP {}", reply->status));
    auto parsed = json::parse(reply->body, nullptr, false);
    if (parsed.is_discarded())
        return fail("the reply is not JSON");
    return parsed;
}

Result<std::string> read_full_description(App& app, std::string const& workspace_id, DescTarget const& target)
{
    auto token = TV_TRY(access_token(app, workspace_id));
    auto client = http_client();
    auto event = TV_TRY(desc_get(app, *client, token, target.provider, target.calendar_id, target.event_id));
    bool outlook = target.provider == "ms";
    auto text = outlook ? ms_body_text(event) : google_description_text(event);
    auto join = outlook ? std::nullopt : google_join_link(event);
    auto series = text::string_member(event, outlook ? "seriesMasterId" : "recurringEventId");
    // An instance whose own description is empty shows its series' description.
    if (series && !series->empty() && *series != target.event_id && text.empty()) {
        // The id comparison above avoids reading the same event twice. A failure here fails the
        // whole read, and the command then shows the stored notes.
        auto master = TV_TRY(desc_get(app, *client, token, target.provider, target.calendar_id, *series));
        text = outlook ? ms_body_text(master) : google_description_text(master);
        // The instance's own call link wins; the series' link only fills a gap.
        if (!outlook && !join)
            join = google_join_link(master);
    }
    return with_join_line(text, join);
}

std::optional<EventDescription> DescriptionCache::get(std::string const& entry_id, std::optional<std::string> const& etag) const
{
    std::lock_guard lock(m_mutex);
    for (auto const& element : m_elements) {
        // Two absent etags compare equal, so an entry without one is served from here until it is
        // replaced, pushed out or cleared.
        if (element.entry_id == entry_id && element.etag == etag)
            return element.description;
    }
    return std::nullopt;
}

void DescriptionCache::put(std::string const& entry_id, std::optional<std::string> const& etag, EventDescription const& description)
{
    std::lock_guard lock(m_mutex);
    // Removing the entry's old element first lets a full cache take a replacement without losing
    // another entry: 40 drop to 39, nothing is popped, and the push makes 40. A new id at 40 pops
    // the front, the element put longest ago; reads do not change the order.
    std::erase_if(m_elements, [&](Element const& element) { return element.entry_id == entry_id; });
    if (m_elements.size() >= CACHE_LIMIT)
        m_elements.pop_front();
    m_elements.push_back(Element { entry_id, etag, description });
}

void DescriptionCache::clear()
{
    std::lock_guard lock(m_mutex);
    m_elements.clear();
}

void register_description_commands(commands::Registry& registry) { registry.add("extcal_event_description", description_command); }

} // namespace tovelin::extcal
