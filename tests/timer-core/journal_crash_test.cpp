#include "journal_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovelin::timer_core::testing {
namespace {

// A process records into the journal and is killed without warning (kill -9) in the middle of
// recording; the next open finds the journal clean and loses at most the last tick.
TEST(JournalCrash, AKilledRecorderLosesAtMostItsLastTickAndTheJournalOpensClean)
{
    tovelin::testing::TempDir dir;
    auto path = dir / "timer-journal.db";
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        FakeClock clock;
        auto journal = Journal::open_keyed(path, std::string(KEY), clock);
        if (!journal)
            ::_exit(2);
        auto entry = journal->start_segment_in_project("w", "c", std::nullopt);
        if (!entry)
            ::_exit(3);
        // Ticks as fast as it can, telling the parent each total that reached the disk.
        while (true) {
            clock.advance(std::chrono::seconds(15));
            auto outcome = entry->tick(*journal);
            if (!outcome || outcome->kind != TickOutcome::Kind::Recorded)
                ::_exit(4);
            std::int64_t written = outcome->recorded_seconds;
            if (::write(pipe_fds[1], &written, sizeof written) != sizeof written)
                ::_exit(5);
        }
    }
    ::close(pipe_fds[1]);
    std::int64_t last = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(::read(pipe_fds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the recorder ended by itself with " << WEXITSTATUS(status);
    // Totals written after the last one the parent read may exist; none was lost before it.
    std::int64_t seen_after = last;
    while (::read(pipe_fds[0], &seen_after, sizeof seen_after) == static_cast<ssize_t>(sizeof seen_after)) { }
    ::close(pipe_fds[0]);

    FakeClock clock;
    auto journal = Journal::open_keyed(path, std::string(KEY), clock);
    ASSERT_TRUE(journal) << journal.error();
    auto recovered = journal->recover();
    ASSERT_TRUE(recovered) << recovered.error();
    ASSERT_EQ(recovered->size(), 1u);
    auto duration = (*recovered)[0].duration_seconds;
    EXPECT_GE(duration, last);
    EXPECT_LE(duration, seen_after + 15);
    EXPECT_EQ((*recovered)[0].close_reason, "crash-recovered");
    EXPECT_EQ(Raw(path, std::string(KEY)).text("PRAGMA integrity_check"), "ok");
}

} // namespace
} // namespace tovelin::timer_core::testing
