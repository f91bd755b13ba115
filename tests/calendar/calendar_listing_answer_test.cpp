#include "calendar_fixture.h"
#include "support/build_paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>

// The range listing's answer text, byte for byte, for a calendar that uses every field of a record:
// one-off entries of every kind, series in three zones across their clock changes, overrides of
// every field, a legacy override key, tags, mirror copies left out, sub-workspaces and each filter.
// The expected texts were written by the listing that made one whole record per row; a faster
// listing must answer exactly what it did.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class CalendarListingAnswer : public CalendarFixture {
    protected:
        void fill()
        {
            exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('w3', 'Acme child', 'w1')");
            exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('w4', 'Gone', 1)");
            exec("INSERT INTO app_settings (key, value) VALUES ('extcal.w1.hide_mirrors', '1')");
            auto day = utc(2027, 3, 22);
            // One-off entries: every column set, texts that need escaping (and one that is not
            // valid UTF-8), a planned task, a due task, an entry of a sub-workspace, of an
            // archived workspace, and a personal one.
            exec(fmt::format(
                "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, category_id, project_id, status_id, "
                "assignee_user_id, start_unix, end_unix, all_day, away, buffer_before_minutes, buffer_after_minutes, colour, "
                "estimate_minutes, planned_date, priority, first_planned_date, defer_count, is_milestone, due_unix, "
                "remind_offset_minutes, completed_at, sort_order, tz, created_by, attendees, deal_id, attendee_emails, started_at_unix, "
                "today_bite_minutes, done_minutes, attachments, external_origin, is_organizer, prov_series, ical_uid) VALUES "
                "('full', 'local', 'w1', 'task', 'Plan \"Q2\" \\ review\ttab', 'line one\nline two \u00e9\u4e2d', 'c1', 'p1', 's1', 'B', "
                "{0}, {1}, 1, 1, 5, 10, '#ff8800', 90, '2027-03-22', 3, '2027-03-20', 2, 1, {1}, 15, {2}, 2.5, 'Europe/Berlin', 'A', "
                "'[\"A\",\"B\"]', 'd1', '[\"a@x.test\"]', {0}, 25, 40, '[{{\"name\":\"f.pdf\"}}]', 'local', 1, 'ps1', 'uid-1@x')",
                day + 9 * 3600, day + 10 * 3600, day - 3600));
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, sort_order, priority) "
                             "VALUES ('odd', 'local', 'w1', 'event', CAST(x'4f6b20ff2063c3' AS TEXT), {0}, {1}, -1e9, 0), "
                             "('sub', 'local', 'w3', 'event', 'Child meeting', {0}, {1}, 1e9, 1), "
                             "('archived', 'local', 'w4', 'event', 'Hidden', {0}, {1}, 0, 1), "
                             "('mine', 'local', NULL, 'event', 'Personal', {2}, NULL, 0.1, 1)",
                day + 11 * 3600, day + 12 * 3600, day + 86400 + 7 * 3600));
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, sort_order) VALUES "
                 "('planned', 'local', 'w1', 'task', 'Planned only', '2027-03-24', 4)");
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, due_unix, category_id) VALUES "
                             "('due', 'local', 'w1', 'task', 'Due only', {}, 'c2')",
                day + 2 * 86400 + 17 * 3600));
            // A calendar tool's copy of an event ("Sync (Work)") is left out; a copy with attendees is not.
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, external_provider, "
                             "attendee_emails) VALUES ('src', 'local', 'w1', 'event', 'Sync', {0}, {1}, 'g', NULL), "
                             "('copy', 'local', 'w1', 'event', ' Sync (Work) ', {0}, {1}, 'g', NULL), "
                             "('invited', 'local', 'w1', 'event', 'Sync (Team)', {0}, {1}, 'g', '[\"b@x.test\"]')",
                day + 14 * 3600, day + 15 * 3600));

            // Series: weekly in Berlin across its spring change, every field set; daily in New York
            // with COUNT; monthly on the 25th in Lord Howe (half-hour change in April); a due-only
            // weekly task; a planned-only daily task; a series from a calendar tool without a zone.
            auto berlin = utc(2027, 3, 1, 8);     // Monday 09:00 CET
            auto new_york = utc(2027, 3, 10, 14); // 09:00 EST
            auto lord_howe = utc(2027, 1, 24, 22);
            exec(fmt::format(
                "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, category_id, project_id, status_id, "
                "assignee_user_id, start_unix, end_unix, all_day, away, buffer_before_minutes, buffer_after_minutes, colour, "
                "estimate_minutes, priority, first_planned_date, defer_count, is_milestone, remind_offset_minutes, completed_at, "
                "sort_order, tz, recurrence_rule, created_by, attendees, deal_id, attendee_emails, started_at_unix, today_bite_minutes, "
                "done_minutes, attachments, external_origin, is_organizer, prov_series, ical_uid) VALUES "
                "('weekly', 'local', 'w1', 'event', 'Stand-up \u00fc', 'notes \"here\"', 'c1', 'p1', 's1', 'A', {0}, {1}, 0, 0, 5, 5, "
                "'blue', 15, 2, '2027-03-01', 0, 0, 10, 1800000000, 7, 'Europe/Berlin', 'FREQ=WEEKLY;BYDAY=MO,TH', 'A', '[\"A\"]', "
                "'d2', '[]', NULL, NULL, NULL, NULL, 'local', 0, NULL, 'uid-w')",
                berlin, berlin + 1800));
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, recurrence_rule, "
                             "sort_order) VALUES ('daily', 'local', 'w1', 'event', 'Daily NY', {0}, {1}, 'America/New_York', "
                             "'FREQ=DAILY;COUNT=20', 1), "
                             "('monthly', 'local', 'w3', 'event', 'Monthly LH', {2}, {3}, 'Australia/Lord_Howe', 'FREQ=MONTHLY;BYMONTHDAY=25', 0), "
                             "('gone', 'local', 'w4', 'event', 'Archived series', {0}, {1}, 'UTC', 'FREQ=DAILY', 0)",
                new_york, new_york + 3600, lord_howe, lord_howe + 5400));
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, due_unix, tz, recurrence_rule, category_id) "
                             "VALUES ('duet', 'local', 'w1', 'task', 'Weekly report', {}, 'Europe/Berlin', 'FREQ=WEEKLY;BYDAY=WE', 'c2')",
                utc(2027, 3, 3, 16)));
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, recurrence_rule) VALUES "
                 "('plant', 'local', 'w1', 'task', 'Water plants', '2027-03-20', 'FREQ=DAILY;INTERVAL=3')");
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, tz, recurrence_rule, "
                             "external_provider, external_origin) VALUES ('ext', 'local', 'w1', 'event', 'Imported', {}, {}, 'Nowhere/Zone', "
                             "'FREQ=WEEKLY', 'g', 'g')",
                utc(2027, 3, 2, 12), utc(2027, 3, 2, 13)));

            // Overrides: every field of one occurrence, a cancelled one, a moved one, one kept
            // under the key the old rules wrote (the wall time's instant in winter time), a
            // completed task occurrence.
            exec(fmt::format(
                "INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action, title, notes, start_unix, end_unix, category_id, "
                "status_id, completed_at) VALUES "
                "('o1', 'weekly', {0}, 'modified', 'Stand-up (long)', 'changed', {1}, {2}, 'c9', 's9', 1800000100), "
                "('o2', 'weekly', {3}, 'cancelled', NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
                "('o3', 'daily', {4}, 'modified', NULL, NULL, {5}, NULL, NULL, NULL, NULL), "
                "('o4', 'weekly', {6}, 'modified', 'Legacy key', NULL, NULL, NULL, NULL, NULL, NULL), "
                "('o5', 'duet', {7}, 'modified', NULL, NULL, NULL, NULL, NULL, 'done', 1800000200)",
                berlin + 21 * 86400, berlin + 21 * 86400 + 3600, berlin + 21 * 86400 + 7200, berlin + 24 * 86400,
                new_york + 12 * 86400 - 3600, new_york + 12 * 86400 + 3600, utc(2027, 3, 29, 8), utc(2027, 3, 31, 15)));
            exec("INSERT INTO entry_tags (entry_id, tag_id) VALUES ('full', 't2'), ('full', 't1'), ('weekly', 't1'), ('daily', 't3'), "
                 "('sub', 't3')");
        }

        // Each query's answer, one line each: "<label>\t<answer text>".
        std::string answers()
        {
            auto from = utc(2027, 3, 15);
            auto to = utc(2027, 4, 20);
            struct Query {
                char const* label;
                Json args;
            };
            std::vector<Query> queries {
                { "w1", { { "workspaceId", "w1" } } },
                { "all", { { "workspaceId", nullptr } } },
                { "w1+subs", { { "workspaceId", "w1" }, { "includeSubs", true } } },
                { "types", { { "workspaceId", "w1" }, { "types", { "task" } } } },
                { "categories", { { "workspaceId", "w1" }, { "includeSubs", true }, { "categoryIds", { "c9", "c2" } } } },
                { "tags", { { "workspaceId", nullptr }, { "tagIds", { "t3", "t2" } } } },
                { "empty-filters", { { "workspaceId", "w1" }, { "types", Json::array() }, { "tagIds", Json::array() } } },
                { "one-day", { { "workspaceId", "w1" }, { "startUnix", utc(2027, 3, 29) }, { "endUnix", utc(2027, 3, 30) } } },
            };
            std::string out;
            for (auto& query : queries) {
                auto args = query.args;
                if (!args.contains("startUnix")) {
                    args["startUnix"] = from;
                    args["endUnix"] = to;
                }
                args["startDate"] = "2027-03-15";
                args["endDate"] = "2027-04-19";
                auto answer = call("list_entries", args);
                EXPECT_TRUE(answer.ok) << query.label << ": " << answer.text;
                out += std::string(query.label) + "\t" + answer.text + "\n";
            }
            return out;
        }
    };

    TEST_F(CalendarListingAnswer, AnswersTheRecordsTextByteForByte)
    {
        fill();
        auto actual = answers();
        std::ifstream file(tovelin::testing::built_path(TOVELIN_CALENDAR_TEST_DATA) + "/listing_answers.txt", std::ios::binary);
        ASSERT_TRUE(file) << "expected answers missing";
        std::stringstream expected;
        expected << file.rdbuf();
        if (actual != expected.str()) {
            auto written = std::filesystem::temp_directory_path() / "tovelin-listing-answers.actual.txt";
            std::ofstream(written, std::ios::binary) << actual;
            auto at = std::ranges::mismatch(actual, expected.str()).in1 - actual.begin();
            FAIL() << "the answers differ from byte " << at << ": ..." << actual.substr(at > 80 ? at - 80 : 0, 200) << "... (written to "
                   << written << ")";
        }
        // The texts are the listing of this calendar, not an empty or failed one.
        EXPECT_GT(std::ranges::count(actual, '\n'), 7);
        EXPECT_NE(actual.find("\"title\":\"Legacy key\""), std::string::npos);
        EXPECT_NE(actual.find("\"title\":\"Stand-up (long)\""), std::string::npos);
        EXPECT_EQ(actual.find("Sync (Work)"), std::string::npos);
    }

} // namespace
} // namespace tovelin::testing
