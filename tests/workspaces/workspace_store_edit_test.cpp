/*
 * Checks what the create, rename and update commands for workspaces store for a given input, and
 * which inputs they refuse. Apart from the favicon test, which calls a plain function, the tests
 * send commands and compare the answer, the row and the number of workspaces-changed events.
 * Create and update differ on purpose in the expectations: create keeps surrounding spaces in a
 * name, update trims them. Most tests are tables of cases that run against one database, so event
 * counts are cumulative.
 */
#include "workspace_fixture.h"

#include "core/settings_store.h"
#include "workspaces/workspace_store_edit.h"
#include "workspaces/workspace_store_record.h"

#include <fmt/format.h>

#include <future>

namespace tovelin::testing {
namespace {

    using Edit = WorkspaceFixture;
    using nlohmann::json;

    TEST(Favicon, HostOfTheCompanyWebsite)
    {
        struct Case {
            char const* website;
            std::optional<std::string> domain;
        } const cases[] = {
            { "acme.com", "acme.com" },
            { "https://acme.com:8443/x", "acme.com:8443" },
            { "  http://user@Acme.com/path  ", "user@Acme.com" },
            { "HTTPS://acme.com", "HTTPS" }, // only the lower-case schemes are recognised
            { "https://a.com://b", "a.com" },
            { "   ", std::nullopt },
            { "https:///path", std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.website);
            auto address = workspaces::favicon_for(c.website);
            if (!c.domain) {
                // An empty domain in the table means that no address may be produced, and there is
                // then nothing to dereference below.
                EXPECT_FALSE(address);
                continue;
            }
            ASSERT_TRUE(address);
            // The domain goes into the query unencoded, so acme.com:8443 keeps its colon.
            EXPECT_EQ(*address, fmt::format("{}/s2/favicons?domain={}&sz=64", workspaces::FAVICON_BASE, *c.domain));
        }
    }

