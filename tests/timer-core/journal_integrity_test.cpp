/*
 * Checks the journal's integrity log and its small side stores against an encrypted journal that
 * the fixture creates afresh for each test. Events go in through log_integrity_event, are then
 * answered, expired, filtered or marked as synced, and are read back through the journal or by raw
 * SQL. Event times are small numbers chosen by the tests, so limits and orderings can be checked
 * by hand.
 */
#include "journal_fixture.h"

namespace tovelin::timer_core::testing {
namespace {

using IntegrityLog = JournalTest;

// Builds a 60 s event that ends at `at`. No prompt is set by default, so tests about questions
// must pass "pending" themselves.
IntegrityEvent event(std::string id, std::int64_t at, std::string kind = "unrecorded", std::optional<std::string> prompt = std::nullopt,
    std::optional<std::string> account = std::nullopt, std::optional<std::string> workspace = std::string("w"))
{
    return IntegrityEvent { std::move(id), at, std::move(kind), "cause", std::move(workspace), at - 60, at, 60, std::nullopt,
        std::move(account), std::move(prompt) };
}

TEST_F(IntegrityLog, LoggingAnIdAgainReplacesTheRowAndQueuesItAgain)
{
    ASSERT_TRUE(j().log_integrity_event(event("e1", 100)));
    ASSERT_TRUE(j().mark_integrity_synced({ "e1" }));
    auto second = event("e1", 200, "quiet");
    ASSERT_TRUE(j().log_integrity_event(second));
    // One string checks two facts: a single row remains, and its synced flag is back at 0, so it
    // will be uploaded again.
    EXPECT_EQ(raw().text("SELECT COUNT(*) || '/' || synced FROM integrity_events"), "1/0");
    EXPECT_EQ(j().integrity_event("e1").value(), second);
    // An unknown id gives a successful result with no event, not an error.
    EXPECT_EQ(j().integrity_event("missing").value(), std::nullopt);
}

TEST_F(IntegrityLog, APromptIsAnsweredOnceAndExpiresOnlyStrictlyBeforeTheLimit)
{
    ASSERT_TRUE(j().log_integrity_event(event("a", 100, "unrecorded", std::string("pending"))));
    ASSERT_TRUE(j().log_integrity_event(event("b", 200, "unrecorded", std::string("pending"))));
    EXPECT_TRUE(j().answer_integrity_prompt("a", "accepted").value());
    // An answer is taken only while the prompt is pending. False covers both a prompt already
    // answered and an unknown id.
    EXPECT_FALSE(j().answer_integrity_prompt("a", "declined").value());
    EXPECT_FALSE(j().answer_integrity_prompt("missing", "declined").value());
    EXPECT_EQ(j().expire_integrity_prompts(200).value(), 0); // at the limit stays pending
    // Only "b" counts. "a" is also before the limit, but it was accepted earlier and that answer
    // must not be overwritten.
    EXPECT_EQ(j().expire_integrity_prompts(201).value(), 1);
    EXPECT_FALSE(j().answer_integrity_prompt("b", "accepted").value());
    EXPECT_EQ(j().integrity_event("a").value()->prompt, "accepted");
    EXPECT_EQ(j().integrity_event("b").value()->prompt, "expired");
}

TEST_F(IntegrityLog, PendingPromptsFollowTheWorkspaceAndAccountFilters)
{
    ASSERT_TRUE(j().log_integrity_event(event("mine", 100, "unrecorded", std::string("pending"), std::string("A"))));
    ASSERT_TRUE(j().log_integrity_event(event("nobodys", 300, "unrecorded", std::string("pending"))));
    ASSERT_TRUE(j().log_integrity_event(event("theirs", 200, "unrecorded", std::string("pending"), std::string("B"))));
    ASSERT_TRUE(j().log_integrity_event(event("elsewhere", 250, "unrecorded", std::string("pending"), std::nullopt, std::string("w2"))));
    ASSERT_TRUE(j().log_integrity_event(event("old", 10, "unrecorded", std::string("pending"))));
    auto ids = [](std::vector<IntegrityEvent> const& events) {
        std::vector<std::string> out;
        for (auto const& e : events)
            out.push_back(e.id);
        return out;
    };
    // Results come newest first. The event without an account passes the filter for A, while
    // "theirs" (account B), "elsewhere" (w2) and "old" (10, before the limit of 50) drop out.
    EXPECT_EQ(ids(j().pending_integrity_prompts_for(std::string("w"), 50, std::string("A")).value()), (std::vector<std::string> { "nobodys", "mine" }));
    // Without a workspace or account, only the time limit still filters, so just "old" is missing.
    EXPECT_EQ(ids(j().pending_integrity_prompts_for(std::nullopt, 50, std::nullopt).value()),
        (std::vector<std::string> { "nobodys", "elsewhere", "theirs", "mine" }));
}

TEST_F(IntegrityLog, TheUploadDrainsTwoHundredOldestAtATimeAndCountsSkipRecordKinds)
{
    // Times fall from 1000 to 751, so insertion order is the reverse of age. The first batch must
    // hold 751 to 950 and leave 50 events for the next.
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(j().log_integrity_event(event("e" + std::to_string(i), 1000 - i)));
    auto first = j().unsynced_integrity_events().value();
    ASSERT_EQ(first.size(), 200u);
    EXPECT_EQ(first.front().at_unix, 751);
    std::vector<std::string> ids;
    for (auto const& e : first)
        ids.push_back(e.id);
    ASSERT_TRUE(j().mark_integrity_synced(ids));
    EXPECT_EQ(j().unsynced_integrity_events().value().size(), 50u);

    ASSERT_TRUE(j().log_integrity_event(event("k1", 5000, "nudge")));
    ASSERT_TRUE(j().log_integrity_event(event("k2", 5000, "capped")));
    ASSERT_TRUE(j().log_integrity_event(event("k3", 5000, "quiet")));
    ASSERT_TRUE(j().log_integrity_event(event("k4", 5000, "unattended")));
    ASSERT_TRUE(j().log_integrity_event(event("k5", 5000, "unattended-stopped")));
    ASSERT_TRUE(j().log_integrity_event(event("k6", 5000, "wrong-workspace")));
    // All six events sit exactly on the limit, which is inclusive, and only "wrong-workspace"
    // counts as a finding.
    EXPECT_EQ(j().integrity_findings_since(5000).value(), 1);
    EXPECT_EQ(j().integrity_kind_since("nudge", 5000).value(), 1);
    // 900 to 1000 inclusive makes 101 events. Those from 900 to 950 are already synced, so an
    // upload does not take an event out of the count.
    EXPECT_EQ(j().integrity_kind_since("unrecorded", 900).value(), 101);
}

TEST_F(IntegrityLog, ALiveRecordRebuildsAMissingEntryOnceWithItsProvisionalStamp)
{
    ASSERT_TRUE(j().set_current_account(std::string("A")));
    LiveRecord record { std::string("seg-1"), "w", "c", std::string("p"), 1000, 300, 1300 };
    EXPECT_TRUE(j().rebuild_from_live(record).value());
    // The entry exists by now, so a repeated rebuild answers false and adds nothing. A record
    // without an id is turned down in the same way, as a false result and not an error.
    EXPECT_FALSE(j().rebuild_from_live(record).value());
    EXPECT_FALSE(j().rebuild_from_live(LiveRecord { std::nullopt, "w", "c" }).value());
    auto rebuilt = j().segment("seg-1").value().value();
    EXPECT_TRUE(rebuilt.closed);
    EXPECT_EQ(rebuilt.close_reason, "recovered-live");
    EXPECT_EQ(rebuilt.duration_seconds, 300);
    EXPECT_EQ(rebuilt.project_id, "p");
    // The live record names no account, so the pusher is the current account set at the start.
    EXPECT_EQ(raw().text("SELECT pusher FROM time_segments WHERE id = 'seg-1'"), "A");
    // The stamp is the record's last value times 1000: 1300 becomes 1'300'000.
    EXPECT_EQ(j().provisional_stamps().value(), (std::map<std::string, std::int64_t> { { "seg-1", 1'300'000 } }));
}

TEST_F(IntegrityLog, InboxAndStampStoresKeepOneRowPerKey)
{
    ASSERT_TRUE(j().live_inbox_put("dev", "one"));
    ASSERT_TRUE(j().live_inbox_put("dev", "two"));
    ASSERT_TRUE(j().live_inbox_put("dev2", "x"));
    ASSERT_TRUE(j().live_inbox_remove("dev2"));
    // Removing a key that was never stored still succeeds.
    ASSERT_TRUE(j().live_inbox_remove("never"));
    EXPECT_EQ(j().live_inbox_all().value(), (std::vector<std::pair<std::string, std::string>> { { "dev", "two" } }));

    // "a" appears twice in one batch and the later stamp, 7, wins. The lookup leaves out the
    // unknown ids "x" and "y" instead of giving them a default.
    ASSERT_TRUE(j().record_pushed_stamps({ { "a", 5 }, { "b", 6 }, { "a", 7 } }));
    EXPECT_EQ(j().pushed_stamps_for({ "a", "x", "y" }).value(), (std::map<std::string, std::int64_t> { { "a", 7 } }));
}

} // namespace
} // namespace tovelin::timer_core::testing
