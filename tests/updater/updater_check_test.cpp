/*
 * Checks the updater's search for a new release from both ends: the background check, which the
 * app's scheduler starts once the manual clock reaches its due time, and the checks a caller asks
 * for directly. A test arranges the loopback feed's answer, moves the clock or calls the updater,
 * and then reads return values, events caught by the shell, the debug log, stored settings and the
 * feed's request count. Due times follow the manual clock, but a started check runs in real time,
 * so results are waited for before they are asserted.
 */
#include "updater/updater_fixture.h"

#include "core/commands.h"

#include <algorithm>
#include <chrono>

namespace tovelin::updater_tests {
namespace {

    using namespace std::chrono_literals;
    using nlohmann::json;

    class UpdateCheck : public UpdaterFixture {
    protected:
        // Runs before the fixture's members are destroyed, so a check still queued or running ends
        // while the clock, the server and the app exist. Tests that finish with one pending check
        // rely on this.
        ~UpdateCheck() override { updater::stop_update_check(app); }

        // Moves the clock by `span` and lets the scheduler start what came due.
        void advance(std::chrono::milliseconds span)
        {
            // A failed ASSERT leaves only this helper; the calling test carries on after it.
            clock.advance(span);
            ASSERT_TRUE(app.scheduler().wait_idle());
        }
        // Waits until the check under way has ended by scheduling the next one.
        void wait_next_scheduled()
        {
            // A running check is no longer pending, so the count returns to 1 only when it queues
            // its successor. Call this after advance() has taken the due check off the queue;
            // before that, the old entry already makes the count 1 and the wait ends at once.
            ASSERT_TRUE(shell.run_until([&] { return app.scheduler().pending() == 1; }, std::chrono::seconds(60)));
        }
        bool emitted(std::string_view name)
        {
            // Looks at the list as it stands and, unlike events(), does not run the shell until
            // idle, because it is called from within the condition of run_until.
            auto all = shell.events();
            return std::any_of(all.begin(), all.end(), [&](auto const& event) { return event.name == name; });
        }
    };

    TEST_F(UpdateCheck, ThreadAnnouncesAFoundUpdateOnceAndEnds)
    {
        offer("package");
        updater::start_update_check(app);
        // One millisecond short of the due time, so the count must still be 0; the next step makes
        // it exactly 1000 ms.
        advance(999ms);
        EXPECT_EQ(server.feed_requests(), 0) << "the first check waits a second";
        advance(1ms);
        // The event shows that the check has reached its result, not that it has ended, so the
        // queue is inspected only after the stop below.
        ASSERT_TRUE(shell.run_until([&] { return emitted("update-available"); }, std::chrono::seconds(60)));
        updater::stop_update_check(app); // waits for the check to end
        // Found: no further check was scheduled.
        EXPECT_EQ(app.scheduler().pending(), 0u);

        EXPECT_EQ(server.feed_requests(), 1);
        EXPECT_TRUE(logged("updater: 2.1.13 available (running 2.1.12)"));
        // Compares the raw text, which also pins the key order, the spacing and the presence of
        // empty notes. The parsed comparison of the status below accepts the keys in any order.
        EXPECT_EQ(raw_payloads("update-available"), (std::vector<std::string> { R"({"version":"2.1.13","notes":""})" }));
        EXPECT_EQ(events("update-available").front().first, "*");
        EXPECT_EQ(updater::updater_status(app).value(), json::parse(R"({"notes":"","version":"2.1.13"})"));
    }

    TEST_F(UpdateCheck, ThreadChecksEveryFourHoursWhileNothingIsNew)
    {
        serve_this_build();
        updater::start_update_check(app);
        advance(1s);
        wait_next_scheduled();
        EXPECT_EQ(server.feed_requests(), 1);
        // Four hours are 4 * 3600 = 14400 s, so this stops one second short. The wait above has to
        // come first, so that the next check is already queued when the clock moves.
        advance(14399s);
        EXPECT_EQ(server.feed_requests(), 1) << "the next check waits four hours";
        advance(1s);
        wait_next_scheduled();
        EXPECT_EQ(server.feed_requests(), 2);
        advance(14400s);
        wait_next_scheduled();
        EXPECT_EQ(server.feed_requests(), 3);
        EXPECT_EQ(app.scheduler().pending(), 1u);

        EXPECT_TRUE(events("update-available").empty());
        EXPECT_TRUE(events("updater-telemetry").empty());
        // The call succeeds and its value is JSON null: having nothing on offer is an answer, not
        // an error.
        EXPECT_EQ(updater::updater_status(app).value(), json(nullptr));
    }