    TEST_F(Edit, CreateFillsDefaultsAndDerivesValues)
    {
        {
            // The inner block releases the database lock before the first command, which needs the
            // same database.
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(settings::put_setting(guard->connection(), "default_homepage", "https://start.example/"));
        }
        // A missing or blank name or homepage gets its default, but an empty colour is stored as
        // it is, and a value that is not blank keeps its outer spaces. Engine names must match
        // exactly, so "Google" and " bing" both become "default". In the array form fields go by
        // position: the sixth is the parent, the seventh the engine. The parent is not looked up,
        // as "ghost-parent" is accepted.
        struct Case {
            char const* label;
            json input;
            json expected; // the keys to compare
        } const cases[] = {
            { "empty", json::object(),
                { { "name", "Unnamed Workspace" }, { "colour", "#534AB7" }, { "homepageUrl", "https://start.example/" },
                    { "searchEngine", "default" }, { "logo", nullptr }, { "companyUrl", nullptr }, { "parentId", nullptr },
                    { "archivedAt", nullptr } } },
            { "blank values", { { "name", "  " }, { "colour", "" }, { "homepageUrl", " " }, { "companyUrl", " \t" }, { "parentId", " " } },
                { { "name", "Unnamed Workspace" }, { "colour", "" }, { "homepageUrl", "https://start.example/" }, { "companyUrl", nullptr },
                    { "parentId", nullptr }, { "logo", nullptr } } },
            { "kept as received", { { "name", " Acme " }, { "homepageUrl", " https://acme.com " }, { "searchEngine", "ecosia" } },
                { { "name", " Acme " }, { "homepageUrl", " https://acme.com " }, { "searchEngine", "ecosia" } } },
            { "favicon from website", { { "companyUrl", "https://acme.com:8443/x" } },
                { { "companyUrl", "https://acme.com:8443/x" },
                    { "logo", "https://www.google.com/s2/favicons?domain=acme.com:8443&sz=64" } } },
            { "given logo wins", { { "companyUrl", "acme.com" }, { "logo", "data:image/png;base64,AA" } },
                { { "logo", "data:image/png;base64,AA" } } },
            { "empty host", { { "companyUrl", "https:///x" } }, { { "companyUrl", "https:///x" }, { "logo", nullptr } } },
            { "engine case", { { "searchEngine", "Google" } }, { { "searchEngine", "default" } } },
            { "engine space", { { "searchEngine", " bing" } }, { { "searchEngine", "default" } } },
            { "array form", json::array({ "Arr", nullptr, nullptr, nullptr, nullptr, "ghost-parent", "bing" }),
                { { "name", "Arr" }, { "parentId", "ghost-parent" }, { "searchEngine", "bing" } } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            auto before = events_named("workspaces-changed");
            auto created = call("create_workspace", { { "input", c.input } });
            ASSERT_TRUE(created) << created.error();
            // Indexing a key that the answer lacks adds it as null, so an expected null would
            // match here. The comparison with the stored record further down still catches it,
            // because the added key is missing there.
            for (auto const& [key, value] : c.expected.items())
                EXPECT_EQ((*created)[key], value) << key;
            auto id = (*created)["id"].get<std::string>();
            EXPECT_EQ(id.size(), 36u);
            // A UUID in text form has groups of 8, 4 and 4 characters first, so index 8 + 1 + 4 +
            // 1 = 14 is the version digit, here 4.
            EXPECT_EQ(id[14], '4');
            EXPECT_EQ(events_named("workspaces-changed"), before + 1);
            auto stored = call("get_workspace", { { "id", id } });
            ASSERT_TRUE(stored);
            // The answer has to equal a fresh read, so create may not report a value that it did
            // not store.
            EXPECT_EQ(*stored, *created);
        }
    }

    // Arguments are raw text because a json object cannot hold the same key twice, which the last
    // case needs.
    TEST_F(Edit, CreateRefusesBadInputShapesWithoutWriting)
    {
        struct Case {
            char const* label;
            std::string args_json;
            char const* error_part;
        } const cases[] = {
            { "missing", "{}", "missing required key input" },
            { "number value", R"({"input":{"name":5}})", "invalid type: integer `5`, expected a string" },
            { "short array", R"({"input":["a","b"]})", "invalid length 2" },
            { "not a record", R"({"input":"x"})", "expected struct CreateWorkspaceInput" },
            { "key twice", R"({"input":{"name":"a","name":"b"}})", "duplicate field `name`" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            // Starts as a failure with a text that matches none of the cases. Nothing is pumped
            // after the dispatch, so the test relies on bad arguments being answered before
            // dispatch returns.
            Result<json> answer = fail("no answer");
            shell::Invocation invocation { "create_workspace", c.args_json, "main",
                [&](bool ok, std::string text) { answer = ok ? Result<json>(json::parse(text)) : Result<json>(fail(text)); } };
            commands::dispatch(*app, std::move(invocation));
            ASSERT_FALSE(answer);
            EXPECT_NE(answer.error().find("invalid args `input` for command `create_workspace`"), std::string::npos) << answer.error();
            // The message consists of a common part naming the argument and command, checked
            // above, and a part specific to the case.
            EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
        }
        // Checked once after all cases: a single row or event from any of them would show up here.
        EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 0);
        EXPECT_EQ(events_named("workspaces-changed"), 0u);
    }

    // Creating a sub-workspace copies the parent's categories and, if the parent has
    // auto_share_subs set, passes both ids to the team service. The second half repeats the
    // creation under a parent without that setting.
    TEST_F(Edit, SubWorkspaceGetsLiveCategoriesAndAutoShareWhenParentAsks)
    {
        add_workspace("p", "Parent", ", auto_share_subs", ", 1");
        add_workspace("q", "Quiet");
        // Only c1 to c3 should be copied. c4 is marked as deleted, and c5 belongs to no workspace.
        exec("INSERT INTO categories (id, workspace_id, name, chargeable, deleted_at) VALUES "
             "('c1','p','Design',1,NULL), ('c2','p','Admin',0,NULL), ('c3','p','Calls',1,NULL), ('c4','p','Old',1,'2024-01-01'), "
             "('c5',NULL,'Global',1,NULL)");

        // Carries the ids out of the callback, which may run on a pool thread; get() further down
        // blocks until it has run. A second share would throw, as a promise takes only one value.
        std::promise<std::pair<std::string, std::string>> shared;
        WorkspaceServicesDouble services;
        services.on_team_share_sub = [&](std::string const& parent, std::string const& sub) -> Result<void> {
            shared.set_value({ parent, sub });
            return {};
        };
        workspace_services_double(*app) = std::move(services);

        auto child = call("create_workspace", { { "input", { { "name", "Child" }, { "parentId", "p" } } } });
        ASSERT_TRUE(child) << child.error();
        auto child_id = (*child)["id"].get<std::string>();
        EXPECT_EQ(shared.get_future().get(), std::make_pair(std::string("p"), child_id));
        // The inner query sorts by name to give the joined text a fixed order. It includes the
        // chargeable flag, so Admin:0 shows that the flag is copied and not reset to its default
        // of 1.
        EXPECT_EQ(
            text("SELECT group_concat(name || ':' || chargeable, ',') FROM (SELECT name, chargeable FROM categories WHERE workspace_id = '"
                + child_id + "' ORDER BY name)"),
            "Admin:0,Calls:1,Design:1");
        // The copies need ids of their own. Had the rows been moved to the child instead of
        // copied, the parent's ids would turn up here.
        EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE workspace_id = '" + child_id + "' AND id IN ('c1','c2','c3')"), 0);

        // A parent without the flag shares nothing; the pool is drained before looking.
        std::atomic<int> calls { 0 };
        // The object was moved from above, so it is assigned afresh before it is filled again.
        services = {};
        services.on_team_share_sub = [&](std::string const&, std::string const&) -> Result<void> {
            ++calls;
            return {};
        };
        workspace_services_double(*app) = std::move(services);
        ASSERT_TRUE(call("create_workspace", { { "input", { { "parentId", "q" } } } }));
        // Has to stay behind the last command, since call() depends on the pool for commands that
        // answer from there.
        app->pool().shutdown();
        EXPECT_EQ(calls.load(), 0);
    }

    TEST_F(Edit, RenameAndUpdateTrimAndRefuseBlankNames)
    {
        add_workspace("w", "Old", ", logo, company_url", ", 'L', 'old.com'");
        {
            // Gives the update cases a known homepage to fall back on when theirs is blank.
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(settings::put_setting(guard->connection(), "default_homepage", "https://home.example/"));
        }
        // The first name contains U+3000, the ideographic space, so trimming has to cover more
        // than ASCII blanks for it to count as empty.
        for (auto const& [command, args] : std::vector<std::pair<std::string, json>> {
                 { "rename_workspace", { { "id", "w" }, { "name", " \u3000 " } } },
                 { "update_workspace_props", { { "id", "w" }, { "name", "  " }, { "colour", "#000000" }, { "homepageUrl", "x" } } },
             }) {
            SCOPED_TRACE(command);
            auto answer = call(command, args);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "Name is required");
        }
        EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'w'"), "Old");
        // Refusal comes before both the write and the event: the old name stands and nothing was
        // announced.
        EXPECT_EQ(events_named("workspaces-changed"), 0u);

        ASSERT_TRUE(call("rename_workspace", { { "id", "w" }, { "name", "  New name " } }));
        EXPECT_EQ(text("SELECT name FROM workspaces WHERE id = 'w'"), "New name");
        ASSERT_TRUE(call("rename_workspace", { { "id", "missing" }, { "name", "X" } }));
        // Two events for one changed row: renaming an unknown id also succeeds and is announced
        // like any other rename.
        EXPECT_EQ(events_named("workspaces-changed"), 2u);

        // An update replaces the whole set of properties. In the second case logo, company and
        // engine are left out, so the first two become NULL and the engine returns to "default",
        // although the case before had set them. A null logo with a website gets the favicon
        // address, and a blank homepage gets the stored default.
        struct Case {
            char const* label;
            json args;
            char const* row; // name|colour|logo|homepage|company|engine
        } const cases[] = {
            { "favicon fallback",
                { { "name", " Acme " }, { "colour", "" }, { "logo", nullptr }, { "homepageUrl", "  " }, { "companyUrl", "acme.com" },
                    { "searchEngine", "bing" } },
                "Acme||https://www.google.com/s2/favicons?domain=acme.com&sz=64|https://home.example/|acme.com|bing" },
            { "both cleared", { { "name", "Acme" }, { "colour", "#111111" }, { "homepageUrl", " https://h/ " } },
                "Acme|#111111|<null>|https://h/|<null>|default" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            auto args = c.args;
            args["id"] = "w";
            auto answer = call("update_workspace_props", args);
            ASSERT_TRUE(answer) << answer.error();
            // Logo and company may be NULL, and a single NULL would turn the whole joined text
            // into NULL, hence the COALESCE around those two.
            EXPECT_EQ(text("SELECT name || '|' || colour || '|' || COALESCE(logo, '<null>') || '|' || homepage_url || '|' || "
                           "COALESCE(company_url, '<null>') || '|' || search_engine FROM workspaces WHERE id = 'w'"),
                c.row);
        }
        // Colour may be empty but not absent: the first case above stores an empty one, while
        // leaving out the key is refused.
        auto missing_colour = call("update_workspace_props", { { "id", "w" }, { "name", "A" }, { "homepageUrl", "x" } });
        ASSERT_FALSE(missing_colour);
        EXPECT_NE(missing_colour.error().find("missing required key colour"), std::string::npos);
    }

} // namespace
} // namespace tovelin::testing
