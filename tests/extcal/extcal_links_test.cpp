/*
 * Checks the settings that tie a workspace to an outside calendar: how their keys are built, how
 * typed readers treat odd values, and which workspaces count as connected. Rows go into
 * app_settings directly through the fixture's set() and exec(), and the functions under test then
 * read them through the connection from db(). Because db() holds the database lock until
 * release(), the direct writes come before the one or after the other.
 */
#include "extcal/extcal_links.h"

#include "extcal_fixture.h"

#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using ExtcalLinks = ExtcalFixture;

TEST_F(ExtcalLinks, KeysNameTheWorkspaceAndTheSetting)
{
    EXPECT_EQ(extcal::k("w1", "status"), "extcal.w1.status");
    // The id goes in as it is: a full stop inside it stays.
    EXPECT_EQ(extcal::k("a.b", "provider"), "extcal.a.b.provider");
}

TEST_F(ExtcalLinks, TypedReadersKeepTheirDefaultsForEveryOtherText)
{
    struct Case {
        char const* name;
        std::optional<char const*> stored; // none: the key is absent
        bool hide_mirrors;
        bool exports_local;
        char const* writeback;
    };
    // Only an exact "1" turns hide_mirrors on and only an exact "0" turns exports_local off;
    // writeback knows "never" and "always" and reads everything else as "ask". There is no
    // trimming and no change of case, so " never" and "Never" both give "ask".
    Case const cases[] = {
        { "absent", std::nullopt, false, true, "ask" },
        { "one", "1", true, true, "ask" },
        { "zero", "0", false, false, "ask" },
        { "word true", "true", false, true, "ask" },
        { "word yes", "yes", false, true, "ask" },
        { "word false", "false", false, true, "ask" },
        { "empty", "", false, true, "ask" },
        { "never", "never", false, true, "never" },
        { "Never", "Never", false, true, "ask" },
        { "always", "always", false, true, "always" },
        { "ask", "ask", false, true, "ask" },
        { "padded", " never", false, true, "ask" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        exec("DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
        if (each.stored) {
            for (auto const* name : { "hide_mirrors", "export_local", "writeback" })
                set(W, name, *each.stored);
        }
        auto& connection = db();
        EXPECT_EQ(extcal::hide_mirrors(connection, W), each.hide_mirrors);
        EXPECT_EQ(extcal::exports_local(connection, W), each.exports_local);
        EXPECT_EQ(extcal::writeback_pref(connection, W), each.writeback);
        // Another workspace's link does not answer for this one.
        EXPECT_FALSE(extcal::hide_mirrors(connection, X));
        EXPECT_TRUE(extcal::exports_local(connection, X));
        release();
    }
}

TEST_F(ExtcalLinks, AValueThatIsNotTextReadsAsAbsent)
{
    // The column's text affinity turns numbers into text; a blob (here the bytes of "0") stays one.
    exec("INSERT INTO app_settings (key, value) VALUES ('extcal." + std::string(W) + ".export_local', X'30')");
    auto& connection = db();
    EXPECT_EQ(extcal::field(connection, W, "export_local"), std::nullopt);
    // Read as text, the blob would be "0" and switch the export off; the default true shows that
    // it was passed over.
    EXPECT_TRUE(extcal::exports_local(connection, W));
    release();
}

TEST_F(ExtcalLinks, ProviderLabels)
{
    struct Case {
        std::optional<std::string_view> provider;
        char const* label;
    };
    // Matching is exact, so "Google" with a capital falls to the general label, as does a missing
    // provider.
    Case const cases[] = {
        { "google", "Google" }, { "ms", "Outlook" }, { "outlook", "Outlook" }, { "microsoft", "Outlook" },
        { "Google", "external" }, { "", "external" }, { "icloud", "external" }, { std::nullopt, "external" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.provider.value_or("<none>"));
        EXPECT_EQ(extcal::provider_label(each.provider), each.label);
    }
}

TEST_F(ExtcalLinks, LinkOwnerTellsLiveArchivedAndGone)
{
    // A time in archived_at makes a workspace archived and NULL makes it live; an id without a row
    // is gone.
    exec("UPDATE workspaces SET archived_at = 1700000000 WHERE id = '" + std::string(X) + "'");
    auto& connection = db();
    auto live = extcal::link_owner(connection, W);
    EXPECT_EQ(live.state, extcal::LinkOwner::State::Live);
    EXPECT_EQ(live.name, "Mine");
    auto archived = extcal::link_owner(connection, X);
    EXPECT_EQ(archived.state, extcal::LinkOwner::State::Archived);
    EXPECT_EQ(archived.name, "Other");
    EXPECT_EQ(extcal::link_owner(connection, "no-such-workspace").state, extcal::LinkOwner::State::Gone);
    release();
}

TEST_F(ExtcalLinks, TheLoopWorksOnlyThroughConnectedLinksOfLiveWorkspaces)
{
    // The full stops in this id show that the key can't simply be split at them: in
    // "extcal.a.b.c.status" the id is all that stands between the prefix and the last part.
    std::string const dotted = "a.b.c";
    std::string const gone = "5e5e5e5e-0000-4000-8000-00000000000e";
    std::string const archived = "6f6f6f6f-0000-4000-8000-00000000000f";
    exec("INSERT INTO workspaces (id, name, archived_at) VALUES ('" + dotted + "', 'Dotted', NULL), ('" + archived + "', 'Old', 1700000000)");
    set(W, "status", "connected");
    set(X, "status", "needs_reauth");
    set(dotted, "status", "connected");
    set(archived, "status", "connected");
    set(gone, "status", "connected");
    set(X, "status_at", "connected"); // the suffix does not match
    exec("INSERT INTO app_settings (key, value) VALUES ('extcal..status', 'connected')"); // no id at all
    exec("INSERT INTO app_settings (key, value) VALUES ('extcal.blob.status', X'636F6E6E6563746564')"); // the bytes of "connected"
    // The workspace exists and is live, so only the blob value keeps it out of the list.
    exec("INSERT INTO workspaces (id, name) VALUES ('blob', 'Blob')");
    auto& connection = db();
    EXPECT_EQ(extcal::connected_workspaces(connection), (std::vector<std::string> { W, dotted }));
    release();

    // Brought back from the archive, the workspace's link (which outlived the archiving) counts again.
    exec("UPDATE workspaces SET archived_at = NULL WHERE id = '" + archived + "'");
    auto& again = db();
    // The order is that of the ids as text, 0b before 6f before a.b.c, and not that of writing,
    // since the dotted link was stored before the archived one.
    EXPECT_EQ(extcal::connected_workspaces(again), (std::vector<std::string> { W, archived, dotted }));
    release();
}

TEST_F(ExtcalLinks, WritesUpsertAndAFailedWriteIsOnlyLogged)
{
    auto key = extcal::k(W, "writeback");
    auto& connection = db();
    extcal::kv_set(connection, key, "always");
    extcal::kv_set(connection, key, "never");
    EXPECT_EQ(extcal::kv_get(connection, key), "never");
    // With query_only on, SQLite refuses writes but still reads, so the next kv_set() fails on a
    // connection that works and the old value can be read back.
    ASSERT_TRUE(connection.exec("PRAGMA query_only = ON"));
    extcal::kv_set(connection, key, "ask");
    EXPECT_EQ(extcal::kv_get(connection, key), "never");
    ASSERT_TRUE(connection.exec("PRAGMA query_only = OFF"));
    release();
    auto lines = log_lines("extcal: app_settings write failed for ");
    // Just one line: the two writes that worked logged nothing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("extcal: app_settings write failed for " + key + " - ")) << lines[0];
}

TEST_F(ExtcalLinks, AppFormsTakeTheLockAndStaySilentWhenItIsPoisoned)
{
    auto key = extcal::k(W, "provider");
    extcal::kv_set_via_app(*app, key, "ms");
    EXPECT_EQ(extcal::kv_get_via_app(*app, key), "ms");
    poison();
    extcal::kv_set_via_app(*app, key, "google");
    // Although a value was stored before, the poisoned lock makes the key read as absent.
    EXPECT_EQ(extcal::kv_get_via_app(*app, key), std::nullopt);
    EXPECT_TRUE(log_lines("extcal:").empty());

    // Without the database state there is nothing to read or write.
    headless::HeadlessShell bare_shell;
    App bare(bare_shell, dir.path(), 1, &clock);
    extcal::kv_set_via_app(bare, key, "google");
    EXPECT_EQ(extcal::kv_get_via_app(bare, key), std::nullopt);
    // TearDown stops only the fixture's own app, so this one has to be stopped while its shell
    // still exists.
    stop_app_work(bare, bare_shell);
}

} // namespace
} // namespace tovelin::testing
