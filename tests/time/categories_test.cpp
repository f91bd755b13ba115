/*
 * Checks how categories are seeded, named, listed, ordered and deleted, through the commands and a
 * few direct calls. Global rows have ids derived from their names and show up in different
 * workspaces, while a workspace's own rows stay with it. Two workspaces exist before each test so
 * that both sides of that rule can be seen.
 */
#include "time_fixture.h"

#include "time/categories.h"

namespace tovelin::testing {
namespace {

// Adds workspaces w1 and w2 to the base fixture: one to own a category, the other to show that it
// stays invisible elsewhere.
class Categories : public TimeFixture {
protected:
    void SetUp() override
    {
        // The base setup must run first, since the insert below needs an open database.
        TimeFixture::SetUp();
        // A workspace's own categories are kept only for a workspace this device holds.
        exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'One'), ('w2', 'Two')");
    }
};

// Keeps the order of the list, so a comparison checks the sorting as well as the names.
std::vector<std::string> names_of(nlohmann::json const& list)
{
    std::vector<std::string> names;
    for (auto const& category : list)
        names.push_back(category["name"]);
    return names;
}

TEST_F(Categories, AFreshDatabaseHoldsTheSevenGlobalRowsOnceAndListsThemByName)
{
    // Ordering by rowid shows the order of insertion, which differs from the order by name that
    // list_categories gives.
    EXPECT_EQ(cell("SELECT group_concat(id || ':' || chargeable, ' ') FROM (SELECT id, chargeable FROM categories ORDER BY rowid)"),
        "gcat-general-work:1 gcat-admin--chargeable-:1 gcat-admin--non-chargeable-:0 gcat-phone-call:1 gcat-meeting:1 gcat-research:1 "
        "gcat-inbox-management:1");
    {
        // The braces end the guard's life, and with it the lock, before the code below goes back
        // to the database.
        auto guard = app->state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(init_all_tables(app->schema(), guard->connection())); // opening again adds nothing
        // No workspace w exists, so a global row is chosen: the first by name, not General Work,
        // which was inserted first.
        EXPECT_EQ(time::categories::first_category_id(guard->connection(), "w"), "gcat-admin--chargeable-");
    }
    EXPECT_EQ(cell("SELECT COUNT(*) FROM categories"), "7");
    auto listed = call("list_categories", { { "workspaceId", "" } });
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names_of(*listed), (std::vector<std::string> { "Admin (Chargeable)", "Admin (Non Chargeable)", "General Work", "Inbox Management",
                                     "Meeting", "Phone call", "Research" }));
    EXPECT_EQ((*listed)[0], (nlohmann::json { { "id", "gcat-admin--chargeable-" }, { "workspaceId", nullptr }, { "name", "Admin (Chargeable)" },
                                { "chargeable", true }, { "global", true } }));
}

TEST_F(Categories, TheSlugMapsEveryCharacterToOne)
{
    // Letters become lower case and other characters a dash, without merging: in "Café 24/7" the é
    // and the space give two dashes. The é is two bytes in UTF-8 but still yields one.
    std::pair<char const*, char const*> const cases[] = {
        { "Admin (Non Chargeable)", "gcat-admin--non-chargeable-" },
        { "Café 24/7", "gcat-caf--24-7" },
        { "", "gcat-" },
    };
    for (auto [name, id] : cases)
        EXPECT_EQ(time::categories::default_cat_id(name), id) << name;
}

TEST_F(Categories, CreatingRenamingReorderingAndDeletingFollowTheVisibilityRules)
{
    // The name ends in a no-break space, so trimming has to cover more than ASCII blanks.
    auto own = call("create_category", { { "workspaceId", "w1" }, { "name", "  Design\u00a0" }, { "chargeable", false }, { "global", false } });
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ((*own)["name"], "Design");
    EXPECT_EQ((*own)["workspaceId"], "w1");
    EXPECT_EQ((*own)["id"].get<std::string>().size(), 36u);
    auto global = call("create_category", { { "workspaceId", "w1" }, { "name", "Travel" }, { "chargeable", true }, { "global", true } });
    ASSERT_TRUE(global);
    // The global flag wins over the workspace given in the call, so the row belongs to none.
    EXPECT_TRUE((*global)["workspaceId"].is_null());
    EXPECT_TRUE((*global)["global"]);
    EXPECT_EQ(events_named("categories-changed").size(), 2u);

    for (auto const& [command, args] : std::vector<std::pair<std::string, nlohmann::json>> {
             { "create_category", { { "workspaceId", "w1" }, { "name", " \t " }, { "chargeable", true }, { "global", false } } },
             { "update_category", { { "id", (*own)["id"] }, { "name", "\u3000" }, { "chargeable", true } } } }) {
        // The names hold nothing but blanks, including the wide space U+3000, and are refused on
        // creation as well as on renaming.
        auto refused = call(command, args);
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), "Category name is required");
    }
    EXPECT_FALSE(call("create_category", { { "workspaceId", "w1" }, { "name", "x" } })); // every argument is required

    std::string own_id = (*own)["id"];
    ASSERT_TRUE(call("set_category_order", { { "ids", { "gcat-research", own_id, "gcat-meeting" } } }));
    auto w1 = names_of(*call("list_categories", { { "workspaceId", "w1" } }));
    ASSERT_GE(w1.size(), 4u);
    // Listed ids come first in the order given; the rest follow by name, starting with Admin
    // (Chargeable).
    EXPECT_EQ((std::vector<std::string>(w1.begin(), w1.begin() + 4)), (std::vector<std::string> { "Research", "Design", "Meeting", "Admin (Chargeable)" }));
    auto w2 = names_of(*call("list_categories", { { "workspaceId", "w2" } }));
    EXPECT_EQ(w2.front(), "Research"); // a global row's place is shared
    EXPECT_EQ(std::ranges::count(w2, "Design"), 0);

    // Renamed before it is deleted, so the lookup below can show that the latest name is kept.
    ASSERT_TRUE(call("update_category", { { "id", own_id }, { "name", "Design work" }, { "chargeable", true } }));
    ASSERT_TRUE(call("delete_category", { { "id", own_id } }));
    EXPECT_EQ(std::ranges::count(names_of(*call("list_categories", { { "workspaceId", "w1" } })), "Design work"), 0);
    // Deleting hides a category but keeps its name for lookups by id. The unknown id is left out,
    // and the answer follows the order of the request.
    auto named = call("category_names", { { "ids", { own_id, "nope", "gcat-meeting" } } });
    ASSERT_TRUE(named);
    EXPECT_EQ(*named, (nlohmann::json { { { "id", own_id }, { "name", "Design work" }, { "hidden", true } },
                          { { "id", "gcat-meeting" }, { "name", "Meeting" }, { "hidden", false } } }));
    EXPECT_EQ(*call("category_names", { { "ids", nlohmann::json::array() } }), nlohmann::json::array());
}

} // namespace
} // namespace tovelin::testing
