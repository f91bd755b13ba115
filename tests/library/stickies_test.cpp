/*
 * Sends the sticky commands through the dispatcher and checks the replies, the stored positions
 * and the events named "stickies-changed-" plus a workspace id. The fixture adds two workspaces,
 * ws1 and ws2, to the database that the base class has made. Tests change data through the
 * commands, take an event mark before the part they watch and compare the names emitted after it.
 * Positions are read through list_stickies, so its order is checked along with them.
 */
#include "library_fixture.h"

namespace tovelin::testing {
namespace {

using nlohmann::json;

class Stickies : public LibraryFixture {
protected:
    // The base setup comes first because it makes the database. The guard taken here ends with the
    // function, before a test sends commands that need the lock.
    void SetUp() override
    {
        LibraryFixture::SetUp();
        // Stickies are kept only for a workspace this device holds.
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        // A workspaces table that already exists is accepted, and the insert names its columns so
        // as not to depend on their order.
        auto made = guard->connection().exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL);"
                                             "INSERT INTO workspaces (id, name) VALUES ('ws1', 'One'), ('ws2', 'Two')");
        ASSERT_TRUE(made) << made.error();
    }
    json add(std::string const& workspace, std::string const& name, json icon = nullptr)
    {
        json args { { "workspaceId", workspace }, { "name", name }, { "url", "https://" + name + ".test/" } };
        if (!icon.is_null())
            args["icon"] = icon;
        return ok("add_sticky", args);
    }
    // Gives each sticky as name and position in the order of the answer: "b@1" is b at position 1.
    std::vector<std::string> names(std::string const& workspace)
    {
        std::vector<std::string> found;
        for (auto const& row : ok("list_stickies", { { "workspaceId", workspace } }))
            found.push_back(row["name"].get<std::string>() + "@" + std::to_string(row["position"].get<std::int64_t>()));
        return found;
    }
};

TEST_F(Stickies, AddingTakesTheNextPositionAndAnswersTheStoredLink)
{
    auto mark = event_mark();
    auto first = add("ws1", "a");
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    // The id is made by the command and so is taken from the answer; the other fields are compared
    // with fixed values.
    EXPECT_EQ(first, (json { { "id", first["id"] }, { "workspaceId", "ws1" }, { "name", "a" }, { "url", "https://a.test/" }, { "icon", nullptr },
                         { "position", 0 } }));
    add("ws1", "b", "data:image/png;base64,AAAA");
    ok("delete_sticky", { { "id", first["id"] } });
    // The next position follows the highest in use, not the number of rows. With a at 0 deleted,
    // only b at 1 is left, so c gets 2; a count would give 1 and collide with b.
    EXPECT_EQ(add("ws1", "c")["position"], 2);
    EXPECT_EQ(names("ws1"), (std::vector<std::string> { "b@1", "c@2" }));
    // Three adds and one delete make four events; listing adds none.
    EXPECT_EQ(events_since(mark).size(), 4u);
}

