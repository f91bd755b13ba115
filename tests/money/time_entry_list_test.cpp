/*
 * Runs the list_time_entries command against seeded entries and checks its two forms of answer: a
 * plain array, oldest first, when no limit is given, and an object with rows, total and
 * workedSeconds, newest first, when offset and limit are. Tests seed with entry(), keep the ids it
 * returns and compare them, or whole rows, with the answer. What is listed also depends on the
 * signed-in account and the member roles held by the app, so a test sets both before it reads.
 * Entries and that state carry over from case to case within one test.
 */
#include "money_fixture.h"
#include "sync/cloud_runtime.h"

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

class TimeEntryList : public MoneyFixture {
protected:
    void SetUp() override
    {
        MoneyFixture::SetUp();
        exec("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES ('design', 'ws', 'Design', 1), ('admin', NULL, 'Admin', 0)");
        // sign_in finds this object through app->state, so it has to be managed before a test
        // signs in.
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
    }

    // No account means signed out: an empty session is stored. A failed ASSERT leaves only this
    // helper, not the test that called it.
    void sign_in(std::optional<std::string> const& account)
    {
        std::optional<sync::SessionData> session;
        if (account)
            session = sync::SessionData { "token", *account, "me@example.com" };
        auto replaced = app->state<sync::SyncSession>().replace(session);
        ASSERT_TRUE(replaced) << replaced.error();
    }

    // Sends neither offset nor limit, so the answer is itself the array of rows. The ids keep its
    // order, which makes a comparison with the result a check of the order too.
    std::vector<std::string> listed(std::int64_t start, std::int64_t end)
    {
        std::vector<std::string> ids;
        for (auto const& row : ok("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", start }, { "endUnix", end } }))
            ids.push_back(row["id"]);
        return ids;
    }
};

TEST_F(TimeEntryList, TheRangeIsHalfOpenOnTheStartAndEntriesComeOldestFirst)
{
    auto at_start = entry("ws", "design", 1000, 50);
    // Runs until 6500, far past the end, and is still listed: an entry belongs to the range by its
    // start alone.
    auto inside = entry("ws", "design", 1500, 5000);
    // Runs until 1499, well into the range, but starts one second too early to be listed.
    auto before = entry("ws", "design", 999, 500);
    auto at_end = entry("ws", "design", 2000);
    entry("elsewhere", "design", 1200);
    EXPECT_EQ(listed(1000, 2000), (std::vector<std::string> { at_start, inside }));
    // An empty range lists nothing, not even the entry that starts at exactly 2000. A reversed
    // one, below, gives an empty list too and not an error.
    EXPECT_EQ(listed(2000, 2000), std::vector<std::string> {});
    EXPECT_EQ(listed(2000, 1000), std::vector<std::string> {});
    (void)before;
    (void)at_end;
}

// The detailed list reads a page at a time: newest first (a tie by id), with how
// many there are and the time of them all, never of the page alone.
TEST_F(TimeEntryList, APageComesNewestFirstWithTheCountAndTimeOfTheWholeRange)
{
    auto first = entry("ws", "design", 1000, 600);
    auto tie_a = entry("ws", "admin", 1500, 60);
    auto tie_b = entry("ws", "design", 1500, 3600);
    auto last = entry("ws", "design", 1900, 45);
    entry("ws", "design", 2000, 999); // past the range
    auto page = [&](std::int64_t offset, std::int64_t limit) {
        return ok("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", 1000 }, { "endUnix", 2000 }, { "offset", offset }, { "limit", limit } });
    };
    auto ids = [](Json const& answer) {
        std::vector<std::string> out;
        for (auto const& row : answer["rows"])
            out.push_back(row["id"]);
        return out;
    };
    // The test does not know which of the two ids is the smaller. After the swap tie_a is, and the
    // tie rule puts it first.
    if (tie_b < tie_a)
        std::swap(tie_a, tie_b);
    // Newest first the range reads last, tie_a, tie_b, first, so a page of two cuts through the
    // tie at 1500.
    auto head = page(0, 2);
    EXPECT_EQ(ids(head), (std::vector<std::string> { last, tie_a }));
    EXPECT_EQ(head["total"], 4);
    // 4,305 s over all four entries, although this page holds only two of them.
    EXPECT_EQ(head["workedSeconds"], 600 + 60 + 3600 + 45);
    EXPECT_EQ(head["rows"][0]["categoryName"], "Design");
    // A limit larger than what is left gives the two remaining rows.
    EXPECT_EQ(ids(page(2, 5)), (std::vector<std::string> { tie_b, first }));
    // An offset equal to the count gives an empty array, and one beyond it still reports the
    // total.
    EXPECT_EQ(page(4, 5)["rows"], Json::array());
    EXPECT_EQ(page(9, 5)["total"], 4);
    // A limit of zero and a negative offset are errors; neither is read as an empty page or as the
    // first one.
    for (auto const& [offset, limit] : { std::pair { 0, 0 }, std::pair { -1, 5 } })
        EXPECT_FALSE(call("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", 0 }, { "endUnix", 10 }, { "offset", offset }, { "limit", limit } }).has_value());
}

