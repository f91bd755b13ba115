/*
 * Runs apply_update from the feed to the replaced program folder, with a fake server, signer and
 * shell in place of the real ones. An update asks the feed, disarms the sentinels once a newer
 * release is confirmed, downloads with progress events, checks the signature and the contents,
 * swaps the folder and asks for a restart. Tests set up a release with offer() or on the server
 * directly, call apply_update once or more, and then look at the folder, the events and the disarm
 * count. Failures after the feed's confirmation are logged and reported as telemetry; earlier ones
 * are only returned.
 */
#include "updater/updater_fixture.h"

#include "updater/updater_package.h"

#include <fstream>
#include <sstream>

namespace tovelin::updater_tests {
namespace {

    namespace fs = std::filesystem;
    using nlohmann::json;

    // Returns an empty string for a file that cannot be opened, so a comparison with the expected
    // content fails instead of throwing.
    std::string read_file(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // An installed program folder, the package of its next version and a count of sentinel disarms.
    class ApplyUpdate : public UpdaterFixture {
    protected:
        // Without the marker file the updater refuses to replace a folder, as the last test shows.
        // The install dir is set on the App, so the folder of the running test program is never
        // the target.
        ApplyUpdate()
        {
            fs::create_directories(program / "bin");
            std::ofstream(program / "bin" / "tovelin") << "old";
            std::ofstream(program / updater::INSTALL_MARKER) << "";
            updater::testing::set_install_dir(app, program);
        }

        void expect_untouched()
        {
            EXPECT_EQ(read_file(program / "bin" / "tovelin"), "old");
            // Counts the entries of the parent folder. The program folder is the only one
            // expected, so a leftover download, staging folder or backup raises the number.
            EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1)
                << "nothing may be left beside the program folder";
            EXPECT_FALSE(shell.restart_requested());
        }

        fs::path program { dir / "opt" / "tovelin" };
        // The 9000-byte file makes the download arrive in several 1000-byte pieces, which the
        // progress tests need.
        std::string package { fakes::TarBuilder()
                                  .file(".tovelin-program-folder", "")
                                  .file("bin/tovelin", "new", 0755)
                                  .file("share/big.bin", std::string(9000, 'b'))
                                  .finish() };
        // A reference to the fixture's counter, so each use reads the current number.
        int& disarmed { sentinels.disarmed };
    };

    TEST_F(ApplyUpdate, InstallsASignedPackageAndRestarts)
    {
        offer(package);
        auto answer = updater::apply_update(app);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // The swap brings both a changed file and one the old folder did not have.
        EXPECT_EQ(read_file(program / "bin" / "tovelin"), "new");
        EXPECT_EQ(read_file(program / "share" / "big.bin").size(), 9000u);
        EXPECT_TRUE(shell.restart_requested());
        EXPECT_EQ(disarmed, 1);
        EXPECT_TRUE(events("updater-telemetry").empty());

        auto progress = events("update-progress");
        ASSERT_FALSE(progress.empty());
        // The server gave a length, so each event carries the full size as its total, and the last
        // one has to reach it.
        for (auto const& [target, payload] : progress) {
            EXPECT_EQ(target, "*");
            EXPECT_EQ(payload["total"], package.size());
        }
        EXPECT_EQ(progress.back().second["downloaded"], package.size());
    }

    // Each App replaces its own program folder: another App's folder in the same process changes
    // nothing of this one's install.
    TEST_F(ApplyUpdate, AnotherAppsProgramFolderIsLeftAlone)
    {
        fs::path other_program = dir / "other" / "tovelin";
        fs::create_directories(other_program / "bin");
        std::ofstream(other_program / "bin" / "tovelin") << "other";
        headless::HeadlessShell other_shell;
        ManualClock other_clock;
        CountingSentinels other_sentinels;
        // A second App with its own shell, sentinels and folder. If the install dir were shared by
        // the process, setting it here would redirect the update of the first App.
        App other(other_shell, dir / "other-data", 1, &other_clock);
        other.states().manage(std::make_unique<updater::Updates>(other_sentinels), "Updates");
        updater::testing::set_install_dir(other, other_program);

        offer(package);
        auto answer = updater::apply_update(app);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(read_file(program / "bin" / "tovelin"), "new");
        EXPECT_EQ(read_file(other_program / "bin" / "tovelin"), "other");
        EXPECT_FALSE(other_shell.restart_requested());
    }

    TEST_F(ApplyUpdate, ReportsProgressWithoutALengthAndCountsFromZeroEachCall)
    {
        // Signed by someone else, so both calls fail after a full download.
        fakes::SigningKey stranger;
        offer(package, stranger.sign(package), /*with_length=*/false);
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE(call);
            // Events pile up over both calls, so the number seen before each one marks where its
            // own begin.
            auto before = events("update-progress").size();
            ASSERT_FALSE(updater::apply_update(app).has_value());
            auto progress = events("update-progress");
            std::vector<std::pair<std::string, json>> this_call(progress.begin() + static_cast<long>(before), progress.end());
            // With a single event, the check for rising numbers would prove little.
            ASSERT_GT(this_call.size(), 1u) << "the double sends the package in 1000-byte pieces";
            std::uint64_t last = 0;
            for (auto const& [target, payload] : this_call) {
                EXPECT_TRUE(payload["total"].is_null());
                EXPECT_GT(payload["downloaded"].get<std::uint64_t>(), last);
                last = payload["downloaded"].get<std::uint64_t>();
            }
            // Had the second call gone on counting from the first, it would end at twice the
            // package size.
            EXPECT_EQ(last, package.size());
        }
    }