    TEST_F(UpdateCheck, ThreadReportsEachFailedCheckAndTriesAgainLater)
    {
        server.fail_feed(503);
        updater::start_update_check(app);
        advance(1s);
        wait_next_scheduled();
        // A failed check queues its successor at the same distance as a successful one, so 14400 s
        // bring the second request.
        advance(14400s);
        wait_next_scheduled();

        auto expected = json::parse(R"({"detail":"the update server answered HTTP 503","kind":"check-failed","running":"2.1.12"})");
        auto telemetry = events("updater-telemetry");
        // Two checks failed in the same way and both must be reported; a repeated error is not
        // folded into the first report.
        ASSERT_EQ(telemetry.size(), 2u);
        for (auto const& [target, payload] : telemetry) {
            EXPECT_EQ(target, "main");
            EXPECT_EQ(payload, expected);
        }
        EXPECT_TRUE(logged("updater: check failed - the update server answered HTTP 503"));
        EXPECT_EQ(server.feed_requests(), 2);
        EXPECT_EQ(app.scheduler().pending(), 1u) << "a third check waits";
    }

    TEST_F(UpdateCheck, ThreadStopsDuringItsWait)
    {
        serve_this_build();
        updater::start_update_check(app);
        updater::stop_update_check(app);
        // The first check was queued but not yet due. Stopping takes it off the queue, so nothing
        // starts when the clock passes the second at which it would have run.
        EXPECT_EQ(app.scheduler().pending(), 0u);
        clock.advance(1s);
        ASSERT_TRUE(app.scheduler().wait_idle());
        EXPECT_EQ(server.feed_requests(), 0);
    }

    TEST_F(UpdateCheck, ThreadStopsDuringAFeedRequestWithoutAReport)
    {
        server.hold_feed(true);
        updater::start_update_check(app);
        clock.advance(1s);
        // Waits until the request has reached the server, so that the stop lands in the middle of
        // it and not in the wait before the check, which the previous test covers.
        ASSERT_TRUE(shell.run_until([&] { return server.feed_requests() > 0; }, std::chrono::seconds(60)));
        updater::stop_update_check(app); // returns without the double ever answering
        EXPECT_EQ(app.scheduler().pending(), 0u);
        // A check ended by a stop does not count as failed, so it leaves neither telemetry nor a
        // log line.
        EXPECT_TRUE(events("updater-telemetry").empty());
        EXPECT_FALSE(logged("updater: check failed"));
    }

    TEST_F(UpdateCheck, ManualCheckAnswersNullWhenNothingIsNewButKeepsTheStagedOffer)
    {
        EXPECT_EQ(updater::updater_status(app).value(), json(nullptr));
        fakes::FeedRelease release;
        release.version = "2.1.13";
        release.notes = "Fixes\n- a";
        server.serve_release(release);
        EXPECT_EQ(updater::updater_check_now(app).value(), json::parse(R"({"notes":"Fixes\n- a","version":"2.1.13"})"));

        serve_this_build();
        // The feed is back at the running 2.1.12, so this check answers null, yet the 2.1.13 found
        // before stays staged: the status still returns it with its notes. The single event shows
        // that the second check announced nothing.
        EXPECT_EQ(updater::updater_check_now(app).value(), json(nullptr));
        EXPECT_EQ(updater::updater_status(app).value(), json::parse(R"({"notes":"Fixes\n- a","version":"2.1.13"})"));
        EXPECT_EQ(events("update-available").size(), 1u);
    }

