/*
 * Checks how records pulled from the sync service are written into the local database. The lower
 * tests hand single payloads to apply_upsert and read the row back as text, so that column types
 * and nulls show. The later ones send whole pages through apply_page, which decides for each
 * record whether it is applied, kept local, unknown or skipped, and then let retry_skipped work on
 * what was kept in sync_skipped. Throughout, sync_outbox shows whether a write would be sent back
 * to the service, and ApplyingScope is what keeps direct writes out of it.
 */
#include "sync/cloud_apply.h"
#include "sync/cloud_fixture.h"
#include "sync/cloud_tables.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    // The contacts of these pages belong to workspace "w1", which is here (a contact of a
    // workspace not here waits instead: cloud_pull_test).
    class CloudApply : public CloudDbFixture {
    protected:
        void SetUp() override
        {
            // The base set-up comes first because exec needs its database. The outbox is emptied
            // after the insert so that each test counts from zero.
            CloudDbFixture::SetUp();
            exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'One'); DELETE FROM sync_outbox");
        }
    };

    // A payload is matched against the table's own columns. One that has nothing to write is a
    // success without effect, not an error, so it does not count as a bad record.
    TEST_F(CloudApply, OnlyRealColumnsAreWrittenAndNothingIsQueued)
    {
        // The scope lasts to the end of the test and covers the plain exec calls too; the empty
        // outbox checked at the end depends on it.
        sync::ApplyingScope quiet(db);
        for (auto const* payload : { "null", R"(["id","t1"])", R"("t1")", R"({"Title":"x","nope":1})" }) {
            // None of these payloads has a member that is a column of tags: three are not even
            // objects. Each must succeed and leave the table empty.
            EXPECT_TRUE(sync::apply_upsert(db, "tags", "id", Json::parse(payload))) << payload;
            EXPECT_EQ(count("SELECT count(*) FROM tags"), 0) << payload;
        }
        // Key-only on a table with defaults elsewhere: inserted with defaults, then left alone.
        ASSERT_TRUE(sync::apply_upsert(db, "billing_settings", "workspace_id", Json::parse(R"({"workspace_id":"w1"})")));
        EXPECT_EQ(text("SELECT billing_mode || ',' || currency FROM billing_settings WHERE workspace_id = 'w1'"), "start,GBP");
        // The currency is moved off its default so that a second key-only record that reset the
        // row would be seen: GBP would come back in place of EUR.
        exec("UPDATE billing_settings SET currency = 'EUR'");
        ASSERT_TRUE(sync::apply_upsert(db, "billing_settings", "workspace_id", Json::parse(R"({"workspace_id":"w1"})")));
        EXPECT_EQ(text("SELECT currency FROM billing_settings WHERE workspace_id = 'w1'"), "EUR");

        // Names that are not columns never reach the statement, however they are spelt.
        auto hostile = Json::parse(
            R"({"id":"t9","user_id":"local","name":{"b":1,"a":[true]},"name\" = 'x'; DROP TABLE tags; --":"1","colour":"#abc"})");
        ASSERT_TRUE(sync::apply_upsert(db, "tags", "id", hostile));
        // An object meant for a text column is stored as JSON text with its keys sorted, so "b"
        // before "a" in the payload becomes "a" before "b" here. The member whose name holds SQL
        // is dropped, and the table is still there to be read.
        EXPECT_EQ(text("SELECT name || '|' || colour FROM tags WHERE id = 't9'"), R"({"a":[true],"b":1}|#abc)");
        // An existing row keeps the columns the payload leaves out.
        ASSERT_TRUE(sync::apply_upsert(db, "tags", "id", Json::parse(R"({"id":"t9","user_id":"local","name":"Renamed"})")));
        EXPECT_EQ(text("SELECT name || '|' || colour FROM tags WHERE id = 't9'"), "Renamed|#abc");
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
    }

    // The declared type of the column decides the conversion, not the JSON kind alone: the text
    // "1700000000" becomes an integer in created_at, while "12" stays text in notes.
    TEST_F(CloudApply, ValuesBindByTheirJsonKindConvertedOnlyWithoutLoss)
    {
        sync::ApplyingScope quiet(db);
        ASSERT_TRUE(sync::apply_upsert(db, "contacts", "id",
            Json::parse(R"({"id":"c1","workspace_id":"w1","name":"N","dnd":true,"created_at":"1700000000","notes":"12","phone":null,
                            "updated_at":3.0,"archived_at":-3,"links":{"b":1,"a":[2]},"company":18446744073709551615})")));
        // typeof() is joined to the values because plain text would hide the difference between 1
        // and '1'. Here true became 1, 3.0 became the integer 3, and 18446744073709551615, too
        // large for SQLite's signed 64-bit integer, fits company as its digits in text.
        EXPECT_EQ(text("SELECT typeof(dnd) || dnd || ',' || typeof(created_at) || created_at || ',' || typeof(notes) || ',' || typeof(phone)"
                       " || ',' || typeof(updated_at) || updated_at || ',' || archived_at || ',' || links || ',' || company FROM contacts"),
            R"(integer1,integer1700000000,text,null,integer3,-3,{"a":[2],"b":1},18446744073709551615)");
        // The project row must exist first, since the next payload carries only the key and two
        // amounts. Into real columns the text "12.5" goes as 12.5 and the integer 7 as 7.0.
        exec("INSERT INTO calendar_projects (id, user_id, name) VALUES ('p1', 'local', 'P')");
        ASSERT_TRUE(sync::apply_upsert(db, "calendar_projects", "id", Json::parse(R"({"id":"p1","fee_amount":"12.5","budget_amount":7})")));
        EXPECT_EQ(text("SELECT typeof(fee_amount) || fee_amount || ',' || typeof(budget_amount) || budget_amount FROM calendar_projects"),
            "real12.5,real7.0");

        // A value its column cannot hold without loss refuses the whole record; the row stays as it was.
        auto const before = text("SELECT quote(dnd) || quote(created_at) || quote(updated_at) || quote(archived_at) FROM contacts");
        // Each payload has one value that would change on the way in: 1.5 would lose its fraction,
        // 1e300 and 18446744073709551615 exceed a signed 64-bit integer, and "012" and "12 " would
        // not read back as the same text. The record with "Renamed" also carries a good name,
        // which must not be written when its dnd is refused.
        char const* const refused[] = {
            R"({"id":"c1","dnd":"high"})",
            R"({"id":"c1","updated_at":18446744073709551615})",
            R"({"id":"c1","created_at":1.5})",
            R"({"id":"c1","created_at":1e300})",
            R"({"id":"c1","created_at":"012"})",
            R"({"id":"c1","created_at":"12 "})",
            R"({"id":"c1","archived_at":[1]})",
            R"({"id":"c1","archived_at":{"a":1}})",
            R"({"id":"c1","name":"Renamed","dnd":"yes"})",
            R"({"id":"p1","fee_amount":"lots"})",
            R"({"id":"p1","fee_amount":[1.5]})",
        };
        for (auto const* payload : refused) {
            // The table is chosen by looking for "p1" in the payload, so a case added for
            // calendar_projects must use that id and a contacts case must not contain it.
            auto table = std::string_view(payload).find("p1") != std::string_view::npos ? "calendar_projects" : "contacts";
            auto written = sync::apply_upsert(db, table, "id", Json::parse(payload));
            ASSERT_FALSE(written) << payload;
            EXPECT_NE(written.error().find("cannot hold"), std::string::npos) << written.error();
        }
        EXPECT_EQ(text("SELECT quote(dnd) || quote(created_at) || quote(updated_at) || quote(archived_at) FROM contacts"), before);
        // The name is still "N", which shows that the good field beside a refused one was not
        // written either.
        EXPECT_EQ(text("SELECT name FROM contacts"), "N");
        EXPECT_EQ(text("SELECT fee_amount FROM calendar_projects"), "12.5");
    }

    // A partial payload mends the fields it carries on an existing row; a new row missing what the
    // table needs is refused with the columns named, and nothing is written.
    TEST_F(CloudApply, APartialRecordUpdatesAnExistingRowAndIsRefusedForANewOne)
    {
        sync::ApplyingScope quiet(db);
        exec("INSERT INTO contacts (id, workspace_id, name, notes, created_at) VALUES ('c1', 'w1', 'Ann', 'old', 5)");
        ASSERT_TRUE(sync::apply_upsert(db, "contacts", "id", Json::parse(R"({"id":"c1","notes":"mended"})")));
        // Only notes has changed; the name, workspace and creation time that the payload left out
        // are as they were.
        EXPECT_EQ(text("SELECT name || ',' || workspace_id || ',' || notes || ',' || created_at FROM contacts"), "Ann,w1,mended,5");
        ASSERT_TRUE(sync::apply_upsert(db, "contacts", "id", Json::parse(R"({"id":"c1"})")));

        struct Case {
            char const* payload;
            char const* error;
        };
        // The first two cases lack required columns, and the error names just those missing. In
        // the third, name is present but null, so it gets past that check and SQLite's own NOT
        // NULL constraint refuses it. A missing id and a null id are treated alike.
        Case const cases[] = {
            { R"({"id":"c2","notes":"x"})", "a new row needs `name`, `workspace_id`" },
            { R"({"id":"c2","name":"Bo"})", "a new row needs `workspace_id`" },
            { R"({"id":"c2","name":null,"workspace_id":"w1"})", "NOT NULL" },
            { R"({"name":"Bo","workspace_id":"w1"})", "the payload has no `id`" },
            { R"({"id":null,"name":"Bo","workspace_id":"w1"})", "the payload has no `id`" },
        };
        for (auto const& c : cases) {
            auto written = sync::apply_upsert(db, "contacts", "id", Json::parse(c.payload));
            ASSERT_FALSE(written) << c.payload;
            EXPECT_NE(written.error().find(c.error), std::string::npos) << written.error();
        }
        // Only c1 is left: none of the refused records for c2 left a partial row.
        EXPECT_EQ(count("SELECT count(*) FROM contacts"), 1);
    }

    // Bookmarks and pinned links are opened as pages: what the service sends there must be a web
    // address, cleaned the way every other way in cleans it.
    TEST_F(CloudApply, PulledBookmarkAndPinnedLinkAddressesAreWebAddressesOnly)
    {
        sync::ApplyingScope quiet(db);
        struct Case {
            char const* table;
            char const* url;
            char const* stored; // nullptr: the record is refused
        };
        Case const cases[] = {
            { "bookmarks", "https://example.test/a", "https://example.test/a" },
            { "bookmarks", " HTTP://example.test/\n", "http://example.test/" },
            { "bookmarks", "javascript:alert(document.cookie)", nullptr },
            { "bookmarks", "file:///etc/passwd", nullptr },
            { "bookmarks", "https://example.test/\x01x", nullptr },
            { "stickies", "https://mail.example.test/", "https://mail.example.test/" },
            { "stickies", "javascript:alert(1)", nullptr },
            { "stickies", "data:text/html,hi", nullptr },
        };
        int n = 0;
        for (auto const& c : cases) {
            // Ids run from r1 to r8 in the order of the cases, so r1 is the first bookmark, the
            // row the update after the loop aims at. A case put in front of it would change what
            // r1 holds.
            auto id = "r" + std::to_string(++n);
            auto payload = std::string(c.table) == "bookmarks"
                ? Json { { "id", id }, { "user_id", "local" }, { "workspace_id", "w1" }, { "url", c.url }, { "title", "T" }, { "created_at", 1 } }
                : Json { { "id", id }, { "workspace_id", "w1" }, { "name", "N" }, { "url", c.url } };
            auto written = sync::apply_upsert(db, c.table, "id", payload);
            EXPECT_EQ(written.has_value(), c.stored != nullptr) << c.url;
            EXPECT_EQ(text(std::string("SELECT url FROM ") + c.table + " WHERE id = '" + id + "'"), c.stored ? c.stored : "<none>") << c.url;
        }
        // An existing bookmark is not turned into a script address either.
        ASSERT_FALSE(sync::apply_upsert(db, "bookmarks", "id", Json { { "id", "r1" }, { "url", "javascript:void(0)" } }));
        EXPECT_EQ(text("SELECT url FROM bookmarks WHERE id = 'r1'"), "https://example.test/a");
    }

    // The sync_state sent by the service is not simply copied. An entry with an external_id
    // arrives as "synced", unless its origin is local and it has no attendees; without an
    // external_id the sent state stands.
    TEST_F(CloudApply, ImportedEntriesArriveSyncedAndProviderColumnsStayLocal)
    {
        sync::ApplyingScope quiet(db);
        struct Case {
            char const* extra;
            char const* state;
        };
        // The second and third cases differ only in attendees: an empty list keeps "dirty", one
        // address turns it to "synced". The last case shows that an empty external_id still counts
        // as one, unlike null, and that an origin of 7 is not taken as local.
        Case const cases[] = {
            { R"("external_id":"g1","sync_state":"dirty")", "synced" },
            { R"("external_id":"g1","external_origin":"local","attendee_emails":"[]","sync_state":"dirty")", "dirty" },
            { R"("external_id":"g1","external_origin":"local","attendee_emails":"[\"a@b.test\"]","sync_state":"dirty")", "synced" },
            { R"("external_id":null,"sync_state":"dirty")", "dirty" },
            { R"("external_id":"","external_origin":7,"sync_state":"local_only")", "synced" },
        };
        int n = 0;
        for (auto const& c : cases) {
            // Every case has its own entry and workspace, from e1 in w1 to e5 in w5, so the
            // repeated external_id "g1" does not occur twice in one workspace.
            auto id = "e" + std::to_string(++n);
            auto payload = Json::parse(R"({"id":")" + id + R"(","user_id":"local","workspace_id":"w)" + std::to_string(n)
                + R"(","type":"event","title":"T","prov_title":"P",)" + c.extra + "}");
            ASSERT_TRUE(sync::apply_upsert(db, "calendar_entries", "id", payload)) << c.extra;
            // Each payload sends prov_title as "P", and the column must still be NULL. quote()
            // writes that as the word NULL; joining a bare null would make the whole text null.
            EXPECT_EQ(text("SELECT sync_state || ',' || quote(prov_title) FROM calendar_entries WHERE id = '" + id + "'"),
                std::string(c.state) + ",NULL")
                << c.extra;
        }
    }

    // Two bands are twins when they have different ids but the same workspace, person, category
    // and start date. Only one may stay, and the local one wins only when its updated_at is
    // strictly greater.
    TEST_F(CloudApply, ARateBandMeetingItsCellTwinKeepsTheNewerOne)
    {
        sync::ApplyingScope quiet(db);
        // Passing nullptr as the time leaves updated_at out of the payload altogether, which is
        // not the same as sending null.
        auto band = [](char const* id, char const* time) {
            return Json::parse(std::string(R"({"id":")") + id
                + R"(","user_id":"local","workspace_id":"w1","person_id":"local","category_id":"","effective_from":"2024-01-01","bill_rate":90)"
                + (time ? std::string(R"(,"updated_at":)") + time : std::string()) + "}");
        };
        struct Case {
            char const* local_time;
            char const* pulled_time;
            char const* survivor;
        };
        // At 200 against 100 the local band stays, and at 100 against 100 the pulled one replaces
        // it. A pulled band without a time counts as 0, so it beats a local 0 by the tie but loses
        // to a local 1.
        Case const cases[]
            = { { "200", "100", "local" }, { "100", "100", "pulled" }, { "0", nullptr, "pulled" }, { "1", nullptr, "local" } };
        for (auto const& c : cases) {
            exec("DELETE FROM billing_rates");
            exec(std::string(
                     "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, bill_rate, updated_at) "
                     "VALUES ('local', 'local', 'w1', 'local', '', '2024-01-01', 80, ")
                + c.local_time + ")");
            // The call succeeds also when the local band is kept and the pulled one is not
            // written; losing to a newer twin is not an error.
            ASSERT_TRUE(sync::apply_upsert(db, "billing_rates", "id", band("pulled", c.pulled_time)));
            EXPECT_EQ(text("SELECT group_concat(id) FROM billing_rates"), c.survivor) << c.local_time;
        }
        EXPECT_TRUE(logged("sync: billing_rates cell twin kept - the local band local is newer"));
        EXPECT_TRUE(logged("sync: billing_rates cell twin local replaced by the pulled band"));
        // No twin without a person: plain comparison with NULL finds nothing, and the index refuses it.
        exec("DELETE FROM billing_rates");
        auto no_person = Json::parse(R"({"id":"p2","user_id":"local","workspace_id":"w1","person_id":null})");
        EXPECT_FALSE(sync::apply_upsert(db, "billing_rates", "id", no_person));
    }

    // The time of the queued edit is compared with the pulled time in milliseconds, and a tie goes
    // to the local edit. When either side has no usable time, or nothing is queued, the pulled
    // copy is taken.
    TEST_F(CloudApply, AnUnpushedLocalEditAtLeastAsNewWins)
    {
        exec("INSERT INTO sync_outbox (collection, id, updated_at, deleted) VALUES ('contacts', 'c1', '2024-05-01 10:00:00', 0)");
        // 2024-05-01 10:00:00 in UTC is 1714557600000 milliseconds, so this is the exact tie; one
        // millisecond more on the next line and the pulled copy wins.
        EXPECT_TRUE(sync::local_edit_is_newer(db, "contacts", "c1", 1714557600000));
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", 1714557600001));
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", std::nullopt));
        // Nothing is queued for c2, so even a pulled time of 1 is not older than a local edit.
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c2", 1));
        exec("UPDATE sync_outbox SET updated_at = 'not a time'");
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", 1));
    }

    // Four records take four ways through one page: a new contact, a deletion, a contact with a
    // newer local edit and a collection that is not known here. A second page then mixes records
    // that can be written with some that cannot.
    TEST_F(CloudApply, APageIsAppliedQuietlyAndABadRecordIsSkippedAlone)
    {
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('gone', 'w1', 'Old'), ('mine', 'w1', 'Mine')");
        // These inserts run outside an ApplyingScope and are therefore queued. The entry for
        // "gone" is removed so that no local edit stands against its deletion, while "mine" gets a
        // time far later than the pulled 1000 milliseconds.
        exec("DELETE FROM sync_outbox WHERE id = 'gone'");
        exec("UPDATE sync_outbox SET updated_at = '2030-01-01 00:00:00' WHERE id = 'mine'");
        auto page = sync::read_pull_reply(R"({"changes":[
        {"collection":"contacts","id":"c1","deleted":false,"payload":{"id":"c1","workspace_id":"w1","name":"New"},"updatedAt":1},
        {"collection":"contacts","id":"gone","deleted":true,"payload":null},
        {"collection":"contacts","id":"mine","deleted":false,"payload":{"id":"mine","workspace_id":"w1","name":"Theirs"},"updatedAt":1000},
        {"collection":"time_segments","id":"s","deleted":false,"payload":{}}],"cursor":4,"hasMore":false})");
        ASSERT_TRUE(page) << page.error();
        auto outcome = sync::apply_page(db, *page);
        ASSERT_TRUE(outcome) << outcome.error();
        // The two applied are the new contact and the deletion. The unknown collection has a count
        // of its own and is not among the skipped.
        EXPECT_EQ(outcome->applied, 2);
        EXPECT_EQ(outcome->kept_local, 1);
        EXPECT_EQ(outcome->unknown, 1);
        EXPECT_EQ(outcome->skipped, 0);
        EXPECT_EQ(text("SELECT group_concat(id || ':' || name) FROM (SELECT * FROM contacts ORDER BY id)"), "c1:New,mine:Mine");
        // Only the earlier local edit is still queued; neither the insert of c1 nor the deletion
        // of "gone" was added.
        EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "mine");
        EXPECT_TRUE(logged("sync: kept local contacts:mine - an unsynced edit here is newer than the pulled copy"));
        // The flag must be back at 0 after the page, or later edits made here would not be queued
        // for the service.
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");

        // A record that cannot be written (no name for a new contact; a rate band without its owner,
        // which fails only after its older cell twin was deleted) is logged, leaves nothing of
        // itself, and waits for a later try; the records around it are applied.
        exec("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, bill_rate, updated_at) "
             "VALUES ('twin', 'local', 'w1', 'local', '', '2024-01-01', 80, 0);"
             "DELETE FROM sync_outbox WHERE id = 'twin'");
        auto bad = sync::read_pull_reply(R"({"changes":[
        {"collection":"contacts","id":"c2","deleted":false,"payload":{"id":"c2","workspace_id":"w1","name":"Fine"}},
        {"collection":"contacts","id":"c3","deleted":false,"payload":{"id":"c3","workspace_id":"w1"},"updatedAt":77},
        {"collection":"billing_rates","id":"band","deleted":false,"payload":{"id":"band","workspace_id":"w1",
            "person_id":"local","category_id":"","effective_from":"2024-01-01","bill_rate":90,"updated_at":5},"updatedAt":5},
        {"collection":"contacts","id":"c4","deleted":false,"payload":{"id":"c4","workspace_id":"w1","name":"Also fine"}}],
        "cursor":6,"hasMore":false})");
        ASSERT_TRUE(bad) << bad.error();
        auto skipped = sync::apply_page(db, *bad);
        ASSERT_TRUE(skipped) << skipped.error();
        EXPECT_EQ(skipped->applied, 2);
        EXPECT_EQ(skipped->skipped, 2);
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM contacts WHERE id IN ('c2', 'c3', 'c4') ORDER BY id)"), "c2,c4");
        // The twin's updated_at of 0 is older than the band's 5, so it was deleted before the
        // insert failed. Finding it here shows that the deletion was undone together with the
        // failed record.
        EXPECT_EQ(text("SELECT group_concat(id) FROM billing_rates"), "twin");
        EXPECT_TRUE(logged("sync: skipped contacts:c3 — a new row needs `name`"));
        // The kept copy holds all a later try needs: collection, id, deletion mark, whole payload
        // and the time from the page, 77 and 5 here. Ordering by rowid gives the order of arrival.
        EXPECT_EQ(text("SELECT group_concat(collection || ':' || id || ':' || deleted || ':' || payload || ':' || quote(updated_at), ' ') "
                       "FROM (SELECT * FROM sync_skipped ORDER BY rowid)"),
            R"(contacts:c3:0:{"id":"c3","workspace_id":"w1"}:77 billing_rates:band:0:{"bill_rate":90,"category_id":"","effective_from":"2024-01-01","id":"band","person_id":"local","updated_at":5,"workspace_id":"w1"}:5)");
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE id IN ('c2', 'c4', 'twin')"), 0);
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
        EXPECT_TRUE(db.exec("BEGIN; COMMIT;")); // no transaction was left open
    }

    // Most pulled records are this device's own pushes coming back: a record that says what the
    // row holds writes nothing (no trigger of the table runs), yet counts as applied; a record that
    // differs in any one field, a null included, is written whole.
    TEST_F(CloudApply, ARecordThatSaysWhatTheRowHoldsWritesNothingAndStillCounts)
    {
        // The temporary trigger notes every UPDATE on contacts, even one that sets the same
        // values, so an unneeded write shows although the row looks unchanged.
        exec("CREATE TEMP TABLE rewrites (id TEXT); CREATE TEMP TRIGGER count_rewrites AFTER UPDATE ON contacts "
             "BEGIN INSERT INTO rewrites VALUES (new.id); END");
        auto held = Json::parse(R"({"id":"c1","workspace_id":"w1","name":"Ann","notes":null,"phone":"+44 1","dnd":true,"created_at":5})");
        {
            // The scope covers only the first insert and ends with its block. apply_page later
            // runs without a scope from the test, so the empty outbox at the end shows that it
            // keeps itself quiet.
            sync::ApplyingScope quiet(db);
            ASSERT_TRUE(sync::apply_upsert(db, "contacts", "id", held));
        }
        struct Case {
            char const* change; // a member of the payload changed, or none: the echo
            char const* rewritten;
            char const* stored;
        };
        Case const cases[] = {
            { nullptr, "", "Ann|NULL|'+44 1'|1" },
            { R"({"name":"Ann B"})", "c1", "Ann B|NULL|'+44 1'|1" },
            { R"({"notes":"met"})", "c1", "Ann|'met'|'+44 1'|1" },
            { R"({"phone":null})", "c1", "Ann|NULL|NULL|1" },
            { R"({"dnd":false})", "c1", "Ann|NULL|'+44 1'|0" },
        };
        for (auto const& c : cases) {
            {
                sync::ApplyingScope quiet(db);
                // Setting the row back fires the trigger as well, so the notes are deleted after
                // the update and not before it.
                exec("UPDATE contacts SET name = 'Ann', notes = NULL, phone = '+44 1', dnd = 1; DELETE FROM rewrites");
            }
            auto payload = held;
            // update() replaces only the members named in the change; the rest of the payload
            // still says what the row holds. Each case thus differs from the row in exactly one
            // field.
            if (c.change)
                payload.update(Json::parse(c.change));
            sync::PullResp page;
            page.changes.push_back({ "contacts", "c1", false, payload, std::nullopt, std::nullopt, std::nullopt });
            auto outcome = sync::apply_page(db, page);
            ASSERT_TRUE(outcome) << outcome.error();
            // The unchanged record counts as applied too, so the count alone cannot tell whether
            // anything was written; the next check does.
            EXPECT_EQ(outcome->applied, 1) << (c.change ? c.change : "echo");
            // group_concat over no rows is NULL, which coalesce turns into an empty text. "c1"
            // standing once means that a changed record was written by a single update.
            EXPECT_EQ(text("SELECT coalesce(group_concat(id), '') FROM rewrites"), c.rewritten) << (c.change ? c.change : "echo");
            EXPECT_EQ(text("SELECT name || '|' || quote(notes) || '|' || quote(phone) || '|' || dnd FROM contacts"), c.stored)
                << (c.change ? c.change : "echo");
        }
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
    }

    // Kept records are tried again until they apply, a newer copy or a local edit replaces them, or
    // their tries run out.
    TEST_F(CloudApply, SkippedRecordsAreTriedAgainABoundedNumberOfTimes)
    {
        auto page_of = [](std::string const& records) {
            auto page = sync::read_pull_reply(R"({"changes":[)" + records + R"(],"cursor":1,"hasMore":false})");
            EXPECT_TRUE(page) << page.error();
            return *page;
        };
        // The record has an id and notes but neither name nor workspace, so it is refused while
        // its contact is missing and can be applied once the row exists.
        auto partial = [](char const* id) {
            return std::string(R"({"collection":"contacts","id":")") + id + R"(","deleted":false,"payload":{"id":")" + id + R"(","notes":"n"}})";
        };
        ASSERT_TRUE(sync::apply_page(db, page_of(partial("a") + "," + partial("b") + "," + partial("c") + "," + partial("d"))));
        ASSERT_EQ(count("SELECT count(*) FROM sync_skipped"), 4);

        // a: its row appears here, so the partial record now mends it.
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('a', 'w1', 'Ann'); DELETE FROM sync_outbox WHERE id = 'a'");
        // b: a newer, complete copy arrives in a later page.
        ASSERT_TRUE(sync::apply_page(
            db, page_of(R"({"collection":"contacts","id":"b","deleted":false,"payload":{"id":"b","workspace_id":"w1","name":"Bo"}})")));
        // c: edited here since, so the local copy goes to the service instead.
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('c', 'w1', 'Cy')");
        // The record came without a time, and without one no local edit counts as newer. Giving it
        // the time 1 lets the edit queued by the insert above win.
        exec("UPDATE sync_skipped SET updated_at = 1 WHERE id = 'c'");
        auto first = sync::retry_skipped(db);
        ASSERT_TRUE(first) << first.error();
        // Of the four, only a is applied and only d still waits. The full copy had already taken b
        // off the list, and c was dropped in favour of the local edit, so neither is in these two
        // counts.
        EXPECT_EQ(first->applied, 1);
        EXPECT_EQ(first->waiting, 1);
        EXPECT_EQ(text("SELECT notes FROM contacts WHERE id = 'a'"), "n");
        EXPECT_EQ(text("SELECT quote(notes) FROM contacts WHERE id = 'c'"), "NULL");
        EXPECT_TRUE(logged("sync: applied contacts:a on a later try"));
        // The failure inside apply_page is not counted as a try: after one retry, attempts stands
        // at 1.
        EXPECT_EQ(text("SELECT id || ':' || attempts FROM sync_skipped"), "d:1");

        // d never applies: it is tried MAX_RETRIES times in all, then dropped with a line.
        for (std::size_t round = 2; round < sync::MAX_RETRIES; ++round)
            EXPECT_EQ(sync::retry_skipped(db)->waiting, 1) << round;
        // The limit is 10, as the line logged below says. The first retry and rounds 2 to 9 make
        // nine tries, so nothing is given up yet; the next call is the tenth.
        EXPECT_FALSE(logged("sync: gave up on contacts:d"));
        auto last = sync::retry_skipped(db);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->given_up, 1);
        EXPECT_TRUE(logged("sync: gave up on contacts:d after 10 tries — a new row needs `name`, `workspace_id`"));
        EXPECT_EQ(count("SELECT count(*) FROM sync_skipped"), 0);
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE id = 'a'"), 0); // applied quietly
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
    }

    // The bound limits new entries only. A record that already waits may still be replaced by a
    // newer copy when the list is full, because that adds no row.
    TEST_F(CloudApply, NoMoreSkippedRecordsAreKeptThanTheBound)
    {
        // The recursive query fills the list to exactly the bound, with ids from old1 upwards, so
        // the very next new record is one too many.
        exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(sync::MAX_SKIPPED_KEPT)
            + ") INSERT INTO sync_skipped (collection, id, deleted, payload) SELECT 'contacts', 'old' || i, 0, '{}' FROM n");
        auto page = sync::read_pull_reply(
            R"({"changes":[{"collection":"contacts","id":"new","deleted":false,"payload":{"id":"new"}},
            {"collection":"contacts","id":"old1","deleted":false,"payload":{"id":"old1","notes":"newer"}}],"cursor":1,"hasMore":false})");
        ASSERT_TRUE(page);
        auto outcome = sync::apply_page(db, *page);
        ASSERT_TRUE(outcome) << outcome.error();
        // Both records count as skipped, although only the copy of old1 is stored; the count tells
        // what failed to apply, not what was kept.
        EXPECT_EQ(outcome->skipped, 2);
        EXPECT_EQ(count("SELECT count(*) FROM sync_skipped"), static_cast<std::int64_t>(sync::MAX_SKIPPED_KEPT));
        EXPECT_TRUE(logged("sync: contacts:new not kept for a retry - 500 skipped records wait already"));
        EXPECT_EQ(text("SELECT payload FROM sync_skipped WHERE id = 'old1'"), R"({"id":"old1","notes":"newer"})");
    }

} // namespace
} // namespace tovelin::testing