TEST_F(Stickies, UpdateReplacesEveryFieldAndClearsTheIcon)
{
    auto link = add("ws1", "a", "https://icons.test/a.png");
    auto mark = event_mark();
    // The request carries no icon, and the stored one becomes NULL instead of being kept. The
    // position is not part of an update and stays 0.
    ok("update_sticky", { { "id", link["id"] }, { "name", "A" }, { "url", "https://b.test/" } });
    EXPECT_EQ(rows("SELECT name, url, icon, position FROM stickies"), (std::vector<std::string> { "A|https://b.test/|<null>|0" }));
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "stickies-changed-ws1" }));

    // Unknown ids: no error, no event.
    mark = event_mark();
    EXPECT_EQ(ok("update_sticky", { { "id", "nobody" }, { "name", "x" }, { "url", "y" }, { "icon", nullptr } }), json(nullptr));
    EXPECT_EQ(ok("delete_sticky", { { "id", "nobody" } }), json(nullptr));
    EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(Stickies, MovingAnnouncesTheFormerAndTheTargetWorkspace)
{
    auto a = add("ws1", "a");
    add("ws2", "z");
    auto mark = event_mark();
    ok("move_sticky", { { "id", a["id"] }, { "targetWorkspaceId", "ws2" } });
    EXPECT_EQ(names("ws2"), (std::vector<std::string> { "z@0", "a@1" }));
    EXPECT_TRUE(names("ws1").empty());
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "stickies-changed-ws1", "stickies-changed-ws2" }));

    mark = event_mark();
    // Moving a link to the workspace it is already in still puts it at the end: the highest
    // position there is its own 1, so it gets 2. Former and target workspace are the same, hence
    // the same event twice.
    ok("move_sticky", { { "id", a["id"] }, { "targetWorkspaceId", "ws2" } });
    EXPECT_EQ(names("ws2"), (std::vector<std::string> { "z@0", "a@2" }));
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "stickies-changed-ws2", "stickies-changed-ws2" }));

    mark = event_mark();
    // An unknown id has no former workspace to announce, but the target is announced all the same.
    ok("move_sticky", { { "id", "nobody" }, { "targetWorkspaceId", "ws9" } });
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "stickies-changed-ws9" }));
}

TEST_F(Stickies, ReorderSetsTheListedOrderAndRollsBackOnFailure)
{
    auto a = add("ws1", "a");
    auto b = add("ws1", "b");
    auto c = add("ws1", "c");
    auto other = add("ws2", "o");
    // A link's position is its rank in the list: b 0, c 1, a 2. The link of ws2 stands at rank 3
    // but keeps its 0, because only links of the named workspace are changed, and the unknown id
    // is passed over.
    ok("reorder_stickies", { { "workspaceId", "ws1" }, { "orderedIds", { b["id"], c["id"], a["id"], other["id"], "nobody" } } });
    EXPECT_EQ(names("ws1"), (std::vector<std::string> { "b@0", "c@1", "a@2" }));
    EXPECT_EQ(names("ws2"), (std::vector<std::string> { "o@0" }));

    // A partial list leaves the others where they were: two links can share a position.
    ok("reorder_stickies", { { "workspaceId", "ws1" }, { "orderedIds", { c["id"] } } });
    EXPECT_EQ(names("ws1"), (std::vector<std::string> { "b@0", "c@0", "a@2" }));

    auto mark = event_mark();
    EXPECT_EQ(ok("reorder_stickies", { { "workspaceId", "ws1" }, { "orderedIds", json::array() } }), json(nullptr));
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "stickies-changed-ws1" }));

    // The trigger makes SQLite refuse the new position of a. RAISE(ABORT) undoes only the
    // statement that met it and leaves an open transaction open, so giving up the whole reorder is
    // left to the command.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF position ON stickies WHEN NEW.id = '" + a["id"].get<std::string>()
        + "' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    mark = event_mark();
    auto answer = call("reorder_stickies", { { "workspaceId", "ws1" }, { "orderedIds", { a["id"], b["id"], c["id"] } } });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "refused by test");
    EXPECT_EQ(names("ws1"), (std::vector<std::string> { "b@0", "c@0", "a@2" }));
    EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(Stickies, APoisonedLockFailsEveryCommand)
{
    poison();
    auto mark = event_mark();
    for (auto const& command : { "list_stickies", "add_sticky", "update_sticky", "delete_sticky", "move_sticky", "reorder_stickies" }) {
        SCOPED_TRACE(command);
        // One argument object serves all the commands: it holds every key they need, so each gets
        // as far as the lock.
        auto answer = call(command, { { "workspaceId", "ws1" }, { "id", "x" }, { "name", "n" }, { "url", "u" }, { "targetWorkspaceId", "ws2" },
                                        { "orderedIds", json::array() } });
        EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(events_since(mark).empty());
}

} // namespace
} // namespace tovelin::testing