    TEST_F(ApplyUpdate, RefusedPackagesLeaveTheProgramRunningAsItWas)
    {
        fakes::SigningKey stranger;
        // Both packages are properly signed and so get as far as the check of their contents. The
        // second has the marker, which leaves the name as the only reason to refuse it.
        auto no_marker = fakes::TarBuilder().file("bin/tovelin", "new").finish();
        auto escaping = fakes::TarBuilder().file(".tovelin-program-folder", "").file("../../evil", "x").finish();
        struct Case {
            char const* name;
            std::function<void()> arrange;
            char const* detail;
        } const cases[] = {
            { "signed by another key", [&] { offer(package, stranger.sign(package)); }, "the release was signed with a different key" },
            { "changed after signing", [&] { offer(package, signer.sign(package + "x")); },
                "the release signature does not match the package" },
            { "not a program folder", [&] { offer(no_marker); }, "the package is not a Tovelin program folder" },
            { "escaping names", [&] { offer(escaping); }, "the package holds a name that leaves its folder: ../../evil" },
            { "package missing",
                [&] {
                    fakes::FeedRelease release;
                    release.version = "2.1.13";
                    release.package_path = "/pkg/gone.tar";
                    release.signature = signer.sign(package);
                    server.serve_release(release);
                },
                "the update server answered HTTP 404" },
            { "package over plain http",
                [&] {
                    server.serve_feed_text(
                        R"({"version":"2.1.13","platforms":{"linux-x86_64":{"url":"http://example.com/p.tar","signature":"c2ln"}}})");
                },
                "the package address is refused: only https addresses are allowed" },
            { "no signing key configured",
                [&] {
                    offer(package);
                    set_setting(updater::PUBLIC_KEY_KEY, "");
                },
                "no release signing key is configured" },
        };
        int expected_disarms = 0;
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Set again for each case, because the last one empties it.
            set_setting(updater::PUBLIC_KEY_KEY, signer.public_key_setting());
            c.arrange();
            // Starts the log afresh, so a line from an earlier case cannot satisfy the check
            // below.
            debug::testing::reset();
            auto before = events("updater-telemetry").size();
            auto answer = updater::apply_update(app);
            ASSERT_FALSE(answer.has_value());
            // The same detail has to appear in three places: after a prefix in the answer, in the
            // log line and in the telemetry event sent to the main window.
            EXPECT_EQ(answer.error(), fmt::format("The update couldn't be installed: {}", c.detail));
            EXPECT_TRUE(logged(fmt::format("updater: install failed - {}", c.detail)));
            auto telemetry = events("updater-telemetry");
            ASSERT_EQ(telemetry.size(), before + 1);
            EXPECT_EQ(telemetry.back().first, "main");
            EXPECT_EQ(telemetry.back().second, (json { { "detail", c.detail }, { "kind", "install-failed" }, { "running", "2.1.12" } }));
            // Disarmed once the feed confirmed the update, and left disarmed after the failure.
            EXPECT_EQ(disarmed, ++expected_disarms);
            expect_untouched();
        }
        // Two levels up from a folder inside "opt" is dir, so this is where the escaping name
        // would have landed.
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }

    TEST_F(ApplyUpdate, WithdrawnOrUnreachableReleasesAreAnsweredWithoutDownloading)
    {
        struct Case {
            char const* name;
            std::function<void()> arrange;
            char const* error;
        } const cases[] = {
            { "feed now serves this build", [&] { serve_this_build(); }, "No update available any more - it may already be installed." },
            { "feed down", [&] { server.fail_feed(503); }, "the update server answered HTTP 503" },
            { "feed address unusable", [&] { set_setting(updater::FEED_BASE_KEY, "ftp://example.com"); },
                "bad update url: only https addresses are allowed" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            c.arrange();
            auto answer = updater::apply_update(app);
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.error);
        }
        // Checked after the loop, so these zeros cover the three cases together. Finding nothing
        // to install is not a failed install, hence no telemetry and no log line.
        EXPECT_EQ(disarmed, 0) << "the sentinels stay armed when there is nothing to install";
        EXPECT_EQ(server.package_requests(), 0);
        EXPECT_TRUE(events("updater-telemetry").empty());
        EXPECT_TRUE(events("update-progress").empty());
        EXPECT_FALSE(logged("updater: install failed"));
        expect_untouched();
    }

    TEST_F(ApplyUpdate, RefusesAProgramFolderThePackageManagerOwns)
    {
        // The marker is what tells a folder the updater may replace from one installed by other
        // means.
        fs::remove(program / updater::INSTALL_MARKER);
        offer(package);
        auto answer = updater::apply_update(app);
        ASSERT_FALSE(answer.has_value());
        EXPECT_NE(answer.error().find("is not a program folder the updater may replace"), std::string::npos);
        // The refusal comes before the download, so no package is fetched that could not be
        // installed.
        EXPECT_EQ(server.package_requests(), 0);
        EXPECT_EQ(read_file(program / "bin" / "tovelin"), "old");
    }

} // namespace
} // namespace tovelin::updater_tests
