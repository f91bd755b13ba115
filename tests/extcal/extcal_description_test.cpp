#include "extcal/extcal_description.h"

#include "extcal_google_fixture.h"

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using nlohmann::json;

// Workspace W linked to the stand-in's Google calendar (GoogleLinkFixture); each test's App starts
// with an empty description cache.
class ExtcalDescription : public GoogleLinkFixture {
protected:

    // The defaults make a row the link can read: imported from Google, in the link's calendar, by
    // acct-1. A test names only what differs, and std::nullopt is stored as NULL.
    struct Row {
        std::string id;
        std::optional<std::string> provider { "google" };
        std::optional<std::string> external_id;
        std::optional<std::string> calendar { std::string(CALENDAR) };
        std::optional<std::string> notes;
        std::optional<std::string> etag { "\"e1\"" };
        std::optional<std::string> created_by { "acct-1" };
        std::optional<std::string> workspace { std::string(W) };
    };
    // Writes the row directly, without a pull, so a test can build states such as another author
    // or a missing workspace. A failing ASSERT leaves only add, not the test that called it.
    void add(Row const& row)
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, "
                                      "external_calendar_id, external_origin, notes, etag, created_by) "
                                      "VALUES (?1, 'local', ?2, 'event', 'an entry', ?3, ?4, ?5, 'provider', ?6, ?7, ?8)",
            row.id, row.workspace, row.provider, row.external_id, row.calendar, row.notes, row.etag, row.created_by));
    }

    json describe(std::string const& entry) { return ok("extcal_event_description", { { "entryId", entry } }); }
    // The path is matched whole, so reads of weekly_1 do not count for weekly; the series test
    // relies on that. Answers from the cache add nothing.
    std::size_t reads_of(std::string const& event_id)
    {
        return service.requests_to("GET", std::string("/calendar/v3/calendars/") + CALENDAR + "/events/" + event_id).size();
    }
};

TEST_F(ExtcalDescription, AnImportedEntryShowsTheProvidersDescriptionAsTextWithItsLinks)
{
    put_events(json::array({ json { { "id", "ev1" }, { "summary", "Kick-off" },
        { "description", "Agenda:<br><ul><li>Budget <b>2027</b></li><li>See <a href=\"https://docs.example.com/plan\">the plan</a></li></ul>"
                         "Notes &amp; more at https://wiki.example.com/x)." },
        { "hangoutLink", "https://meet.example.com/abc-defg" } } }));
    add(Row { .id = "entry-1", .external_id = "ev1", .notes = "Agenda: Budget 2027 and more" });

    auto answer = describe("entry-1");
    EXPECT_EQ(answer["text"], "Agenda:\n- Budget 2027\n- See the plan <https://docs.example.com/plan>\nNotes & more at https://wiki.example.com/x).\n\n"
                              "Join with Google Meet <https://meet.example.com/abc-defg>");
    // The links follow their order in the finished text, join line included. The wiki address
    // loses its closing bracket and full stop here but keeps them in text.
    EXPECT_EQ(answer["links"], (json { "https://docs.example.com/plan", "https://wiki.example.com/x", "https://meet.example.com/abc-defg" }));
    EXPECT_EQ(answer["source"], "provider");
    EXPECT_EQ(answer["provider"], "google");
    EXPECT_EQ(answer["reason"], nullptr);
    // "agenda:budget2027andmore" does not begin with the description's "agenda:-budget2027...".
    EXPECT_EQ(answer["notesInDescription"], false);
    // The members come in the order the page was promised.
    std::vector<std::string> keys;
    // json sorts its keys by name, so the order can only be seen in the raw reply, parsed as
    // ordered_json. This is also the second call for the same entry, and the request count below
    // must stay at 1.
    auto raw = call("extcal_event_description", { { "entryId", "entry-1" } });
    auto const ordered = nlohmann::ordered_json::parse(raw.text);
    for (auto it = ordered.begin(); it != ordered.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "text", "links", "source", "provider", "reason", "notesInDescription" }));

    auto request = service.requests_to("GET", std::string("/calendar/v3/calendars/") + CALENDAR + "/events/ev1");
    ASSERT_EQ(request.size(), 1u) << "the second answer came from the cache";
    // Without recurringEventId in this list there would be no way to the series, and without
    // hangoutLink and conferenceData no join line.
    EXPECT_EQ(request[0]["query"].value("fields", ""), "description,recurringEventId,hangoutLink,conferenceData(entryPoints(entryPointType,uri,label))");
}