    TEST_F(UpdateCheck, ManualCheckFailsWithTheReasonAndNoReport)
    {
        // The cases run in order on one fixture, and what `arrange` changes stays in force for the
        // later ones. The cases that alter settings therefore come last.
        struct Case {
            char const* name;
            std::function<void()> arrange;
            char const* error;
        } const cases[] = {
            { "feed refuses", [&] { server.fail_feed(500); }, "the update server answered HTTP 500" },
            { "feed is not JSON", [&] { server.serve_feed_text("<html>"); }, "the update feed is not valid JSON" },
            { "feed version is not a release number", [&] { server.serve_feed_text(R"({"version":"2.1","platforms":{}})"); },
                "invalid version" },
            { "offered without a download for this platform",
                [&] { server.serve_feed_text(R"({"version":"2.1.13","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})"); },
                "the update feed has no download for linux-x86_64" },
            { "redirect to plain http",
                [&] {
                    // Followed, this would answer with a newer release.
                    server.serve_package("/pkg/moved.json",
                        R"({"version":"2.1.13","platforms":{"linux-x86_64":{"url":"https://h/p.tar","signature":"s"}}})");
                    server.redirect_feed(server.base() + "/pkg/moved.json");
                },
                "the update server could not be reached" },
            { "no feed address", [&] { set_setting(updater::FEED_BASE_KEY, " "); }, "no update feed is configured" },
            { "feed address is not a URL", [&] { set_setting(updater::FEED_BASE_KEY, "not a url"); }, "bad update url: " },
            { "plain http to another host", [&] { set_setting(updater::FEED_BASE_KEY, "http://example.com"); },
                "bad update url: only https addresses are allowed" },
            { "public key is malformed",
                [&] {
                    // The case before left another address here, which would fail first; with the
                    // server's own address back, the malformed key is what stops the check.
                    set_setting(updater::FEED_BASE_KEY, server.base());
                    set_setting(updater::PUBLIC_KEY_KEY, "AAAA");
                },
                "bad update public key" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            c.arrange();
            auto answer = updater::updater_check_now(app);
            ASSERT_FALSE(answer.has_value());
            // Searches for a fragment because the message can go on after it, as with the case
            // whose text ends in a colon.
            EXPECT_NE(answer.error().find(c.error), std::string::npos) << answer.error();
        }
        // Covers all the cases at once: a manual check hands its reason to the caller, whereas the
        // background check sends telemetry and logs it.
        EXPECT_TRUE(events("updater-telemetry").empty());
        EXPECT_FALSE(logged("updater: check failed"));
    }

    TEST_F(UpdateCheck, BehindReportGoesOutOnceAfterAWeekThreeReleasesBehind)
    {
        // Read once; the manual clock is not moved in this test, so the distances in days below
        // stay exact.
        auto now = app.clock().wall_seconds();
        // Seven days and three releases are enough together; six days or two releases are not.
        // From 2.1.12 to 2.1.15 is 3 releases, to 2.1.14 only 2, which even 30 days do not make up
        // for, and 2.2.0 counts as 99. A date that is unreadable or lies ahead gives no report,
        // while the "+" in the last case must still parse as a number.
        struct Case {
            char const* name;
            char const* feed_version;
            std::optional<std::string> recorded_since; // none: the feed version was never recorded
            std::optional<std::uint64_t> reported_releases; // none: no report expected
            std::uint64_t reported_days;
        } const cases[] = {
            { "first sighting records the version", "2.1.15", std::nullopt, std::nullopt, 0 },
            { "six days are not enough", "2.1.15", std::to_string(now - 6 * 86400), std::nullopt, 0 },
            { "two releases are not enough", "2.1.14", std::to_string(now - 30 * 86400), std::nullopt, 0 },
            { "since in the future", "2.1.15", std::to_string(now + 30 * 86400), std::nullopt, 0 },
            { "since unreadable", "2.1.15", "last week", std::nullopt, 0 },
            { "a week and three releases", "2.1.15", std::to_string(now - 7 * 86400), 3, 7 },
            { "a minor step counts as 99", "2.2.0", "+" + std::to_string(now - 8 * 86400), 99, 8 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            shell.run_until_idle();
            // The shell keeps the events of earlier cases, so each case compares with the count at
            // its start.
            auto before = events("updater-telemetry").size();
            // Settings carry over between cases; a mark left by a reported case would silence the
            // next one.
            set_setting("updater.behind_reported", "");
            // Without a recorded date the version is cleared too, which makes the feed's version a
            // first sighting.
            set_setting("updater.behind_latest", c.recorded_since ? c.feed_version : "");
            set_setting("updater.behind_since", c.recorded_since.value_or(""));
            fakes::FeedRelease release;
            release.version = c.feed_version;
            server.serve_release(release);

            ASSERT_TRUE(updater::updater_check_now(app).has_value());
            auto telemetry = events("updater-telemetry");
            EXPECT_EQ(setting("updater.behind_latest"), c.feed_version);
            if (!c.recorded_since) {
                // A first sighting starts the count at the present time, with five seconds of
                // leeway.
                auto since = std::stoll(setting("updater.behind_since"));
                EXPECT_LE(std::abs(since - now), 5);
            }
            if (!c.reported_releases) {
                EXPECT_EQ(telemetry.size(), before);
                EXPECT_EQ(setting("updater.behind_reported"), "");
                continue;
            }
            ASSERT_EQ(telemetry.size(), before + 1);
            EXPECT_EQ(telemetry.back().first, "main");
            // The outer parentheses keep the commas between the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(telemetry.back().second,
                (json { { "days", c.reported_days }, { "kind", "behind" }, { "latest", c.feed_version },
                    { "releases", *c.reported_releases }, { "running", "2.1.12" } }));
            EXPECT_EQ(setting("updater.behind_reported"), "2.1.12");
            EXPECT_TRUE(logged(fmt::format(
                "updater: 2.1.12 is {} release(s) behind {} for {} day(s)", *c.reported_releases, c.feed_version, c.reported_days)));

            // Once reported for this running version, never again.
            ASSERT_TRUE(updater::updater_check_now(app).has_value());
            EXPECT_EQ(events("updater-telemetry").size(), before + 1);
        }
    }

    TEST_F(UpdateCheck, CommandsAnswerThroughTheDispatcher)
    {
        updater::register_commands(app.commands());
        shell.set_command_handler([this](shell::Invocation&& call) { return commands::dispatch(app, std::move(call)); });
        // The answer arrives through a callback, so the shell is run until it is there. On a
        // timeout the EXPECT records the failure and the fallback pair lets the test go on without
        // reading an empty optional.
        auto call = [&](std::string_view command) {
            std::optional<std::pair<bool, std::string>> answer;
            shell.invoke("main", command, "{}", [&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
            EXPECT_TRUE(shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
            return answer.value_or(std::pair<bool, std::string> { false, "no answer" });
        };
        offer("package");
        auto found = call("updater_check_now");
        EXPECT_TRUE(found.first);
        EXPECT_EQ(json::parse(found.second), json::parse(R"({"notes":"","version":"2.1.13"})"));
        auto status = call("updater_status");
        EXPECT_TRUE(status.first);
        EXPECT_EQ(json::parse(status.second), json::parse(found.second));

        serve_this_build();
        // An offer of 2.1.13 was found above, but the feed now has only the running build.
        // Applying must go by the feed's present state and fail.
        auto applied = call("apply_update");
        EXPECT_FALSE(applied.first);
        EXPECT_EQ(applied.second, updater::NO_UPDATE_ANY_MORE);
    }

    TEST_F(UpdateCheck, BookkeepingNeedsTheAccountDatabase)
    {
        // This app has no DbState, but it shares the fixture's shell, so a report from it would
        // show up in events().
        App bare(shell, dir.path());
        updater::note_behind(bare, "2.1.15");
        EXPECT_TRUE(events("updater-telemetry").empty());

        // Without a database the build's own defaults apply; a test build has no feed to ask.
        auto built = updater::build_updater(bare);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), "no update feed is configured");
    }

} // namespace
} // namespace tovelin::updater_tests
