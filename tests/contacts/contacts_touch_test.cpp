/*
 * Writes calendar entries by plain SQL and by pulled sync records, then asks `contacts_last_touch`
 * when each contact was last met. The answer maps a contact's id to the start of the latest entry
 * that has begun and lists the contact's address. After the SQL writes the rows of `contact_touch`
 * are also compared with rows worked out afresh from `calendar_entries`, so a trigger that misses
 * a write shows even where the answer happens to be right. Expected times are counted back from
 * `now()`, which has to stand still until a test advances it.
 */
#include "contacts/contacts_fixture.h"
#include "contacts/contacts_schema.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_replies.h"

#include <fmt/format.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // A contact's last meeting comes from `contact_touch`, the guests of every entry kept by
    // triggers; these tests write entries the ways the program does and check the answers.
    class ContactTouch : public ContactsFixture {
    protected:
        std::string contact(std::string const& name, Json email, std::string const& workspace = "w1")
        {
            // `email` is Json so that a case can save a null address as well as a text.
            return save({ { "workspaceId", workspace }, { "firstName", name }, { "email", std::move(email) } })["id"].get<std::string>();
        }

        void entry(std::string const& id, std::string const& guests, std::optional<std::int64_t> start)
        {
            // The guests go in as a quoted SQL text, so they may hold double quotes but no single
            // ones; the word NULL goes in unquoted and becomes a real NULL, as does a start that
            // is not given.
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, attendee_emails, start_unix) VALUES ('{}', 'local', 'event', "
                             "'M', {}, {})",
                id, guests == "NULL" ? guests : "'" + guests + "'", start ? std::to_string(*start) : "NULL"));
        }

        Json touch(Json args = Json::object())
        {
            // Overrides any workspace in `args`, so a question about another workspace has to call
            // `ok` itself.
            args["workspaceId"] = "w1";
            return ok("contacts_last_touch", args);
        }

        // What a fresh fill from the entries holds, as the triggers should have kept it.
        std::string rebuilt()
        {
            return cell("SELECT group_concat(row, ' ') FROM (SELECT e.id || '/' || lower(g.value) || '/' || e.start_unix AS row FROM calendar_entries e, "
                        "json_each(CASE WHEN json_valid(e.attendee_emails) THEN CASE WHEN json_type(e.attendee_emails) = 'array' THEN "
                        "e.attendee_emails END END) g WHERE e.start_unix IS NOT NULL AND g.type = 'text' AND g.value <> '' "
                        "GROUP BY e.id, lower(g.value) ORDER BY 1)");
        }
        // Same row shape and order as `rebuilt`, so equal texts mean equal rows.
        std::string kept() { return cell("SELECT group_concat(row, ' ') FROM (SELECT entry_id || '/' || email || '/' || start_unix AS row FROM contact_touch ORDER BY 1)"); }
    };

    TEST_F(ContactTouch, TheLatestPastMeetingListingTheExactAddressWithoutCase)
    {
        auto ann = contact("Ann", "Ann@X.com");
        auto none = contact("None", nullptr);
        auto empty = contact("Empty", "");
        auto spaced = contact("Spaced", "sp@x.com ");
        auto wild = contact("Wild", "a_b@x.com");
        auto bob = contact("Bob", "bob@x.com");
        auto zed = contact("Zed", "zed@x.com");
        // The entries name no workspace, so Ann's meetings count for this contact too, but only in
        // an answer for w2.
        auto elsewhere = contact("Other", "ann@x.com", "w2");
        struct Case {
            char const* id;
            char const* guests;
            std::optional<std::int64_t> ago; // seconds before now; none for an entry without a start
        };
        // Several entries are newer than the one that should win. Bob's answer is 400 seconds ago,
        // from the one text member of the mixed array, although entries 20 and 30 seconds old
        // contain his address in a form that does not count. Zed's is 300, since the entry without
        // a start gives no time.
        Case const cases[] = {
            { "latest", R"(["ann@x.com"])", 100 },
            { "older", R"(["ann@x.com","z@y.com"])", 5000 },
            { "future", R"(["ann@x.com"])", -1 },
            { "no start", R"(["ann@x.com","zed@x.com"])", std::nullopt },
            { "trailing space", R"(["sp@x.com"])", 10 },
            { "wildcard", R"(["axb@x.com"])", 10 },
            // Another address that merely contains Bob's is no meeting with Bob.
            { "longer address", R"(["xbob@x.com","bob@x.com.evil"])", 20 },
            { "pulled in capitals", R"(["ZED@X.COM"])", 300 },
            { "not an array", R"({"to":"bob@x.com"})", 30 },
            { "not json", "bob@x.com", 30 },
            { "mixed members", R"([7,null,["bob@x.com"],"Bob@x.com"])", 400 },
            { "no guests", "NULL", 1 },
        };
        // A negative `ago` puts the start ahead: -1 gives `now() + 1`.
        for (auto const& c : cases)
            entry(c.id, c.guests, c.ago ? std::optional(now() - *c.ago) : std::nullopt);
        auto answer = touch();
        // Braced pairs that begin with a text make a JSON object, so this is the whole answer: a
        // contact with no meeting has no key, rather than a null.
        EXPECT_EQ(answer, (Json { { ann, now() - 100 }, { bob, now() - 400 }, { zed, now() - 300 } }));
        for (auto const& absent : { none, empty, spaced, wild, elsewhere })
            EXPECT_FALSE(answer.contains(absent)) << absent;
        EXPECT_EQ(ok("contacts_last_touch", { { "workspaceId", "w2" } }), (Json { { elsewhere, now() - 100 } }));
        // The future entry has a row on both sides; leaving out starts still to come is left to
        // the question.
        EXPECT_EQ(kept(), rebuilt());

        // A screen asks for the contacts it shows, and gets those alone.
        EXPECT_EQ(touch({ { "contactIds", { bob, none, "nobody", elsewhere } } }), (Json { { bob, now() - 400 } }));
        // An empty list asks about nobody, which differs from giving no list.
        EXPECT_EQ(touch({ { "contactIds", Json::array() } }), Json::object());
        // One valid id repeated, so that only the length can be the ground for refusal.
        std::vector<std::string> many(5001, ann);
        for (Json const& bad : { Json(many), Json("ann"), Json { 1, 2 } })
            EXPECT_FALSE(call("contacts_last_touch", { { "workspaceId", "w1" }, { "contactIds", bad } })) << bad.dump().substr(0, 40);
    }

    TEST_F(ContactTouch, EditsDeletesAndReplacementsOfEntriesKeepTheGuestsTable)
    {
        auto ann = contact("Ann", "ann@x.com");
        auto bob = contact("Bob", "Bob@x.com");
        entry("m", R"(["ann@x.com","bob@x.com"])", now() - 1000);
        entry("n", R"(["ann@x.com"])", now() - 2000);
        struct Step {
            char const* name;
            std::string sql;
            Json expected;
        };
        // Worked out while the table below is built, which holds for its later use because the
        // clock does not move during the steps.
        auto const at = [&](std::int64_t ago) { return Json(now() - ago); };
        // The steps run in order on the same two entries, so each answer depends on the ones
        // before. Once m moves to 3000 seconds ago, Ann's latest is n at 2000 while Bob, a guest
        // of m alone, goes to 3000. SQLite's REPLACE fires delete triggers only when recursive
        // triggers are on, so the replacement checks that Ann's old row for n goes as well.
        Step const steps[] = {
            { "guests changed", "UPDATE calendar_entries SET attendee_emails = '[\"ann@x.com\"]' WHERE id = 'm'", { { ann, at(1000) } } },
            { "guest added back in capitals", "UPDATE calendar_entries SET attendee_emails = '[\"ann@x.com\",\"BOB@X.COM\"]' WHERE id = 'm'",
                { { ann, at(1000) }, { bob, at(1000) } } },
            { "moved earlier", fmt::format("UPDATE calendar_entries SET start_unix = {} WHERE id = 'm'", now() - 3000),
                { { ann, at(2000) }, { bob, at(3000) } } },
            { "moved to the future", fmt::format("UPDATE calendar_entries SET start_unix = {} WHERE id = 'm'", now() + 60), { { ann, at(2000) } } },
            { "start cleared", "UPDATE calendar_entries SET start_unix = NULL WHERE id = 'n'", Json::object() },
            { "start given again", fmt::format("UPDATE calendar_entries SET start_unix = {} WHERE id = 'n'", now() - 50), { { ann, at(50) } } },
            { "other columns edited", "UPDATE calendar_entries SET title = 'Renamed', notes = 'x' WHERE id = 'n'", { { ann, at(50) } } },
            { "replaced in place", fmt::format("INSERT OR REPLACE INTO calendar_entries (id, user_id, type, title, attendee_emails, start_unix) "
                                               "VALUES ('n', 'local', 'event', 'M', '[\"bob@x.com\"]', {})",
                                       now() - 70),
                { { bob, at(70) } } },
            { "guests made invalid", "UPDATE calendar_entries SET attendee_emails = '[\"bob@x.com\"' WHERE id = 'n'", Json::object() },
            { "entry deleted", "DELETE FROM calendar_entries WHERE id = 'm'", Json::object() },
            { "entry given a new id", "UPDATE calendar_entries SET id = 'n2', attendee_emails = '[\"ann@x.com\"]' WHERE id = 'n'", { { ann, at(70) } } },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.name);
            exec(step.sql);
            EXPECT_EQ(touch(), step.expected);
            EXPECT_EQ(kept(), rebuilt());
        }
        // Moving the clock on lets the future meeting count once it has started.
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, type, title, attendee_emails, start_unix) VALUES ('soon', 'local', 'event', 'M', "
                         "'[\"bob@x.com\"]', {})",
            now() + 60));
        EXPECT_FALSE(touch().contains(bob));
        advance(std::chrono::seconds(61));
        // The start was 60 seconds ahead and the clock moved 61, so it is now one second past. No
        // entry was written in between.
        EXPECT_EQ(touch()[bob], now() - 1);
    }

    TEST_F(ContactTouch, PulledEntriesAndTheirDeletionsReachTheGuestsTable)
    {
        auto ann = contact("Ann", "ann@x.com");
        // Doubled braces are fmt's escape for single ones. The guest list is itself JSON kept as
        // text, so `dump()` quotes and escapes it once more inside the payload.
        auto record = [&](std::int64_t start, char const* guests) {
            return fmt::format(R"({{"collection":"calendar_entries","id":"p1","deleted":false,"updatedAt":{},"payload":{{"id":"p1","user_id":"local",)"
                               R"("workspace_id":"w1","type":"event","title":"Pulled","start_unix":{},"attendee_emails":{}}}}})",
                (now() + 5) * 1000, start, Json(guests).dump());
        };
        pull_one(record(now() - 500, R"(["Ann@X.com"])"));
        EXPECT_EQ(touch(), (Json { { ann, now() - 500 } }));
        // The same id again, so the newer start must take the place of the first.
        pull_one(record(now() - 40, R"(["ann@x.com"])"));
        EXPECT_EQ(touch(), (Json { { ann, now() - 40 } }));
        pull_one(R"({"collection":"calendar_entries","id":"p1","deleted":true,"payload":null})");
        EXPECT_EQ(touch(), Json::object());
        // An empty answer could also come from rows that match no contact, so the table itself is
        // counted.
        EXPECT_EQ(cell("SELECT count(*) FROM contact_touch"), "0");
    }

    TEST_F(ContactTouch, ADatabaseMadeBeforeTheTableIsFilledOnceFromItsEntries)
    {
        auto ann = contact("Ann", "ann@x.com");
        auto bob = contact("Bob", "bob@x.com");
        // A database of an earlier version: the entries are there, the table and its triggers not.
        exec("DROP TABLE contact_touch; DROP TRIGGER trg_contact_touch_ai; DROP TRIGGER trg_contact_touch_au; DROP TRIGGER trg_contact_touch_ad");
        // With the triggers gone these inserts leave no guest rows, so the open below has to read
        // them from the entries.
        entry("old1", R"(["ann@x.com","BOB@x.com"])", now() - 900);
        entry("old2", R"(["ann@x.com"])", now() - 90);
        // Guests that are not JSON must neither stop the fill nor add a row.
        entry("old3", "broken", now() - 9);
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(init_all_tables(app->schema(), guard->connection()));
        }
        EXPECT_EQ(touch(), (Json { { ann, now() - 90 }, { bob, now() - 900 } }));
        EXPECT_EQ(kept(), rebuilt());
        // Opening again leaves the kept rows as they are, and the triggers go on keeping them.
        exec("UPDATE contact_touch SET start_unix = start_unix - 1 WHERE entry_id = 'old2'");
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(contacts::init_contact_touch(guard->connection()));
        }
        // The row was shifted by one second from its entry; a second fill would have brought back
        // `now() - 90`.
        EXPECT_EQ(touch()[ann], now() - 91) << "a second open does not fill again";
        exec("DELETE FROM calendar_entries WHERE id = 'old2'");
        // The shifted row goes with its entry, which leaves Ann the older meeting she shares with
        // Bob.
        EXPECT_EQ(touch(), (Json { { ann, now() - 900 }, { bob, now() - 900 } }));
    }

} // namespace
} // namespace tovelin::testing
