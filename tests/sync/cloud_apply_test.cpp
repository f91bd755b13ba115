#include "sync/cloud_apply.h"
#include "sync/cloud_fixture.h"
#include "sync/cloud_tables.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using CloudApply = CloudDbFixture;

    TEST_F(CloudApply, OnlyRealColumnsAreWrittenAndNothingIsQueued)
    {
        sync::ApplyingScope quiet(db);
        for (auto const* payload : { "null", R"(["id","t1"])", R"("t1")", R"({"Title":"x","nope":1})" }) {
            EXPECT_TRUE(sync::apply_upsert(db, "tags", "id", Json::parse(payload))) << payload;
            EXPECT_EQ(count("SELECT count(*) FROM tags"), 0) << payload;
        }
        // Key-only on a table with defaults elsewhere: inserted with defaults, then left alone.
        ASSERT_TRUE(sync::apply_upsert(db, "billing_settings", "workspace_id", Json::parse(R"({"workspace_id":"w1"})")));
        EXPECT_EQ(text("SELECT billing_mode || ',' || currency FROM billing_settings WHERE workspace_id = 'w1'"), "start,GBP");
        exec("UPDATE billing_settings SET currency = 'EUR'");
        ASSERT_TRUE(sync::apply_upsert(db, "billing_settings", "workspace_id", Json::parse(R"({"workspace_id":"w1"})")));
        EXPECT_EQ(text("SELECT currency FROM billing_settings WHERE workspace_id = 'w1'"), "EUR");

        // Names that are not columns never reach the statement, however they are spelt.
        auto hostile = Json::parse(
            R"({"id":"t9","user_id":"local","name":"N","name\" = 'x'; DROP TABLE tags; --":"1","colour":{"b":1,"a":[true]}})");
        ASSERT_TRUE(sync::apply_upsert(db, "tags", "id", hostile));
        EXPECT_EQ(text("SELECT name || '|' || colour FROM tags WHERE id = 't9'"), R"(N|{"a":[true],"b":1})");
        // An existing row keeps the columns the payload leaves out.
        ASSERT_TRUE(sync::apply_upsert(db, "tags", "id", Json::parse(R"({"id":"t9","user_id":"local","name":"Renamed"})")));
        EXPECT_EQ(text("SELECT name || '|' || colour FROM tags WHERE id = 't9'"), R"(Renamed|{"a":[true],"b":1})");
        EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 0);
    }

    TEST_F(CloudApply, ValuesBindByTheirJsonKind)
    {
        sync::ApplyingScope quiet(db);
        ASSERT_TRUE(sync::apply_upsert(
            db, "contacts", "id", Json::parse(R"({"id":"c1","workspace_id":"w1","name":"N","dnd":true,"created_at":1.5,"notes":"12",
                                                   "phone":null,"updated_at":18446744073709551615,"archived_at":-3})")));
        EXPECT_EQ(text("SELECT typeof(dnd) || dnd || ',' || typeof(created_at) || ',' || typeof(notes) || ',' || typeof(phone) || ',' || "
                       "typeof(updated_at) || ',' || archived_at FROM contacts"),
            "integer1,real,text,null,real,-3");
    }

    TEST_F(CloudApply, ImportedEntriesArriveSyncedAndProviderColumnsStayLocal)
    {
        sync::ApplyingScope quiet(db);
        struct Case {
            char const* extra;
            char const* state;
        };
        Case const cases[] = {
            { R"("external_id":"g1","sync_state":"dirty")", "synced" },
            { R"("external_id":"g1","external_origin":"local","attendee_emails":"[]","sync_state":"dirty")", "dirty" },
            { R"("external_id":"g1","external_origin":"local","attendee_emails":"[\"a@b.test\"]","sync_state":"dirty")", "synced" },
            { R"("external_id":null,"sync_state":"dirty")", "dirty" },
            { R"("external_id":"","external_origin":7,"sync_state":"local_only")", "synced" },
        };
        int n = 0;
        for (auto const& c : cases) {
            auto id = "e" + std::to_string(++n);
            auto payload = Json::parse(R"({"id":")" + id + R"(","user_id":"local","workspace_id":"w)" + std::to_string(n)
                + R"(","type":"event","title":"T","prov_title":"P",)" + c.extra + "}");
            ASSERT_TRUE(sync::apply_upsert(db, "calendar_entries", "id", payload)) << c.extra;
            EXPECT_EQ(text("SELECT sync_state || ',' || quote(prov_title) FROM calendar_entries WHERE id = '" + id + "'"),
                std::string(c.state) + ",NULL")
                << c.extra;
        }
    }

    TEST_F(CloudApply, ARateBandMeetingItsCellTwinKeepsTheNewerOne)
    {
        sync::ApplyingScope quiet(db);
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
        Case const cases[]
            = { { "200", "100", "local" }, { "100", "100", "pulled" }, { "0", nullptr, "pulled" }, { "1", nullptr, "local" } };
        for (auto const& c : cases) {
            exec("DELETE FROM billing_rates");
            exec(std::string(
                     "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, bill_rate, updated_at) "
                     "VALUES ('local', 'local', 'w1', 'local', '', '2024-01-01', 80, ")
                + c.local_time + ")");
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

    TEST_F(CloudApply, AnUnpushedLocalEditAtLeastAsNewWins)
    {
        exec("INSERT INTO sync_outbox (collection, id, updated_at, deleted) VALUES ('contacts', 'c1', '2024-05-01 10:00:00', 0)");
        EXPECT_TRUE(sync::local_edit_is_newer(db, "contacts", "c1", 1714557600000));
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", 1714557600001));
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", std::nullopt));
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c2", 1));
        exec("UPDATE sync_outbox SET updated_at = 'not a time'");
        EXPECT_FALSE(sync::local_edit_is_newer(db, "contacts", "c1", 1));
    }

    TEST_F(CloudApply, APageIsAppliedWholeQuietlyOrNotAtAll)
    {
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('gone', 'w1', 'Old'), ('mine', 'w1', 'Mine')");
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
        EXPECT_EQ(outcome->applied, 2);
        EXPECT_EQ(outcome->kept_local, 1);
        EXPECT_EQ(outcome->unknown, 1);
        EXPECT_EQ(text("SELECT group_concat(id || ':' || name) FROM (SELECT * FROM contacts ORDER BY id)"), "c1:New,mine:Mine");
        EXPECT_EQ(text("SELECT group_concat(id) FROM sync_outbox"), "mine");
        EXPECT_TRUE(logged("sync: kept local contacts:mine - an unsynced edit here is newer than the pulled copy"));
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");

        // A record that cannot be written (no name for a new contact) fails the page: the good record
        // before it is not kept either, so the caller can fetch the page again.
        auto bad = sync::read_pull_reply(R"({"changes":[
        {"collection":"contacts","id":"c2","deleted":false,"payload":{"id":"c2","workspace_id":"w1","name":"Fine"}},
        {"collection":"contacts","id":"c3","deleted":false,"payload":{"id":"c3","workspace_id":"w1"}}],"cursor":6,"hasMore":false})");
        ASSERT_TRUE(bad);
        auto refused = sync::apply_page(db, *bad);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("contacts:c3 could not be applied"), std::string::npos) << refused.error();
        EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE id IN ('c2', 'c3')"), 0);
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
        EXPECT_TRUE(db.exec("BEGIN; COMMIT;")); // no transaction was left open
    }

} // namespace
} // namespace tovelin::testing
