/*
 * Opens workspaces in a headless shell, plants cookies and site records in their web stores, and
 * checks what is saved, replayed, cleared or removed for each workspace. The tests drive the code
 * mainly through the App's commands and read the outcome back from the temporary data folder, the
 * shell's stores, the database, the emitted events and the log. Time comes from a clock moved by
 * hand. Timed work therefore needs an order: advance the clock, let the scheduler finish what has
 * come due, then run the shell so that its queued answers arrive.
 */
#include "windows/windows_fixture.h"

#include "platform/platform.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/workspaces_repair.h"
#include "windows/workspaces_tab_view.h"
#include "workspaces/workspace_store_profiles.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace tovelin::testing {
namespace {

using sessioncookies::CookieRec;

// Shared ground for these tests: a clock under their control, and helpers that turn a workspace id
// into its cookie file, its decoded cookies or its store folder.
class WorkspaceDataTest : public WindowsFixture {
protected:
    // With manual_clock in place, a wait ends when a test advances the clock, so limits can be
    // checked to the millisecond, such as 1199 ms against 1200 ms for a repair.
    Clock* test_clock() override { return &manual_clock; }

    // Moves the App's clock over the repair's wait and lets its removal run.
    void pass_repair_wait()
    {
        // 1200 ms is the full wait, so the removal is due at once. wait_idle covers the scheduler
        // alone; the reopen event travels through the shell, which is why callers go on with
        // run_until before they count events.
        manual_clock.advance(std::chrono::milliseconds(1200));
        ASSERT_TRUE(app->scheduler().wait_idle());
    }

    // For id w this gives workspaces/w/session_cookies.bin below the temporary folder, the layout
    // used while signed out.
    std::filesystem::path cookie_file(std::string const& id) { return dir.path() / "workspaces" / id / "session_cookies.bin"; }

