/*
 * Builds the surroundings of an updater test: an app with the updater's state and an in-memory
 * database, whose settings point to a loopback feed server and a signing key made for the test.
 * Tests set the feed through offer() or serve_this_build(), drive the updater through `app`, and
 * read back events, settings and the debug log.
 */
#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "fakes/update_feed.h"
#include "headless/headless_shell.h"
#include "support/startup_objects.h"
#include "support/temp_dir.h"
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovelin::updater_tests {

// The headless shell, an application on an in-memory account database aimed at the loopback
// feed double, and a fresh signing key whose public half is configured.
class UpdaterFixture : public ::testing::Test {
protected:
    // Counts the disarms an install asks for.
    class CountingSentinels final : public updater::ProfileSentinels {
    public:
        void clear_all(App&) override { ++disarmed; }
        int disarmed { 0 };
    };

    UpdaterFixture()
    {
        tovelin::testing::add_startup_objects(app);
        app.states().manage(std::make_unique<updater::Updates>(sentinels), "Updates");
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection.has_value());
        // The tables must exist before the connection moves into DbState, and DbState must be
        // managed before the first set_setting(), which looks it up in the app.
        EXPECT_TRUE(init_all_tables(app.schema(), *connection).has_value());
        app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        set_setting(updater::FEED_BASE_KEY, server.base());
        set_setting(updater::PUBLIC_KEY_KEY, signer.public_key_setting());
        // Comes last, so that lines logged during the setup or by an earlier test cannot satisfy
        // logged().
        debug::testing::reset();
    }

    void set_setting(std::string_view key, std::string_view value)
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard.has_value());
        ASSERT_TRUE(settings::put_setting(guard->connection(), key, value).has_value());
    }
    std::string setting(std::string_view key)
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        EXPECT_TRUE(guard.has_value());
        // A missing key reads as "", so callers cannot tell it from a stored empty string.
        return guard ? settings::get_str(guard->connection(), key, "") : "";
    }

    // Events of this name, in order, as (target, parsed payload).
    std::vector<std::pair<std::string, nlohmann::json>> events(std::string_view name)
    {
        // Lets queued events arrive first; without this a count could be taken too early.
        shell.run_until_idle();
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (auto const& event : shell.events()) {
            if (event.name == name)
                out.emplace_back(event.target, nlohmann::json::parse(event.payload));
        }
        return out;
    }
    std::vector<std::string> raw_payloads(std::string_view name)
    {
        // Keeps the text as sent, for checks on key order and spacing that parsing would lose.
        shell.run_until_idle();
        std::vector<std::string> out;
        for (auto const& event : shell.events()) {
            if (event.name == name)
                out.push_back(event.payload);
        }
        return out;
    }
    bool logged(std::string_view text) { return debug::debug_dump().find(text) != std::string::npos; }

    // A release the feed offers: 2.1.13 with the given package, signed by `signer` unless told.
    void offer(std::string const& package, std::string signature = {}, bool with_length = true)
    {
        fakes::FeedRelease release;
        release.version = "2.1.13";
        // An empty signature stands for "sign this package", so an empty one cannot be offered
        // through this method.
        release.signature = signature.empty() ? signer.sign(package) : std::move(signature);
        server.serve_package(release.package_path, package, with_length);
        server.serve_release(release);
    }
    // The feed serves exactly the running build.
    void serve_this_build()
    {
        fakes::FeedRelease release;
        // The same version the tests expect as the running one, so a check finds nothing newer.
        release.version = "2.1.12";
        release.package_path = "/pkg/tovelin_2.1.12_linux-release-1113-1102_x86_64.tar";
        release.pub_date = "2026-11-20T00:00:00Z";
        server.serve_release(release);
    }

    // Members are built in this order and destroyed in reverse. `app` stays last because its
    // initializer uses the shell, the folder and the clock, and it must be gone before them.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    fakes::UpdateFeedServer server;
    fakes::SigningKey signer;
    ManualClock clock;
    CountingSentinels sentinels; // outlives the App
    App app { shell, dir.path(), 4, &clock };
};

} // namespace tovelin::updater_tests
