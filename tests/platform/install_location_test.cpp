/*
 * Tests what the program makes of the folder it runs from, in three stages. The InstallPlace tests
 * classify paths and build the message for a folder that updates cannot replace. InstallGuard arms
 * an App, emits update-available events and checks the warning, the telemetry and the log.
 * MoveOffer builds a small program folder, install targets and a Trash inside the test folder,
 * queues the user's answers on the headless shell before the offer is made, and then checks what
 * was copied, reopened, remembered or reported.
 */
#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/install_location.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace tovelin {
namespace {

    namespace fs = std::filesystem;
    using platform::install_location::InstallPlace;
    using testing::TempDir;

    // The table pins the edges of each rule. A root such as /tmp, /media or /opt is Other itself
    // and only a folder below it counts. Names match as whole parts, so Downloads2 is not
    // Downloads. /tmp/media/x is Temporary because media counts only at the top of the path.
    TEST(InstallPlace, ClassifiesLinuxInstallFolders)
    {
        struct Case {
            char const* folder; // "" for no folder
            // Home-based places need a usable home: with no value or an empty one, a Downloads
            // path is just Other. A trailing slash, as in /home/ann/, makes no difference.
            std::optional<std::string> home;
            InstallPlace place;
        } const cases[] = {
            { "/tmp/.mount_tovelinAbC/usr/bin", "/home/ann", InstallPlace::Temporary },
            { "/var/tmp/tovelin", "/home/ann", InstallPlace::Temporary },
            { "/tmp/media/x", "/home/ann", InstallPlace::Temporary },
            { "/tmp", "/home/ann", InstallPlace::Other },
            { "/media/ann/USB/tovelin", "/home/ann", InstallPlace::Volume },
            { "/run/media/ann/USB/tovelin", "/home/ann", InstallPlace::Volume },
            { "/mnt/disk/tovelin", "/home/ann", InstallPlace::Volume },
            { "/media", "/home/ann", InstallPlace::Other },
            { "/opt/tovelin", "/home/ann", InstallPlace::System },
            { "/usr/lib/tovelin", std::nullopt, InstallPlace::System },
            { "/opt", "/home/ann", InstallPlace::Other },
            { "/home/ann/.local/opt/tovelin", "/home/ann", InstallPlace::UserPrefix },
            { "/home/ann/.local", "/home/ann", InstallPlace::Other },
            { "/home/ann/Downloads/tovelin", "/home/ann", InstallPlace::Downloads },
            { "/home/ann/Downloads2/tovelin", "/home/ann", InstallPlace::Other },
            { "/home/ann/Desktop/tovelin", "/home/ann/", InstallPlace::Desktop },
            { "/home/ann/Downloads/tovelin", std::nullopt, InstallPlace::Other },
            { "/home/ann/Downloads/tovelin", "", InstallPlace::Other },
            { "/home/bob/Downloads/tovelin", "/home/ann", InstallPlace::Other },
            { "", "/home/ann", InstallPlace::NotABundle },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.folder);
            std::optional<fs::path> folder;
            // An empty entry stands for no folder at all, so it is passed as nullopt and not as an
            // empty path.
            if (c.folder[0] != '\0')
                folder = c.folder;
            EXPECT_EQ(platform::install_location::classify(folder, c.home), c.place);
        }
    }

    // A blocker needs both a folder and a definite false for whether it can be replaced. An
    // unknown answer (nullopt) does not block, and neither does a missing folder, even when the
    // answer is false.
    TEST(InstallPlace, BlocksOnlyAFolderThatCannotBeReplaced)
    {
        fs::path folder = "/media/ann/USB/tovelin";
        EXPECT_FALSE(platform::install_location::blocker_for(folder, InstallPlace::Volume, true));
        EXPECT_FALSE(platform::install_location::blocker_for(folder, InstallPlace::Volume, std::nullopt));
        EXPECT_FALSE(platform::install_location::blocker_for(std::nullopt, InstallPlace::NotABundle, false));

        struct Case {
            InstallPlace place;
            char const* folder;
            char const* reason;
        } const cases[] = {
            { InstallPlace::Temporary, "/tmp/.mount_x",
                "Tovelin is running from a temporary folder (/tmp/.mount_x), and updates cannot be installed there." },
            { InstallPlace::Volume, "/media/ann/USB/tovelin",
                "Tovelin is running from a removable disk or another disk (/media/ann/USB/tovelin), and updates cannot "
                "be installed there." },
            { InstallPlace::System, "/opt/tovelin",
                "Tovelin is running from /opt/tovelin, which this account cannot change, and updates cannot be "
                "installed there." },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.folder);
            auto blocker = platform::install_location::blocker_for(fs::path(c.folder), c.place, false);
            ASSERT_TRUE(blocker);
            EXPECT_EQ(blocker->place, c.place);
            // The first sentence depends on the place, while the advice after it is shared. That
            // advice names only the last part of the path, so /tmp/.mount_x appears there as
            // .mount_x, although the reason shows it in full.
            EXPECT_EQ(blocker->message,
                fmt::format("{}\n\nQuit Tovelin, move {} into your install folder with the file manager, then open it "
                            "from the install folder. The update installs from there. Your Workspaces and timings are "
                            "kept.",
                    c.reason, fs::path(c.folder).filename().string()));
        }
    }

    TEST(InstallPlace, DescribesTheRunningFolder)
    {
        TempDir dir;
        EXPECT_EQ(platform::install_location::can_replace(dir.path()), true);
        // A folder that does not exist gives no answer instead of false. Since blocker_for blocks
        // only on false, such a folder never leads to a warning.
        EXPECT_EQ(platform::install_location::can_replace(dir / "missing"), std::nullopt);
        auto folder = platform::install_location::bundle_path();
        ASSERT_TRUE(folder);
        auto line = platform::install_location::describe();
        // The folder here is that of the running test program, so the expected start is built from
        // bundle_path(). The value of place is left open between the two checks because it depends
        // on where the tests were built.
        EXPECT_TRUE(line.starts_with(fmt::format("bundle={} place=", folder->string()))) << line;
        EXPECT_TRUE(line.ends_with(" writable=true build=linux-release-1113-1102")) << line;
        EXPECT_EQ(platform::install_location::shown(std::nullopt), "none");
    }

    // Base for the tests that need an App. dir and shell are declared before app because app is
    // built from both, and members are destroyed in reverse order, so both are still there when
    // app goes away.
    class InstallGuard : public ::testing::Test {
    protected:
        InstallGuard()
        {
            // logged() searches the whole debug log, so a line left by an earlier test could make
            // a check pass wrongly.
            debug::testing::reset();
        }
        std::vector<nlohmann::json> telemetry()
        {
            // Events may still be waiting in the shell, so it is run until idle before the list is
            // read. A caller gets everything sent so far, in order, not just what is new since the
            // last call.
            shell.run_until_idle();
            std::vector<nlohmann::json> out;
            for (auto const& event : shell.events()) {
                if (event.name == "updater-telemetry") {
                    EXPECT_EQ(event.target, "main");
                    out.push_back(nlohmann::json::parse(event.payload));
                }
            }
            return out;
        }
        // Builds the complete expected payload. Comparing whole objects means that an extra or
        // missing field fails the test too, and that the running version has to match this one.
        nlohmann::json record(std::string_view kind, std::string_view detail)
        {
            return { { "detail", detail }, { "kind", kind }, { "running", "2.1.12" } };
        }
        bool logged(std::string_view text) { return debug::debug_dump().find(text) != std::string::npos; }

        TempDir dir;
        headless::HeadlessShell shell;
        App app { shell, dir.path() };
        ::tovelin::testing::WithStartupObjects objects { app };
    };

    TEST_F(InstallGuard, WarnsOncePerRunWhenAnOfferedUpdateCannotBeInstalled)
    {
        // The function passed to arm takes the place of a check on the real folder, so the test
        // can claim a disk that is not there and cannot be written to.
        platform::install_location::arm(
            app, [] { return platform::install_location::blocker_for(fs::path("/media/ann/USB/tovelin"), InstallPlace::Volume, false); });
        shell.emit("update-available", R"({"version":"2.1.13","notes":""})");
        // A second offer with a newer version number must not bring a second alert or a second
        // telemetry record, because the warning is given once per run and not once per version.
        shell.emit("update-available", R"({"version":"2.1.14","notes":""})");
        shell.run_until_idle();

        auto alerts = shell.alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].spec.title, "Tovelin can't update from here");
        EXPECT_EQ(alerts[0].spec.level, shell::AlertLevel::Warning);
        EXPECT_EQ(alerts[0].spec.buttons, (std::vector<std::string> { "OK" }));
        EXPECT_TRUE(alerts[0].spec.text.starts_with("Tovelin is running from a removable disk"));
        EXPECT_EQ(telemetry(), (std::vector<nlohmann::json> { record("install-blocked", "volume") }));
        EXPECT_TRUE(logged("install: update offered but this location cannot take it (place=volume bundle="));
    }

    TEST_F(InstallGuard, AnotherAppWarnsOnItsOwn)
    {
        auto blocked = [] { return platform::install_location::blocker_for(fs::path("/media/ann/USB/tovelin"), InstallPlace::Volume, false); };
        platform::install_location::arm(app, blocked);
        shell.emit("update-available", R"({"version":"2.1.13","notes":""})");
        shell.run_until_idle();
        ASSERT_TRUE(platform::install_location::warned(app));

        headless::HeadlessShell other_shell;
        // This App uses the same data folder as the first, which has already warned. That warned()
        // is still false for it shows that the mark belongs to the App and is not read back from
        // disk.
        App other(other_shell, dir.path());
        ::tovelin::testing::add_startup_objects(other);
        EXPECT_FALSE(platform::install_location::warned(other));
        platform::install_location::arm(other, blocked);
        other_shell.emit("update-available", R"({"version":"2.1.13","notes":""})");
        other_shell.run_until_idle();
        EXPECT_EQ(other_shell.alerts().size(), 1u);
        EXPECT_TRUE(platform::install_location::warned(other));
    }

    TEST_F(InstallGuard, StaysQuietWhereUpdatesCanBeInstalled)
    {
        // Armed without a function of its own, so the real folder of the test program is checked.
        // The test therefore needs that folder to be writable, as the describe() test does.
        platform::install_location::arm(app);
        shell.emit("update-available", R"({"version":"2.1.13","notes":""})");
        shell.run_until_idle();
        EXPECT_TRUE(shell.alerts().empty());
        EXPECT_TRUE(telemetry().empty());
        EXPECT_FALSE(platform::install_location::warned(app));
    }

    // A program folder running from a temporary folder, and install folders inside the test folder.
    class MoveOffer : public InstallGuard {
    protected:
        // Lays out a program folder with the real file in bin and a relative link beside it, so a
        // copy can be checked for keeping the link as a link. Everything lies below the test
        // folder, so neither the user's home nor their Trash is touched.
        MoveOffer()
        {
            fs::create_directories(source / "bin");
            std::ofstream(source / "bin" / "tovelin") << "program";
            fs::create_symlink("bin/tovelin", source / "tovelin");
            // A plain file where a folder is expected: creating opt below it has to fail. It is
            // the first target, so an accepted move must get past a failed copy and go on to the
            // second one.
            std::ofstream(dir / "not-a-folder") << "";
            fs::create_directories(trash / "files");
            fs::create_directories(trash / "info");
            setup.folder = source;
            setup.home = (dir / "home").string();
            setup.targets = { dir / "not-a-folder" / "opt", dir / "opt" };
            setup.trash_files = trash / "files";
            // Records the folder instead of starting a program, so a test can check what would
            // have been opened and how often.
            setup.relaunch = [this](fs::path const& folder) { relaunched.push_back(folder); };
        }

        // This counts as Temporary only when the test folder itself lies under /tmp; the tmp part
        // inside the path does not matter. Tests that need the offer to appear check this first
        // and skip otherwise.
        fs::path source { dir / "tmp" / "tovelin" };
        fs::path trash { dir / "home" / ".local" / "share" / "Trash" };
        platform::install_location::MoveSetup setup;
        std::vector<fs::path> relaunched;
    };

    TEST_F(MoveOffer, OffersNothingOutsideTemporaryFoldersAndDisks)
    {
        for (auto folder : { "/opt/tovelin", "/home/ann/.local/opt/tovelin", "/home/ann/Downloads/tovelin" }) {
            SCOPED_TRACE(folder);
            setup.folder = folder;
            // The home has to match these paths; with the fixture's own home, the .local and
            // Downloads folders would both be Other and their rules would go untested.
            setup.home = "/home/ann";
            platform::install_location::offer_move(app, setup);
        }
        shell.run_until_idle();
        EXPECT_TRUE(shell.alerts().empty());
    }

    TEST_F(MoveOffer, DeclinedOfferChangesNothing)
    {
        if (platform::install_location::classify(source, setup.home) != InstallPlace::Temporary)
            GTEST_SKIP() << "the system temporary folder is not under /tmp";
        // Answers are indexes into the alert's buttons, so 1 is Not now and 0 is Move to Install
        // Folder.
        shell.queue_alert_answers({ 1 });
        platform::install_location::offer_move(app, setup);
        shell.run_until_idle();

        auto alerts = shell.alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].spec.title, "STOP - Don't run Tovelin from here");
        EXPECT_EQ(alerts[0].spec.text,
            "Tovelin is running from a temporary folder, not the install folder, which will cause problems later.\n\n"
            "Would you like to move Tovelin to the install folder now (recommended)?");
        EXPECT_EQ(alerts[0].spec.level, shell::AlertLevel::Error);
        EXPECT_EQ(alerts[0].spec.buttons, (std::vector<std::string> { "Move to Install Folder", "Not now" }));
        EXPECT_EQ(telemetry(), (std::vector<nlohmann::json> { record("install-move-declined", "temporary") }));
        EXPECT_TRUE(logged("install: move declined"));
        EXPECT_FALSE(fs::exists(dir / "opt"));
        EXPECT_TRUE(relaunched.empty());
        // No exit status means that the App was not asked to quit, so it keeps running from the
        // old folder.
        EXPECT_FALSE(shell.exit_status());
    }

    // Nobody is signed in at the first start, so the answer lives in the data folder; each folder
    // declined stays declined, and a later start of the program reads it.
    TEST_F(MoveOffer, NotNowIsRememberedForEachFolderAcrossStarts)
    {
        if (platform::install_location::classify(source, setup.home) != InstallPlace::Temporary)
            GTEST_SKIP() << "the system temporary folder is not under /tmp";
        shell.queue_alert_answers({ 1 });
        platform::install_location::offer_move(app, setup);
        shell.run_until_idle();
        ASSERT_EQ(shell.alerts().size(), 1u);

        // Another folder is asked about, and declined too.
        auto elsewhere = dir / "tmp" / "tovelin-2";
        fs::create_directories(elsewhere);
        // A copy of the setup that differs only in its folder, so a second alert can come only
        // from the answer being kept per folder.
        auto other = setup;
        other.folder = elsewhere;
        shell.queue_alert_answers({ 1 });
        platform::install_location::offer_move(app, other);
        shell.run_until_idle();
        EXPECT_EQ(shell.alerts().size(), 2u);

        // The next start, from either folder, asks nothing.
        headless::HeadlessShell next_shell;
        // A new shell and a new App share only the data folder with the first ones, so the
        // remembered answers can come from nowhere else. No answer is queued, since no alert is
        // expected.
        App next { next_shell, dir.path() };
        ::tovelin::testing::WithStartupObjects next_objects { next };
        platform::install_location::offer_move(next, setup);
        platform::install_location::offer_move(next, other);
        next_shell.run_until_idle();
        EXPECT_TRUE(next_shell.alerts().empty());
        EXPECT_TRUE(logged(fmt::format("install: move offer skipped - declined before for {}", source.string())));
        EXPECT_TRUE(logged(fmt::format("install: move offer skipped - declined before for {}", elsewhere.string())));
    }

    // `cmake --install --prefix /tmp/x` is a person's choice: the copy beside its desktop entry
    // is never asked to move, wherever the prefix is.
    TEST_F(MoveOffer, AnInstalledCopyIsNeverAsked)
    {
        auto prefix = dir / "tmp" / "prefix";
        // The folder sits at lib/tovelin below the prefix and the desktop entry at
        // share/applications below the same prefix. The entry is thus found two levels up from the
        // program folder and then down again, whatever the prefix is.
        setup.folder = prefix / "lib" / "tovelin";
        if (platform::install_location::classify(setup.folder, setup.home) != InstallPlace::Temporary)
            GTEST_SKIP() << "the system temporary folder is not under /tmp";
        fs::create_directories(*setup.folder);
        fs::create_directories(prefix / "share" / "applications");
        std::ofstream(prefix / "share" / "applications" / "com.tovelin.app.desktop") << "[Desktop Entry]\n";
        platform::install_location::offer_move(app, setup);
        shell.run_until_idle();
        EXPECT_TRUE(shell.alerts().empty());
        EXPECT_TRUE(logged("install: no move offer - an installed copy"));

        // The same layout without the entry is a copied folder, and is asked about.
        fs::remove(prefix / "share" / "applications" / "com.tovelin.app.desktop");
        // The earlier call asked nothing and so stored no answer, which is why the same App and
        // the same folder can be asked about now.
        shell.queue_alert_answers({ 1 });
        platform::install_location::offer_move(app, setup);
        shell.run_until_idle();
        EXPECT_EQ(shell.alerts().size(), 1u);
    }

    TEST_F(MoveOffer, AcceptedOfferCopiesReopensAndExits)
    {
        if (platform::install_location::classify(source, setup.home) != InstallPlace::Temporary)
            GTEST_SKIP() << "the system temporary folder is not under /tmp";
        shell.queue_alert_answers({ 0 });
        platform::install_location::offer_move(app, setup);
        // An accepted move ends the program, so the test waits for the exit, with a limit, instead
        // of waiting for the shell to go idle.
        ASSERT_EQ(shell.run_until_exit(std::chrono::seconds(60)), 0);

        // Exactly one reopening, from the second target. The failed first target must not be
        // reopened, and the program's folder name is kept below the target.
        EXPECT_EQ(relaunched, (std::vector<fs::path> { dir / "opt" / "tovelin" }));
        EXPECT_TRUE(fs::is_symlink(dir / "opt" / "tovelin" / "tovelin"));
        std::ifstream copied(dir / "opt" / "tovelin" / "bin" / "tovelin");
        std::string text;
        copied >> text;
        EXPECT_EQ(text, "program");
        EXPECT_TRUE(fs::exists(source)) << "the old folder stays where it was";
        EXPECT_TRUE(logged(fmt::format("install: copy into {} failed - ", (dir / "not-a-folder" / "opt").string())));
        EXPECT_TRUE(logged(fmt::format("install: moved to {} - reopening from there", (dir / "opt" / "tovelin").string())));
        // The detail gives the place before and after the move. Both are temporary because the
        // target, too, lies inside the test folder under /tmp.
        EXPECT_EQ(telemetry(), (std::vector<nlohmann::json> { record("install-moved", "temporary -> temporary") }));
    }

    TEST_F(MoveOffer, FailedMoveIsExplainedAndTheProgramKeepsRunning)
    {
        if (platform::install_location::classify(source, setup.home) != InstallPlace::Temporary)
            GTEST_SKIP() << "the system temporary folder is not under /tmp";
        setup.targets = { dir / "not-a-folder" / "opt" };
        // The first 0 accepts the move and the second closes the alert that reports the failure.
        shell.queue_alert_answers({ 0, 0 });
        platform::install_location::offer_move(app, setup);
        // Waits for the failure alert itself, which comes only after the copy has been tried, and
        // gives up after 60 seconds.
        ASSERT_TRUE(shell.run_until([&] { return shell.alerts().size() == 2; }, std::chrono::seconds(60)));

        auto failure = shell.alerts()[1].spec;
        EXPECT_EQ(failure.title, "Tovelin couldn't move itself");
        EXPECT_EQ(failure.level, shell::AlertLevel::Warning);
        EXPECT_TRUE(failure.text.ends_with("\n\nYou can move the Tovelin folder into your install folder with the file "
                                           "manager instead, then open it from there."));
        auto records = telemetry();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["kind"], "install-move-failed");
        // Only the start of the detail is fixed; what follows is the error text, which can differ
        // between systems.
        EXPECT_TRUE(records[0]["detail"].get<std::string>().starts_with("temporary: "));
        EXPECT_FALSE(shell.exit_status());
        EXPECT_TRUE(relaunched.empty());
    }

    // Calls the move directly, without an offer or an App. The place of the source is not asked
    // about here, so this test also runs where the temporary folder is not under /tmp.
    TEST_F(MoveOffer, AnEarlierCopyGoesToTheTrash)
    {
        setup.targets = { dir / "opt" };
        fs::create_directories(dir / "opt" / "tovelin");
        std::ofstream(dir / "opt" / "tovelin" / "old-marker") << "old";
        // Takes the first name that the older copy would get in the Trash, so the move has to find
        // another one and must not overwrite this entry.
        std::ofstream(trash / "files" / "tovelin (older copy)") << "taken";

        auto moved = platform::install_location::move_into_install_folder(source, setup);
        ASSERT_TRUE(moved.has_value()) << moved.error();
        EXPECT_TRUE(fs::exists(dir / "opt" / "tovelin" / "bin" / "tovelin"));
        // The hidden working folder beside the target must be gone after a successful move.
        EXPECT_FALSE(fs::exists(dir / "opt" / ".tovelin.tovelin-move"));
        std::vector<std::string> trashed;
        for (auto const& entry : fs::directory_iterator(trash / "files"))
            trashed.push_back(entry.path().filename().string());
        ASSERT_EQ(trashed.size(), 2u);
        // A directory listing has no fixed order, so the new entry is whichever of the two is not
        // the name taken beforehand.
        auto older = trashed[0] == "tovelin (older copy)" ? trashed[1] : trashed[0];
        EXPECT_TRUE(older.starts_with("tovelin (older copy ")) << older;
        EXPECT_TRUE(fs::exists(trash / "files" / older / "old-marker"));
        // A Trash keeps a matching .trashinfo file in info for each entry in files, which lets a
        // file manager show and restore it.
        EXPECT_TRUE(fs::exists(trash / "info" / (older + ".trashinfo")));

        // The copy made by the first move now stands in the way. Without a Trash the move is
        // refused instead of deleting that copy, and the working folder has to be gone after the
        // refusal as well.
        setup.trash_files.reset();
        auto refused = platform::install_location::move_into_install_folder(source, setup);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(
            refused.error(), fmt::format("{} is already there and there is no Trash to move it to", (dir / "opt" / "tovelin").string()));
        EXPECT_FALSE(fs::exists(dir / "opt" / ".tovelin.tovelin-move"));

        // With no targets there is no failed copy to report, so the error is a fixed text of its
        // own.
        setup.targets.clear();
        EXPECT_EQ(platform::install_location::move_into_install_folder(source, setup).error(), "nowhere to copy to");
    }

} // namespace
} // namespace tovelin