    // Plants a file before the workspace has been opened, when its folder may not exist yet; an
    // output stream does not create missing folders, so they are made first. Binary mode keeps the
    // bytes exact.
    void write_file(std::filesystem::path const& path, std::vector<std::uint8_t> const& bytes)
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Decodes the saved file with the same unsealing the application uses. A missing file is read
    // as zero bytes; whatever open_sealed refuses is recorded as a test failure and comes back as
    // an empty list, so callers can still compare sizes.
    std::vector<CookieRec> read_snapshot(std::string const& id)
    {
        std::ifstream in(cookie_file(id), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto opened = sessioncookies::open_sealed(*app, bytes);
        EXPECT_TRUE(opened);
        return opened ? *opened : std::vector<CookieRec> {};
    }

    // The shell's cookie, record and removal calls take the store as a path string, so the folder
    // is returned in that form. If no folder can be worked out the result is an empty string.
    std::string store_of_workspace(std::string const& id)
    {
        auto folder = windows::store_folder(*app, id);
        return folder ? folder->string() : std::string();
    }
};

TEST_F(WorkspaceDataTest, StoreIdentifierAndUserAgentRules)
{
    // Lower case, no hyphens, braces and the URN prefix are spellings of one UUID, and they must
    // all end in this upper-case text; otherwise the same id could lead to different store
    // folders.
    auto uuid = std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    for (auto const& form : { std::string("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), std::string("6ba7b8109dad11d180b400c04fd430c8"),
             std::string("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"), std::string("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8") }) {
        SCOPED_TRACE(form);
        EXPECT_EQ(windows::store_identifier_text(form), uuid);
    }
    // The first 16 bytes of SHA-256("ws-1"), from `printf 'ws-1' | sha256sum`; no version bits set.
    EXPECT_EQ(windows::store_identifier_text("ws-1"), "76944604-4AE9-5490-3E45-EDD729AF5598");

    struct Case {
        char const* file;
        std::optional<std::string> version;
    };
    // Blanks and the newline around the version are trimmed, so "  18.4\n" gives 18.4. A suffix
    // such as -beta refuses the whole text instead of being cut off, and a run of nine digits or
    // an empty file gives no override either.
    Case const cases[] = { { "  18.4\n", "18.4" }, { "18.4-beta", std::nullopt }, { "123456789", std::nullopt }, { "", std::nullopt } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(windows::ua_override_from(c.file), c.version);
    }
    // The version goes into the Version/ part alone; the WebKit and system numbers stay fixed
    // whatever the override says.
    EXPECT_EQ(windows::user_agent_with("18.4"),
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.4 Safari/605.1.15");
}

TEST_F(WorkspaceDataTest, LeftOutDomainsAndLogCaps)
{
    struct Case {
        char const* domain;
        bool kept;
    };
    // Domains are compared without outer blanks, case or leading dot, and by whole labels. "
    // .Mail.GOOGLE.com " counts as a subdomain of google.com and is left out. notgoogle.com merely
    // ends in the same letters, and google.com.evil.example has the name at the front, so both are
    // kept.
    Case const cases[] = { { " .Mail.GOOGLE.com ", false }, { "google.com", false }, { ".youtube.com", false },
        { "x.googleusercontent.com", false }, { "notgoogle.com", true }, { "google.com.evil.example", true }, { "google.co", true },
        { ".example.com", true } };
    std::vector<CookieRec> records;
    for (auto const& c : cases)
        records.push_back({ c.domain, "v", c.domain, "/", false, false, 0 });
    auto split = sessioncookies::continuation_split(records);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.domain);
        // The lookup uses the raw domain, so a kept record must come through unchanged: if
        // .example.com lost its leading dot in the split, it would count as not kept here.
        bool kept = std::any_of(split.keep.begin(), split.keep.end(), [&](CookieRec const& r) { return r.domain == c.domain; });
        EXPECT_EQ(kept, c.kept);
    }

    // Text of up to 200 bytes passes unchanged. Longer text is cut to 197 bytes plus three dots,
    // which makes 200 again, as the 250-byte case shows.
    EXPECT_EQ(sessioncookies::cap(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(sessioncookies::cap(std::string(250, 'a')), std::string(197, 'a') + "...");
    // A two-byte character across the 197th byte is dropped whole.
    auto text = std::string(196, 'a') + "\xC3\xA9" + std::string(10, 'b');
    // The input has 196 + 2 + 10 = 208 bytes, so it is cut. A cut at 197 would leave half of the
    // two-byte character and break the UTF-8, so the result is one byte shorter than usual, 199.
    EXPECT_EQ(sessioncookies::cap(text), std::string(196, 'a') + "...");

    // The reader is strict about what it knows and lenient about what it does not: a missing field
    // or a repeated one refuses the whole list, while an unknown field is passed over.
    auto read = sessioncookies::from_json_text(R"([{"name":"a","value":"b","domain":"d","path":"/","secure":true,"http_only":false}])");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "missing field `same_site`");
    auto twice = sessioncookies::from_json_text(
        R"([{"name":"a","name":"b","value":"b","domain":"d","path":"/","secure":true,"http_only":false,"same_site":1}])");
    EXPECT_FALSE(twice);
    auto extra = sessioncookies::from_json_text(
        R"([{"name":"a","value":"b","domain":"d","path":"","secure":true,"http_only":false,"same_site":2,"more":1}])");
    ASSERT_TRUE(extra);
    // The unknown field "more" does not survive the round trip. The empty path does, because
    // reading and writing leave it alone; it becomes / at replay.
    EXPECT_EQ(sessioncookies::to_json_text(*extra), R"([{"name":"a","value":"b","domain":"d","path":"","secure":true,"http_only":false,"same_site":2}])");
}

TEST_F(WorkspaceDataTest, SnapshotSealsSessionCookiesAndTheNextRunReplaysThem)
{
    add_workspace("w", "W");
    exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('t1', 'w', 'w', 'https://a.example/', 0, 1), "
         "('p1', 'w', 'w', 'https://a.example/', 1, 0), ('t2', 'w', 'w', 'https://a.example/', 2, 0)");
    // Marked private before its web view is built, because the view's spec is where the separate
    // store and the switched-off autofill show.
    exec("UPDATE tabs SET is_incognito = 1 WHERE id = 'p1'");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    tabs::show_in_group(*app, "w", "p1", "https://a.example/");
    ASSERT_TRUE(shell.webview("tabwv_p1")->spec.ephemeral) << "a private tab gets a store of its own";
    EXPECT_TRUE(shell.webview("tabwv_t1")->spec.autofill);
    EXPECT_FALSE(shell.webview("tabwv_p1")->spec.autofill) << "no password offers in private tabs";
    // Stored before t2 is shown for the first time, so t2's view is built with the setting off,
    // while t1's was built earlier with autofill on.
    exec("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('password_manager_enabled', 'false')");
    tabs::show_in_group(*app, "w", "t2", "https://a.example/");
    EXPECT_FALSE(shell.webview("tabwv_t2")->spec.autofill) << "the password manager is switched off";

    // The last flag marks a session cookie. Each of the four cookies takes a different path: sid
    // is saved, keep is persistent, NID belongs to a left-out domain, and priv sits in the private
    // tab's store.
    ASSERT_TRUE(shell.page_set_cookie("tabwv_t1", { "sid", "s3cret", ".a.example", "", true, true, shell::SameSite::Lax, true }));
    ASSERT_TRUE(shell.page_set_cookie("tabwv_t1", { "keep", "1", "a.example", "/", false, false, shell::SameSite::None, false }));
    ASSERT_TRUE(shell.page_set_cookie("tabwv_t1", { "NID", "g", ".google.com", "/", false, false, shell::SameSite::None, true }));
    ASSERT_TRUE(shell.page_set_cookie("tabwv_p1", { "priv", "x", "a.example", "/", false, false, shell::SameSite::None, true }));
    // The three are sid, keep and NID; the store holds them all, and the choice of what to save is
    // made later, when the snapshot is taken.
    EXPECT_TRUE(shell.store_cookies(store_of_workspace("w")).size() == 3) << "the private tab's cookie stays out of the workspace store";

    // Closing asks the store for its cookies, and the answer comes back through the shell's queue,
    // so the file can be read once the queue is empty.
    ASSERT_TRUE(shell.close_window("ws_w"));
    shell.run_until_idle();
    auto saved = read_snapshot("w");
    ASSERT_EQ(saved.size(), 1u) << "only session cookies outside the left-out domains are kept";
    // SameSite is saved as a number, 1 for Lax, and the empty path is saved as it was set.
    EXPECT_EQ(saved[0], (CookieRec { "sid", "s3cret", ".a.example", "", true, true, 1 }));
    // The log names cookies but not their values. keep is missing from both counts, because a
    // persistent cookie is no candidate for the snapshot and so is not reported as left out.
    EXPECT_TRUE(logged("SESSSNAP ws=w: 1 session cookies (sid); left out 1: NID"));
    EXPECT_FALSE(logged("s3cret")) << "cookie values never reach the log";
    struct stat info {};
    ASSERT_EQ(::stat(cookie_file("w").c_str(), &info), 0);
    // The mask drops the file type bits. What remains must be 0600: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The next run: the store starts empty, the first web view replays the saved cookies.
    bool removed = false;
    // Without this removal the store would still hold the three cookies set above, and finding sid
    // in it would prove no replay. The callback runs from the shell's queue, so removed is checked
    // after run_until_idle.
    shell.remove_data_store(store_of_workspace("w"), [&](shell::Expected<void> done) { removed = done.has_value(); });
    shell.run_until_idle();
    ASSERT_TRUE(removed);
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    auto replayed = shell.store_cookies(store_of_workspace("w"));
    // sid alone comes back: keep and NID were in the store but not in the snapshot.
    ASSERT_EQ(replayed.size(), 1u);
    EXPECT_EQ(replayed[0].path, "/") << "an empty path is replayed as /";
    EXPECT_EQ(replayed[0].same_site, shell::SameSite::Lax);
    EXPECT_TRUE(logged("SESSREST ws=w: 1/1 session cookies restored (sid); left out 0: "));
}

TEST_F(WorkspaceDataTest, SnapshotsRepeatEveryMinuteOnTheAppClock)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    // No tab row was added, so opening the workspace made one with an id of its own, which is read
    // back to find the web view's label.
    auto label = tabs::tab_label(text("SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1"));
    ASSERT_TRUE(shell.page_set_cookie(label, { "sid", "1", "a.example", "/", true, true, shell::SameSite::Lax, true }));
    // The minute counts from this call. The clock has not moved yet, so the 59 s and the 1 s that
    // follow land exactly on the 60 s limit.
    windows::start(*app);