// The two parts of an answer age differently: the text is cached under the row's etag, while
// notesInDescription is worked out from the present notes on every call.
TEST_F(ExtcalDescription, TheCacheHoldsWhileTheRowIsUnchangedAndNotesAreComparedAsTheyAreNow)
{
    put_events(json::array({ json { { "id", "ev1" }, { "summary", "Plan" }, { "description", "Bring the slides. Room 4." } } }));
    add(Row { .id = "entry-1", .external_id = "ev1", .notes = "something else" });

    EXPECT_EQ(describe("entry-1")["notesInDescription"], false);
    // The notes now hold the description (white space and case aside): the cached answer says so.
    exec("UPDATE calendar_entries SET notes = 'bring the  slides. ROOM 4.' WHERE id = 'entry-1'");
    // Only the notes changed, not the etag, so the text comes from the cache. Both sides now
    // reduce to bringtheslides.room4. and match.
    auto cached = describe("entry-1");
    EXPECT_EQ(cached["notesInDescription"], true);
    EXPECT_EQ(cached["text"], "Bring the slides. Room 4.");
    EXPECT_EQ(reads_of("ev1"), 1u);

    // A pull stored a new version: the provider is read again.
    put_events(json::array({ json { { "id", "ev1" }, { "summary", "Plan" }, { "description", "Bring the slides. Room 5." } } }));
    // The new event alone would not be noticed, since the cache goes by the row's etag. The notes
    // still say room 4 against the new room 5, so the flag turns false again.
    exec("UPDATE calendar_entries SET etag = '\"e2\"' WHERE id = 'entry-1'");
    auto fresh = describe("entry-1");
    EXPECT_EQ(fresh["text"], "Bring the slides. Room 5.");
    EXPECT_EQ(fresh["notesInDescription"], false);
    EXPECT_EQ(reads_of("ev1"), 2u);
}