// The pages are read from the journal's index, not cut from the whole list: read one after
// another they give every row of the whole list (as it reads without a limit) exactly once, in
// its newest-first order, with the count and time of the whole list on each, whatever the data
// and after writes between two readings.
TEST_F(TimeEntryList, PagesReadOneAfterAnotherAreTheWholeListInItsOrder)
{
    // Builds the expected list from the read without a limit, sorted here into the paged order:
    // later start first, then smaller id.
    auto whole = [&](std::int64_t start, std::int64_t end) {
        auto rows = ok("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", start }, { "endUnix", end } });
        std::vector<Json> out(rows.begin(), rows.end());
        std::ranges::stable_sort(out, [](Json const& a, Json const& b) {
            auto at_a = a["startedAtUnix"].get<std::int64_t>(), at_b = b["startedAtUnix"].get<std::int64_t>();
            return at_a != at_b ? at_a > at_b : a["id"].get<std::string>() < b["id"].get<std::string>();
        });
        return out;
    };
    auto expect_pages = [&](std::int64_t start, std::int64_t end, std::int64_t limit) {
        auto expected = whole(start, end);
        std::int64_t worked = 0;
        // A negative duration counts as zero in the expected time.
        for (auto const& row : expected)
            worked += std::max<std::int64_t>(0, row["durationSeconds"].get<std::int64_t>());
        std::vector<Json> read;
        // Goes past the last row so that an empty page is read as well: five rows with a limit of
        // 2 give offsets 0, 2, 4 and 6, and the page at 6 must still carry the full count and
        // time.
        for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(expected.size()) + limit; offset += limit) {
            auto page = ok("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", start }, { "endUnix", end }, { "offset", offset }, { "limit", limit } });
            EXPECT_EQ(page["total"], expected.size()) << "offset " << offset;
            EXPECT_EQ(page["workedSeconds"], worked) << "offset " << offset;
            EXPECT_LE(page["rows"].size(), static_cast<std::size_t>(limit));
            for (auto const& row : page["rows"])
                read.push_back(row);
        }
        // Whole rows are compared in order, so a row left out, read twice or out of place fails
        // here.
        EXPECT_EQ(read, expected) << "pages of " << limit;
    };
    auto journal = [&] { return time::timer::guard(manager()); };
    struct Case {
        char const* name;
        std::function<void()> write; // what happens before the pages are read
        std::int64_t start, end;
    };
    // Ids in order of creation, shared by the cases: made[0] is the entry at 100 and made[1] to
    // made[5] are the ties at 500.
    std::vector<std::string> made;
    // The cases build on one another in one journal, so their order matters: later ones index into
    // made, and the last leaves a member signed in.
    Case const cases[] = {
        { "empty", [] {}, 0, 10'000 },
        { "one entry", [&] { made.push_back(entry("ws", "design", 100, 60)); }, 0, 10'000 },
        { "ties at one start", [&] {
              // Lengths run from 0 to 40 s, so one of the ties has no time at all.
              for (int i = 0; i < 5; ++i)
                  made.push_back(entry("ws", i % 2 ? "admin" : "design", 500, 10 * i));
          }, 0, 10'000 },
        { "a last page part full, other workspaces and out of the span", [&] {
              // The span holds 12 rows: one at 100, five at 500 and these six from 1000 to 1035.
              // The two entries below stay out, one by its workspace and one by starting at the
              // end of the span.
              for (int i = 0; i < 6; ++i)
                  made.push_back(entry("ws", "design", 1000 + i * 7, 30));
              entry("elsewhere", "design", 1003, 30);
              entry("ws", "design", 5000, 30);
          }, 100, 5000 },
        { "a span holding none", [] {}, 6000, 7000 },
        { "after a write moving an entry and deleting one", [&] {
              // The guard is a local of this write, so it is gone before the pages are read.
              auto inner = journal();
              // Moves the oldest entry from 100 to 1003, between those at 1000 and 1007, so its
              // place in the order changes as well as its data.
              ASSERT_TRUE(inner->journal.update_segment(made[0], "admin", 1003, 45, std::string("moved"), std::nullopt));
              ASSERT_TRUE(inner->journal.delete_segments({ made[2] }));
          }, 0, 10'000 },
        { "after a write adding an entry tied with others", [&] { made.push_back(entry("ws", "design", 500, 5)); }, 0, 10'000 },
        { "a member's own time and time of nobody", [&] {
              // The expected list is read under the same session and role, so pages, count and
              // time must leave out the same rows as the read without a limit.
              made.push_back(entry("ws", "design", 700, 60, "acc-me"));
              made.push_back(entry("ws", "design", 700, 60, "acc-other"));
              sign_in("acc-me");
              sync::set_member_roles(*app, { { "ws", "member" } });
          }, 0, 10'000 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.write();
        for (std::int64_t limit : { 1, 2, 3, 100 })
            expect_pages(c.start, c.end, limit);
    }
}

TEST_F(TimeEntryList, EntriesCarryTheirCategoryNameFlagAndStamp)
{
    auto designed = entry("ws", "design", 100, 60, "acc-1");
    auto unknown = entry("ws", "gone-for-good", 200);
    auto admin = entry("ws", "admin", 300);
    // The category is only stamped as deleted; its entry must still show the name and the
    // chargeable flag.
    exec("UPDATE categories SET deleted_at = datetime('now') WHERE id = 'design'");
    // Names only the admin category, so the design entry in the same span must keep a null
    // invoiceId.
    ASSERT_TRUE(time::timer::mark_segments_invoiced(manager(), { "admin" }, { "ws" }, 0, 1000, "inv-9"));

    auto rows = ok("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", 0 }, { "endUnix", 1000 } });
    ASSERT_EQ(rows.size(), 3u);
    // Compares the whole object, so a key added to or dropped from a row fails here too.
    EXPECT_EQ(rows[0],
        (Json { { "id", designed }, { "categoryId", "design" }, { "categoryName", "Design" }, { "chargeable", true },
            { "startedAtUnix", 100 }, { "durationSeconds", 60 }, { "closed", true }, { "note", nullptr }, { "account", "acc-1" },
            { "invoiceId", nullptr }, { "projectId", nullptr } }));
    // No category row has this id, so the entry falls back to a fixed name and counts as not
    // chargeable.
    EXPECT_EQ(rows[1]["id"], unknown);
    EXPECT_EQ(rows[1]["categoryName"], "Uncategorised");
    EXPECT_EQ(rows[1]["chargeable"], false);
    EXPECT_EQ(rows[2]["id"], admin);
    EXPECT_EQ(rows[2]["chargeable"], false);
    EXPECT_EQ(rows[2]["invoiceId"], "inv-9");
}

TEST_F(TimeEntryList, AMemberSeesOnlyTheirOwnTimeAndTimeOfNobody)
{
    auto mine = entry("ws", "design", 100, 60, "acc-me");
    auto teammate = entry("ws", "design", 200, 60, "acc-other");
    auto nobody = entry("ws", "design", 300, 60);
    std::vector<std::string> const all = { mine, teammate, nobody };
    struct Case {
        char const* name;
        std::optional<std::string> role;
        std::optional<std::string> account;
        std::vector<std::string> seen;
    };
    // With no role for the workspace everything is seen, as for owner and admin. Member and viewer
    // lose the teammate's entry, and a member with no session keeps only the entry without an
    // account.
    Case const cases[] = {
        { "own workspace", std::nullopt, "acc-me", all },
        { "owner", "owner", "acc-me", all },
        { "admin", "admin", "acc-me", all },
        { "member", "member", "acc-me", { mine, nobody } },
        { "viewer", "viewer", "acc-me", { mine, nobody } },
        { "member signed out", "member", std::nullopt, { nobody } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        sign_in(c.account);
        std::vector<std::pair<std::string, std::string>> roles;
        if (c.role)
            roles.emplace_back("ws", *c.role);
        sync::set_member_roles(*app, roles);
        EXPECT_EQ(listed(0, 1000), c.seen);
    }
}

TEST_F(TimeEntryList, BadArgumentsAreRefusedBeforeAnythingIsRead)
{
    EXPECT_EQ(error_of("list_time_entries", { { "workspaceId", "ws" }, { "endUnix", 1 } }),
        "invalid args `startUnix` for command `list_time_entries`: command list_time_entries missing required key startUnix");
    // A number sent as text is refused, not converted, and the message names the type it found.
    EXPECT_EQ(error_of("list_time_entries", { { "workspaceId", "ws" }, { "startUnix", "0" }, { "endUnix", 1 } }),
        "invalid args `startUnix` for command `list_time_entries`: invalid type: string \"0\", expected an integer");
    EXPECT_EQ(error_of("list_time_entries", { { "startUnix", 0 }, { "endUnix", 1 } }),
        "invalid args `workspaceId` for command `list_time_entries`: command list_time_entries missing required key workspaceId");
}

} // namespace
} // namespace tovelin::testing