    manual_clock.advance(std::chrono::seconds(59));
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_FALSE(std::filesystem::exists(cookie_file("w"))) << "not before the minute is up";

    manual_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(app->scheduler().wait_idle());
    // The cookies are fetched through the shell after the timer fires, so the file appears a
    // little later. Ten seconds is the most the test waits, not a fixed delay.
    ASSERT_TRUE(shell.run_until([&] { return std::filesystem::exists(cookie_file("w")); }, std::chrono::seconds(10)));
    EXPECT_EQ(read_snapshot("w").size(), 1u);

    // And again a minute later, with what the store holds then.
    ASSERT_TRUE(shell.page_set_cookie(label, { "second", "2", "a.example", "/", true, true, shell::SameSite::Lax, true }));
    manual_clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(app->scheduler().wait_idle());
    // The file already exists from the first round, so its presence says nothing; the count going
    // from one to two shows that a new snapshot replaced it.
    ASSERT_TRUE(shell.run_until([&] { return read_snapshot("w").size() == 2; }, std::chrono::seconds(10)));
}

TEST_F(WorkspaceDataTest, ADeletedWorkspaceKeepsNoSessionCookieFile)
{
    add_workspace("w", "W");
    add_workspace("sub", "Sub");
    // sub becomes a child of w. Deleting w must take it along, so both get an open window and a
    // session cookie that could be written late.
    exec("UPDATE workspaces SET parent_id = 'w' WHERE id = 'sub'");
    for (std::string id : { "w", "sub" }) {
        ASSERT_TRUE(call("open_workspace", { { "id", id } }));
        auto label = tabs::tab_label(text("SELECT id FROM tabs WHERE workspace_id = '" + id + "' AND is_active = 1"));
        ASSERT_TRUE(shell.page_set_cookie(label, { "sid", "s3cret", "a.example", "/", true, true, shell::SameSite::Lax, true }));
    }
    // Starts the minute snapshots too, so a file could come back in two ways: from a closing
    // window or from the next timed round.
    windows::start(*app);

    // Closing the windows asks for their cookies; the answers arrive after the folders are gone.
    ASSERT_TRUE(call("delete_workspace_permanently", { { "id", "w" } }));
    shell.run_until_idle();
    // Lets a full snapshot round come due after the deletion; it must not bring either workspace's
    // file back.
    manual_clock.advance(std::chrono::seconds(60));
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    for (std::string id : { "w", "sub" }) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(std::filesystem::exists(cookie_file(id)));
        // The folder is checked as well as the file, because a late write that created the folder
        // again would leave a trace here even if the file were missing.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "workspaces" / id));
    }
    EXPECT_FALSE(logged("SESSSNAP ws=w")) << "no snapshot is written for a deleted workspace";
    EXPECT_EQ(text("SELECT COUNT(*) FROM tabs"), "0");
}