TEST_F(ExtcalDescription, WithoutAUsableLinkTheStoredNotesAnswerWithoutAnyRequest)
{
    // The rows differ in what stands in the way: local has no provider or event, someone-elses has
    // another author, no-workspace has no workspace. imported lacks nothing and fails only while
    // the link is changed under it.
    add(Row { .id = "local", .provider = std::nullopt, .external_id = std::nullopt, .calendar = std::nullopt,
        .notes = "<p>Pick up <a href=\"https://shop.example.com\">the order</a></p><p>Call back</p>", .etag = std::nullopt });
    add(Row { .id = "imported", .external_id = "ev1", .notes = "stored words" });
    add(Row { .id = "someone-elses", .external_id = "ev2", .notes = "from another account", .created_by = "acct-2" });
    add(Row { .id = "no-workspace", .external_id = "ev3", .notes = "loose", .workspace = std::nullopt });
    put_events(json::array({ json { { "id", "ev2" }, { "summary", "Theirs" }, { "description", "read with the link" } } }));
    service.reset();

    // A local entry's notes come back converted; it has no provider.
    auto local = describe("local");
    // Stored notes go through the same conversion and link search as a provider's text.
    EXPECT_EQ(local, (json { { "text", "Pick up the order <https://shop.example.com>\nCall back" }, { "links", { "https://shop.example.com" } },
                         { "source", "stored" }, { "provider", nullptr }, { "reason", "no_link" }, { "notesInDescription", false } }));
    EXPECT_EQ(describe("no-workspace")["reason"], "no_link");

    // setting and value replace one link setting for this row. Null leaves the link connected, so
    // only the entry's author can be the cause.
    struct Case {
        char const* name;
        char const* setting;
        char const* value;
        char const* entry;
    };
    Case const cases[] = {
        { "link needs reconnecting", "status", "needs_reauth", "imported" },
        { "link still choosing a calendar", "status", "choose_calendar", "imported" },
        { "link moved to Outlook", "provider", "ms", "imported" },
        { "row pulled under another account", nullptr, nullptr, "someone-elses" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        // Puts the link back to connected and google, so that a value left by the previous row
        // cannot cause this row's no_link.
        exec("DELETE FROM app_settings WHERE key IN ('extcal." + std::string(W) + ".status', 'extcal." + std::string(W) + ".provider')");
        set(W, "status", "connected");
        set(W, "provider", "google");
        if (each.setting)
            set(W, each.setting, each.value);
        auto answer = describe(each.entry);
        EXPECT_EQ(answer["source"], "stored");
        EXPECT_EQ(answer["reason"], "no_link");
        EXPECT_EQ(answer["provider"], "google");
        EXPECT_EQ(answer["notesInDescription"], false);
    }
    EXPECT_TRUE(service.requests().empty()) << service.requests().dump();
    EXPECT_TRUE(log_lines("extcal: description").empty());

    // Signed out, the row of the other account is read with the link.
    set(W, "status", "connected");
    set(W, "provider", "google");
    // With nobody signed in there is no account to compare created_by with, so the row of acct-2
    // becomes readable.
    ASSERT_TRUE(app->state<sync::SyncSession>().replace(std::nullopt));
    auto read = describe("someone-elses");
    EXPECT_EQ(read["source"], "provider");
    EXPECT_EQ(read["text"], "read with the link");
}

TEST_F(ExtcalDescription, AFailedReadShowsTheStoredNotesSaysWhyAndCachesNothing)
{
    // No event has this id, so the service answers 404. The notes take its place, still converted:
    // the no-break space becomes a plain one.
    add(Row { .id = "gone", .external_id = "deleted-there", .notes = "kept&nbsp;here" });
    auto answer = describe("gone");
    EXPECT_EQ(answer, (json { { "text", "kept here" }, { "links", json::array() }, { "source", "stored" }, { "provider", "google" },
                          { "reason", "read_failed" }, { "notesInDescription", false } }));
    EXPECT_EQ(log_lines("extcal: description"), std::vector<std::string> { "extcal: description of gone not read (HTTP 404) - stored notes shown" });

    // Nothing was cached: once the event exists, it is read.
    put_events(json::array({ json { { "id", "deleted-there" }, { "summary", "Back" }, { "description", "there again" } } }));
    // The row and its etag are as before, so a cached failure would still show the stored notes
    // here.
    EXPECT_EQ(describe("gone")["text"], "there again");

    // A refused grant is a failed read as well.
    add(Row { .id = "refused", .external_id = "ev9", .notes = "n" });
    // Without a stored access token a new one must be fetched with the refresh token, which the
    // next line revokes.
    exec("DELETE FROM app_settings WHERE key IN ('extcal." + std::string(W) + ".access_token', 'extcal." + std::string(W) + ".expires_at')");
    calendar_post("revoke", { { "refreshToken", refresh_token } });
    EXPECT_EQ(describe("refused")["reason"], "read_failed");

    // A row that does not exist (or no longer does) is an error, as is a missing argument.
    auto missing = call("extcal_event_description", { { "entryId", "never-there" } });
    // Here the call itself fails, whereas a failed read is an ordinary answer with a reason.
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "That entry no longer exists.");
    EXPECT_FALSE(call("extcal_event_description", json::object()).ok);

    // A poisoned lock is the answer itself, before any read.
    service.reset();
    // This leaves the shared lock failing, so it stands as the last step of the test.
    poison();
    auto poisoned = call("extcal_event_description", { { "entryId", "gone" } });
    EXPECT_FALSE(poisoned.ok);
    EXPECT_EQ(poisoned.text, "poisoned lock: another task failed inside");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ExtcalDescription, AnInstanceWithoutTextOfItsOwnShowsItsSeries)
{
    put_events(json::array({
        json { { "id", "weekly" }, { "summary", "Weekly" }, { "description", "Series agenda" }, { "hangoutLink", "https://meet.example.com/series" } },
        json { { "id", "weekly_1" }, { "summary", "Weekly" }, { "recurringEventId", "weekly" } },
        json { { "id", "weekly_2" }, { "summary", "Weekly" }, { "recurringEventId", "weekly" },
            { "conferenceData", { { "entryPoints", json::array({ json { { "entryPointType", "video" }, { "uri", "https://video.example.com/own" } } }) } } } },
        json { { "id", "weekly_3" }, { "summary", "Weekly" }, { "recurringEventId", "weekly" }, { "description", "Moved to room 2" } },
        json { { "id", "self" }, { "summary", "Odd" }, { "recurringEventId", "self" } },
        json { { "id", "orphan" }, { "summary", "Orphan" }, { "recurringEventId", "no-such-series" }, { "description", "" } },
    }));
    // master_reads is a running total, as the log is not reset between rows. weekly_1 takes it to
    // 1 and weekly_2 to 2, because the series read for one instance is not reused for another;
    // weekly_3 and self leave it at 2.
    struct Case {
        char const* event;
        char const* text;
        std::size_t master_reads;
    };
    // weekly_3 has no join line: its own text ends the search, so the series' Meet link is not
    // looked up. weekly_2 has a link but no text and still needs the series.
    Case const cases[] = {
        { "weekly_1", "Series agenda\n\nJoin with Google Meet <https://meet.example.com/series>", 1 },
        // The instance's own call link wins over the series'.
        { "weekly_2", "Series agenda\n\nJoin the video call <https://video.example.com/own>", 2 },
        // Text of its own, or a series field naming itself: no second read.
        { "weekly_3", "Moved to room 2", 2 },
        { "self", "", 2 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.event);
        add(Row { .id = std::string("entry-") + each.event, .external_id = each.event, .notes = "n" });
        auto answer = describe(std::string("entry-") + each.event);
        EXPECT_EQ(answer["source"], "provider");
        EXPECT_EQ(answer["text"], each.text);
        EXPECT_EQ(reads_of("weekly"), each.master_reads);
    }
    // The series cannot be read: the whole answer is a failed read, though the instance was read.
    add(Row { .id = "entry-orphan", .external_id = "orphan", .notes = "stored" });
    // The empty description sends the read on to no-such-series, and that second read is the one
    // that fails.
    auto orphan = describe("entry-orphan");
    EXPECT_EQ(orphan["reason"], "read_failed");
    EXPECT_EQ(orphan["text"], "stored");
    EXPECT_EQ(reads_of("orphan"), 1u);
}