TEST_F(WorkspaceDataTest, ADamagedSnapshotIsSkippedAndTheWorkspaceStillOpens)
{
    add_workspace("w", "W");
    // Five arbitrary bytes cannot be unsealed. They are written before the first open, because the
    // first web view is what reads the snapshot.
    write_file(cookie_file("w"), { 1, 2, 3, 4, 5 });
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    EXPECT_TRUE(shell.has_window("ws_w"));
    EXPECT_TRUE(logged("SESSREST ws=w: snapshot unseal failed - skipping"));

    // Sealed but not a cookie list: skipped silently.
    add_workspace("v", "V");
    std::string junk = "{not json";
    // Sealing the text properly moves the failure one step on: the file opens without trouble and
    // then fails as JSON, which leaves no SESSREST line for v.
    auto sealed = platform::dpapi_protect(*app, std::span(reinterpret_cast<std::uint8_t const*>(junk.data()), junk.size()));
    ASSERT_TRUE(sealed);
    write_file(cookie_file("v"), *sealed);
    ASSERT_TRUE(call("open_workspace", { { "id", "v" } }));
    EXPECT_TRUE(shell.has_window("ws_v"));
    EXPECT_FALSE(logged("SESSREST ws=v"));
}

TEST_F(WorkspaceDataTest, RepairRemovesTheStoreAndAsksToReopen)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    auto store = store_of_workspace("w");
    ASSERT_TRUE(call("repair_workspace_now", { { "workspaceId", "w" } }));
    EXPECT_FALSE(shell.has_window("ws_w")) << "the window closes first";
    // One millisecond short of the 1200 ms wait; the single millisecond added next must start the
    // removal.
    manual_clock.advance(std::chrono::milliseconds(1199));
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_TRUE(events_named("workspace-repair-reopen").empty()) << "the store stays for 1.2 s of the App's clock";
    manual_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(app->scheduler().wait_idle());
    ASSERT_TRUE(shell.run_until([&] { return !events_named("workspace-repair-reopen").empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(events_named("workspace-repair-reopen").back().payload, R"("w")");
    EXPECT_EQ(shell.removed_stores(), std::vector<std::string> { store });
    EXPECT_TRUE(logged("repair requested from settings ws=w"));
    EXPECT_TRUE(logged("crash repair ws=w: WebKit data store removed"));

    // A failed removal still asks for the workspace to be opened again, so the event count rises
    // to two, but nothing is added to removed_stores. The window is already closed from the first
    // repair, which does not hinder the second.
    shell.fail_next_store_removal("engine said no");
    ASSERT_TRUE(call("repair_workspace_now", { { "workspaceId", "w" } }));
    pass_repair_wait();
    ASSERT_TRUE(shell.run_until([&] { return events_named("workspace-repair-reopen").size() == 2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(logged("crash repair ws=w: remove failed"));

    // The crash page's own button asks through its page message.
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    auto tab = text("SELECT id FROM tabs WHERE workspace_id = 'w' AND is_active = 1");
    auto label = tabs::tab_label(tab);
    ASSERT_TRUE(shell.has_webview(label));
    // The view is put into its crash-page state before the message arrives, since that page is
    // where the button sits.
    web::set_showing_crash_page(*app, label, true);
    web::on_page_message(*app, "w", tab, R"({"t":"crashrepair"})", false, web::Frame::Main);
    EXPECT_FALSE(shell.has_window("ws_w"));
    pass_repair_wait();
    ASSERT_TRUE(shell.run_until([&] { return events_named("workspace-repair-reopen").size() == 3; }, std::chrono::seconds(10)));
    // Three repairs but two removals: the first and the third. The second was the one told to
    // fail.
    EXPECT_EQ(shell.removed_stores(), (std::vector<std::string> { store, store }));
}

TEST_F(WorkspaceDataTest, RepairRefusesWhatIsNotAWorkspaceId)
{
    add_workspace("w", "W");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    // A folder outside the data folder, laid out as a store of the id that names it.
    testing::TempDir outside;
    // Joining an absolute path to a folder with std::filesystem replaces the folder, so this id,
    // used unchecked, would point straight at the outside directory.
    auto victim_id = outside.path().string();
    auto victim_store = outside.path() / ("store-" + windows::store_identifier_text(victim_id));
    std::filesystem::create_directories(victim_store);
    // workspaces/../x is x beside the workspaces folder, so a store for the id ../x would lie
    // here, still inside the data folder but outside the profiles.
    auto beside_store = dir.path() / "x" / ("store-" + windows::store_identifier_text("../x"));
    std::filesystem::create_directories(beside_store);

    std::string const form = "invalid workspace id: it may hold only letters, digits, - and _";
    // The form is checked before the lookup. 129 letters are all allowed characters but too many,
    // so they get the form error; nope is well formed and fails because no such workspace exists.
    struct Case {
        std::string id;
        std::string error;
    } const cases[] = {
        { victim_id, form },
        { "../x", form },
        { "", form },
        { "w/..", form },
        { "w%", form },
        { std::string(129, 'a'), form },
        { "nope", "unknown workspace: nope" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        auto answer = call("repair_workspace_now", { { "workspaceId", c.id } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // Ten seconds is far beyond the 1.2 s wait, so a removal scheduled in spite of the refusal
    // would have run before the folders are checked.
    manual_clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(app->scheduler().wait_idle());
    shell.run_until_idle();
    EXPECT_TRUE(std::filesystem::exists(victim_store));
    EXPECT_TRUE(std::filesystem::exists(beside_store));
    EXPECT_TRUE(shell.removed_stores().empty());
    EXPECT_TRUE(events_named("workspace-repair-reopen").empty());
    EXPECT_TRUE(shell.has_window("ws_w")) << "no window of another workspace closes";
    // A request line for ../x would contain ws=. and be found by this search.
    EXPECT_FALSE(logged("repair requested from settings ws=.")) << "a refused id is not logged as a request";
}

TEST_F(WorkspaceDataTest, RepairsWaitingForTheirTimeHoldNoWorker)
{
    add_workspace("w", "W");
    add_workspace("v", "V");
    // w has no window, so each call just starts its wait. If a waiting repair occupied a worker, a
    // hundred of them could leave none for the open that follows.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(call("repair_workspace_now", { { "workspaceId", "w" } }));
    // The workers are free: an open answers while all the repairs still wait for the clock.
    auto opened = call("open_workspace", { { "id", "v" } });
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(shell.has_window("ws_v"));
    EXPECT_TRUE(events_named("workspace-repair-reopen").empty());

    pass_repair_wait();
    // One step of the clock releases them all, and requests for the same workspace are not merged:
    // a hundred calls give a hundred events.
    ASSERT_TRUE(shell.run_until([&] { return events_named("workspace-repair-reopen").size() == 100; }, std::chrono::seconds(10)));
}

TEST_F(WorkspaceDataTest, ClearSiteDataAnswersAndClearsParentDomains)
{
    add_workspace("w", "W");
    // The host has a parent domain and the address a port, to show how both are treated. blank has
    // no host at all, and asleep is an inactive tab that is not shown in this test.
    exec("INSERT INTO tabs (id, workspace_id, window_id, url, position, is_active) VALUES ('t1', 'w', 'w', 'https://app.shop.example:8443/x', 0, 1), "
         "('blank', 'w', 'w', 'about:blank', 1, 0), ('asleep', 'w', 'w', 'https://a.example/', 2, 0)");
    ASSERT_TRUE(call("open_workspace", { { "id", "w" } }));
    for (auto const* record : { "shop.example", "app.shop.example", "myshop.example", "other.example" })
        ASSERT_TRUE(shell.page_add_site_record("tabwv_t1", record));

    struct Case {
        char const* tab;
        std::optional<std::string> error;
    };
    // An unknown tab and a page without a host are refused, each with its own message. asleep
    // succeeds although it was not brought up first.
    Case const cases[] = { { "nope", "tab not found" }, { "blank", "this page has no clearable site data" }, { "asleep", std::nullopt } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tab);
        auto answer = call("clear_site_data", { { "tabId", c.tab } });
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), *c.error);
        } else {
            EXPECT_TRUE(answer);
        }
    }
    ASSERT_TRUE(call("clear_site_data", { { "tabId", "t1" } }));
    shell.run_until_idle();
    // For app.shop.example the host itself and its parent shop.example are cleared. myshop.example
    // ends in the same letters but is a different domain, so it stays.
    EXPECT_EQ(shell.store_records(store_of_workspace("w")), (std::vector<std::string> { "myshop.example", "other.example" }));
    // One reload, from t1's own request; clearing for asleep, in the same workspace, did not
    // reload t1.
    EXPECT_EQ(shell.webview("tabwv_t1")->reloads, 1);
    EXPECT_TRUE(logged("clear_site_data tab=t1 origin=https://app.shop.example:8443"));
}

TEST_F(WorkspaceDataTest, ProfilesRootMarkerAndSentinels)
{
    auto root = workspaces::profiles_root(*app);
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, dir.path() / "workspaces") << "signed out: the shared folder";

    workspaces::write_repair_pending(*app, "w");
    EXPECT_FALSE(std::filesystem::exists(*root / "w" / "repair.pending")) << "no profile folder, nothing written";
    // The marker is written into an existing profile folder and does not create one, so the same
    // call that did nothing before now leaves a file.
    std::filesystem::create_directories(*root / "w");
    workspaces::write_repair_pending(*app, "w");
    std::ifstream marker(*root / "w" / "repair.pending");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(marker)), {}), "1");

    std::ofstream(*root / "a.sentinel") << "x";
    std::ofstream(*root / "b.sentinel") << "x";
    {
        // The inner block gives up the mutex before the clearing calls run on the same list; held
        // any longer, it would block a call that takes it.
        auto& sentinels = workspaces::SENTINELS(*app);
        std::lock_guard lock(sentinels.mutex);
        sentinels.armed = { { "a", *root / "a.sentinel" }, { "b", *root / "b.sentinel" } };
    }
    add_workspace("a", "A");
    windows::clear_profile_sentinels(*app, "a");
    EXPECT_FALSE(std::filesystem::exists(*root / "a.sentinel"));
    EXPECT_TRUE(std::filesystem::exists(*root / "b.sentinel"));
    workspaces::clear_all_profile_sentinels(*app);
    EXPECT_FALSE(std::filesystem::exists(*root / "b.sentinel"));
    // One and not two: the call for a had already taken it off the armed list, which left b.
    EXPECT_TRUE(logged("sentinel: disarmed 1 profile(s) for a known-clean exit"));
}

} // namespace
} // namespace tovelin::testing