// desc_target takes the row, the link and the signed-in account and returns a target or nothing.
// The calendar is the row's own if it has one, else the link's.
TEST(ExtcalDescriptionParts, TheTargetNeedsAConnectedLinkOfTheRowsProviderAndACalendar)
{
    using extcal::DescLink;
    using extcal::DescRow;
    // Both are filled by position, so member order matters: the calendar is the row's fourth value
    // and the link's third.
    DescRow const google { "w", "google", "ev", "cal-row", "n", "e", "acct-1" };
    DescLink const connected { "google", "connected", "cal-link" };
    struct Case {
        char const* name;
        DescRow row;
        DescLink link;
        std::optional<std::string> account;
        std::optional<std::string> calendar; // none: no target
    };
    // row is taken by value, so change works on a copy and google stays the same for the next
    // case.
    auto with = [](DescRow row, auto change) {
        change(row);
        return row;
    };
    // A missing account or author does not block the read; two known accounts that differ do.
    // Status is compared exactly, so Connected with a capital is not a connection.
    Case const cases[] = {
        { "the row's own calendar", google, connected, "acct-1", "cal-row" },
        { "no calendar on the row: the link's", with(google, [](DescRow& r) { r.external_calendar_id.reset(); }), connected, "acct-1", "cal-link" },
        { "neither has a calendar", with(google, [](DescRow& r) { r.external_calendar_id.reset(); }), DescLink { "google", "connected", std::nullopt },
            "acct-1", std::nullopt },
        { "Outlook row on an Outlook link", with(google, [](DescRow& r) { r.external_provider = "ms"; r.external_calendar_id.reset(); }),
            DescLink { "ms", "connected", "AAMkCal" }, "acct-1", "AAMkCal" },
        { "no provider on the row", with(google, [](DescRow& r) { r.external_provider.reset(); }), connected, "acct-1", std::nullopt },
        { "no external id", with(google, [](DescRow& r) { r.external_id.reset(); }), connected, "acct-1", std::nullopt },
        { "link not connected", google, DescLink { "google", "needs_reauth", "cal-link" }, "acct-1", std::nullopt },
        { "status spelt otherwise", google, DescLink { "google", "Connected", "cal-link" }, "acct-1", std::nullopt },
        { "link without provider", google, DescLink { std::nullopt, "connected", "cal-link" }, "acct-1", std::nullopt },
        { "another account's row", google, connected, "acct-2", std::nullopt },
        { "signed out", google, connected, std::nullopt, "cal-row" },
        { "row without author", with(google, [](DescRow& r) { r.created_by.reset(); }), connected, "acct-2", "cal-row" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto target = extcal::desc_target(each.row, each.link, each.account);
        // Stops on a mismatch, because the dereferences below need both sides present.
        ASSERT_EQ(target.has_value(), each.calendar.has_value());
        if (target) {
            EXPECT_EQ(target->calendar_id, *each.calendar);
            EXPECT_EQ(target->provider, *each.row.external_provider);
            EXPECT_EQ(target->event_id, *each.row.external_id);
        }
    }
}

TEST(ExtcalDescriptionParts, TheCacheKeepsTheLatestFortyByEntryAndVersion)
{
    extcal::DescriptionCache cache;
    auto description = [](std::string const& text) { return extcal::EventDescription::of(text, "provider", "google"); };
    for (int at = 1; at <= 41; ++at)
        cache.put("entry-" + std::to_string(at), std::nullopt, description("text " + std::to_string(at)));
    // Forty-one entries went into room for forty, so the first is gone and entry-2 is now the
    // oldest.
    EXPECT_FALSE(cache.get("entry-1", std::nullopt));
    ASSERT_TRUE(cache.get("entry-2", std::nullopt));
    EXPECT_EQ(cache.get("entry-41", std::nullopt)->text, "text 41");

    // One element per entry: storing again replaces it, under its new version only.
    cache.put("entry-2", "\"v2\"", description("second"));
    // A lookup needs the entry and its version to agree: neither an absent etag nor v1 finds what
    // was stored under v2.
    EXPECT_FALSE(cache.get("entry-2", std::nullopt));
    EXPECT_FALSE(cache.get("entry-2", "\"v1\""));
    EXPECT_EQ(cache.get("entry-2", "\"v2\"")->text, "second");
    // Re-storing made room: entry-3, now the oldest, is still there.
    EXPECT_TRUE(cache.get("entry-3", std::nullopt));
}

} // namespace
} // namespace tovelin::testing
