/*
 * Runs the contact commands through the app and checks each result in up to three places: the JSON
 * answer, the rows read back by SQL, and the change events sent to the windows. Tests that check
 * events drain them with take_events just before the step under test, so those of the setup are
 * not counted, and tests that check stamps move the clock first. Plan tests explain SQL written
 * out here, and the last fixture counts database steps. The batch tests share a trigger that makes
 * a commit fail, to show what is kept and what is rolled back.
 */
#include "contacts_fixture.h"

#include "support/db_steps.h"
#include "sync/cloud_runtime.h"

#include <algorithm>

#include <fmt/format.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Keeps the order of the list, so comparing the result with a vector checks sorting as well as
    // content.
    std::vector<std::string> names(Json const& list)
    {
        std::vector<std::string> out;
        for (auto const& contact : list)
            out.push_back(contact["name"]);
        return out;
    }

    // Adds plan reading to the shared contacts fixture; the tests judge a query by words in its
    // plan, not by its running time.
    class ContactsStore : public ContactsFixture {
    protected:
        // The detail column of EXPLAIN QUERY PLAN, each step followed by "; ".
        std::string query_plan(std::string const& sql)
        {
            // The checks here are EXPECT and not ASSERT because an ASSERT returns without a value
            // and cannot stand in a function that returns a string.
            std::string plan;
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            // Without the lock there is no connection to dereference, so the plan stays empty; the
            // failed check above already marks the test.
            if (!guard)
                return plan;
            auto statement = (*guard)->prepare("EXPLAIN QUERY PLAN " + sql);
            EXPECT_TRUE(statement) << statement.error();
            while (statement) {
                // A step has three outcomes: an error, which is reported and ends the loop, no
                // further row, which ends it quietly, or a row to read.
                auto row = statement->step();
                EXPECT_TRUE(row) << row.error();
                if (!row || !*row)
                    break;
                // Column 3 is the detail text; the columns before it are numbers that tie the
                // plan's steps together.
                plan += statement->column_text(3) + "; ";
            }
            return plan;
        }
    };

    TEST_F(ContactsStore, BuildsTheNameFromTrimmedFirstAndLastNames)
    {
        // Names are held as Json so that a case can pass null as well as text.
        struct Case {
            Json first, last;
            std::string name, first_name, last_name;
        };
        // Each case gives the two inputs, then the full name and the two stored parts. A null
        // first name with "Smith" gives the name "Smith" with no leading space and a first name of
        // "", not null. The inner space of "小龙 🐉" survives, since trimming touches the ends alone.
        std::vector<Case> const cases {
            { "  Ada ", " Lovelace ", "Ada Lovelace", "Ada", "Lovelace" },
            { nullptr, "Smith", "Smith", "", "Smith" },
            { "Плато́н", nullptr, "Плато́н", "Плато́н", "" },
            { " 李 ", " 小龙 🐉 ", "李 小龙 🐉", "李", "小龙 🐉" },
        };
        for (auto const& c : cases) {
            auto saved = save({ { "workspaceId", "w1" }, { "firstName", c.first }, { "lastName", c.last } });
            EXPECT_EQ(saved["name"], c.name);
            EXPECT_EQ(saved["firstName"], c.first_name);
            EXPECT_EQ(saved["lastName"], c.last_name);
            // Reads the row as well, since a correct answer alone would not show that the same
            // name was stored.
            EXPECT_EQ(cell("SELECT name FROM contacts WHERE id = '" + saved["id"].get<std::string>() + "'"), c.name);
        }
    }

    TEST_F(ContactsStore, AnswersTheRecordWithEveryKeyInOrderAndQueuesItForPush)
    {
        auto saved = save({ { "workspaceId", "w1" }, { "firstName", "Ada" }, { "email", " Ada@X.com " } });
        save({ { "workspaceId", "w1" }, { "firstName", "Bo" } });
        // The 17 keys are those listed in order by the next test; a key added to the record
        // changes both.
        EXPECT_EQ(saved.size(), 17u);
        // Names are trimmed but the e-mail is stored as given, with its outer spaces and capitals.
        EXPECT_EQ(saved["email"], " Ada@X.com ");
        EXPECT_EQ(saved["dnd"], false);
        EXPECT_TRUE(saved["archivedAt"].is_null());
        // Nobody is signed in here, so the contact has no author and its row belongs to the user
        // "local".
        EXPECT_TRUE(saved["createdBy"].is_null());
        EXPECT_EQ(saved["createdAt"], now());
        // The save gave no id, so one was made for it, 36 characters long.
        EXPECT_EQ(saved["id"].get<std::string>().size(), 36u);
        EXPECT_EQ(cell("SELECT user_id FROM contacts WHERE first_name = 'Ada'"), "local");
        // Two saves of different contacts leave two rows waiting for the push, one for each.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'contacts'"), "2");
    }

    TEST_F(ContactsStore, KeysOfTheAnswerComeInTheRecordOrder)
    {
        std::string answer;
        // The raw answer text is taken because nlohmann::json sorts object keys, which would hide
        // the order being tested.
        shell.invoke("main", "contact_save", R"({"input":{"workspaceId":"w1","firstName":"Ada"}})", [&](bool, std::string text) { answer = text; });
        // The callback writes into the local answer, so the shell has to finish its work before
        // the text is parsed.
        shell.run_until_idle();
        // The ordered variant keeps the keys as they stand in the text, unlike Json.
        auto record = nlohmann::ordered_json::parse(answer);
        std::vector<std::string> keys;
        for (auto const& item : record.items())
            keys.push_back(item.key());
        std::vector<std::string> const expected { "id", "workspaceId", "name", "role", "company", "email", "phone", "links", "notes", "createdBy",
            "updatedAt", "tags", "dnd", "firstName", "lastName", "createdAt", "archivedAt" };
        EXPECT_EQ(keys, expected);
    }

    TEST_F(ContactsStore, RefusesANamelessContactAndWritesNothing)
    {
        // Drops the events of the setup, so that the empty list at the end speaks for the refused
        // saves alone.
        take_events();
        // One input has no name keys and the other has a space and a tab; both come to an empty
        // name once trimmed.
        for (Json const& input : { Json { { "workspaceId", "w1" } }, Json { { "workspaceId", "w1" }, { "firstName", "  " }, { "lastName", "\t" } } }) {
            auto answer = call("contact_save", { { "input", input } });
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), "A contact needs a name.");
        }
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "0");
        EXPECT_TRUE(take_events().empty());
    }

    // A contact of a workspace this device does not hold would be shown by no list.
    TEST_F(ContactsStore, RefusesAContactForAWorkspaceThatIsNotHereNewOrMoved)
    {
        // An existing contact is needed for the move case: its id is used again with a workspace
        // that does not exist.
        auto kept = save(Json { { "workspaceId", "w1" }, { "firstName", "Ana" } })["id"].get<std::string>();
        take_events();
        struct Case {
            char const* name;
            Json input;
            char const* error;
        };
        // The third id is 70 x's followed by an é. The message quotes just the leading x's and
        // three dots, so a long id cannot fill the message and the cut does not fall inside the
        // two-byte letter.
        Case const cases[] = {
            { "new", Json { { "workspaceId", "nowhere" }, { "firstName", "Bo" } }, R"(workspaceId: there is no workspace "nowhere")" },
            { "moved away", Json { { "id", kept }, { "workspaceId", "gone-ws" }, { "firstName", "Ana" } }, R"(workspaceId: there is no workspace "gone-ws")" },
            { "an id cut short in the message", Json { { "workspaceId", std::string(70, 'x') + "é" }, { "firstName", "Cy" } },
              "workspaceId: there is no workspace \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...\"" },
        };
        for (auto const& c : cases) {
            auto answer = call("contact_save", { { "input", c.input } });
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(answer.error(), c.error) << c.name;
        }
        // One row still in w1 shows both that no new contact was written and that the refused move
        // changed nothing.
        EXPECT_EQ(cell("SELECT group_concat(workspace_id || ':' || name) FROM contacts"), "w1:Ana");
        EXPECT_TRUE(take_events().empty());
    }

    TEST_F(ContactsStore, TakesTheTwelveValueArrayAndRefusesOtherLengthsAndWrongTypes)
    {
        // The array form is read by position: id, workspace, first and last name come first, the
        // e-mail is seventh and the do-not-disturb flag is twelfth. Reordering these fields would
        // silently change what such callers store.
        auto saved = save(Json::array({ "fixed-id", "w1", "Ada", "Lovelace", nullptr, nullptr, "a@x.com", nullptr, nullptr, nullptr, nullptr, true }));
        EXPECT_EQ(saved["id"], "fixed-id");
        EXPECT_EQ(saved["dnd"], true);
        // Four refusals: eleven values instead of twelve, a number as the first name, no
        // workspaceId, and a text where a boolean is expected.
        for (Json const& input : { Json::array({ "x", "w1", "Ada", "Lovelace", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr }),
                 Json { { "workspaceId", "w1" }, { "firstName", 5 } }, Json { { "firstName", "Ada" } },
                 Json { { "workspaceId", "w1" }, { "firstName", "Ada" }, { "dnd", "yes" } } }) {
            auto answer = call("contact_save", { { "input", input } });
            EXPECT_FALSE(answer) << input.dump();
        }
        // The one row is the array saved first; none of the refused inputs added another.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "1");
    }

    TEST_F(ContactsStore, ASaveReplacesEditableFieldsAndKeepsAuthorCreationAndArchive)
    {
        // The sign-in comes before the first save because the author is taken when the contact is
        // created.
        sign_in("acct-1");
        auto first = save({ { "workspaceId", "w1" }, { "firstName", "Ada" }, { "role", "CFO" }, { "dnd", true } });
        auto id = first["id"].get<std::string>();
        ASSERT_TRUE(call("contact_archive", { { "id", id }, { "archived", true } }));
        // Taken before the clock moves, so the later comparison can tell the original archive
        // stamp from one set by the second save.
        auto archived_at = now();
        advance(std::chrono::seconds(60));
        // Leaves out role and dnd on purpose. A save replaces and does not merge, so "CFO" becomes
        // null and true becomes false.
        auto second = save({ { "id", id }, { "workspaceId", "w1" }, { "firstName", "Ada" } });
        EXPECT_TRUE(second["role"].is_null());
        EXPECT_EQ(second["dnd"], false);
        EXPECT_EQ(second["createdBy"], "acct-1");
        EXPECT_EQ(second["createdAt"], first["createdAt"]);
        // Saving an archived contact does not bring it back; contact_archive is used for that
        // elsewhere in these tests.
        EXPECT_EQ(second["archivedAt"], archived_at);
        EXPECT_EQ(second["updatedAt"], now());
    }

    TEST_F(ContactsStore, MovingAContactTakesItsFiledEmailsAlongAndTellsBothWorkspaces)
    {
        auto id = save({ { "workspaceId", "w1" }, { "firstName", "Bob" } })["id"].get<std::string>();
        // m1 and m2 belong to the contact, while m3 is in the same workspace under another contact
        // id. It shows that the move picks e-mails by contact and not by workspace.
        exec("INSERT INTO contact_emails (id, workspace_id, contact_id, from_addr) VALUES ('m1', 'w1', '" + id + "', 'a@x'), ('m2', 'w1', '" + id
            + "', 'b@x'), ('m3', 'w1', 'someone-else', 'c@x')");
        take_events();
        // Moves the clock so that the stamp expected on m1 is the time of the move and not that of
        // the first save.
        advance(std::chrono::seconds(30));
        save({ { "id", id }, { "workspaceId", "w2" }, { "firstName", "Bob" } });
        EXPECT_EQ(cell("SELECT group_concat(DISTINCT workspace_id) FROM contact_emails WHERE contact_id = '" + id + "'"), "w2");
        // The moved e-mails get a new stamp along with their new workspace.
        EXPECT_EQ(cell("SELECT updated_at FROM contact_emails WHERE id = 'm1'"), std::to_string(now()));
        EXPECT_EQ(cell("SELECT workspace_id FROM contact_emails WHERE id = 'm3'"), "w1");
        auto events = take_events();
        // The workspace moved to is told first, then the one left. Without the second event, a
        // list open on w1 would go on showing Bob.
        EXPECT_EQ(events, (std::vector<std::string> { "contacts-changed-w2", "contacts-changed-w1" }));
        auto lines = log_lines("contact ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "contact " + id + ": moved w1 -> w2 with 2 logged email(s)");

        // A move without filed e-mails writes no log line.
        save({ { "id", id }, { "workspaceId", "w1" }, { "firstName", "Bob" } });
        // Cy is created under an id chosen by the caller, then moved by the next save with the
        // same id.
        save({ { "workspaceId", "w1" }, { "id", "other" }, { "firstName", "Cy" } });
        save({ { "workspaceId", "w2" }, { "id", "other" }, { "firstName", "Cy" } });
        // The log is not drained by reading. The two lines are Bob's first move and his move back,
        // each with two e-mails; Cy's move has none and adds no line.
        EXPECT_EQ(log_lines("contact ").size(), 2u);
    }

    TEST_F(ContactsStore, ArchiveAndDeleteOfAnUnknownIdSucceedSilently)
    {
        // Both commands answer success for an id that matches no row, but send no event, as no
        // list has changed.
        take_events();
        EXPECT_TRUE(call("contact_archive", { { "id", "nope" }, { "archived", true } }));
        EXPECT_TRUE(call("contact_delete", { { "id", "nope" } }));
        EXPECT_TRUE(take_events().empty());
    }

    TEST_F(ContactsStore, ArchiveSetsAndClearsTheStampAndDeleteLeavesEmailsAndDeals)
    {
        auto id = save({ { "workspaceId", "w1" }, { "firstName", "Ada" } })["id"].get<std::string>();
        ASSERT_TRUE(call("contact_archive", { { "id", id }, { "archived", true } }));
        EXPECT_EQ(cell("SELECT archived_at FROM contacts WHERE id = '" + id + "'"), std::to_string(now()));
        ASSERT_TRUE(call("contact_archive", { { "id", id }, { "archived", false } }));
        // The text "<null>" is how cell shows an SQL NULL, so an empty string in the column would
        // not pass.
        EXPECT_EQ(cell("SELECT archived_at FROM contacts WHERE id = '" + id + "'"), "<null>");
        // An e-mail and a deal that point at the contact, to see what its deletion does to them.
        exec("INSERT INTO contact_emails (id, workspace_id, contact_id) VALUES ('m1', 'w1', '" + id + "')");
        exec("INSERT INTO deals (id, workspace_id, title, contact_id) VALUES ('d1', 'w1', 'Deal', '" + id + "')");
        take_events();
        ASSERT_TRUE(call("contact_delete", { { "id", id } }));
        EXPECT_EQ(take_events(), (std::vector<std::string> { "contacts-changed-w1" }));
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "0");
        // The e-mail and the deal keep the id of a contact that is gone, so code reading
        // contact_id has to expect an id with no row behind it.
        EXPECT_EQ(cell("SELECT contact_id FROM contact_emails WHERE id = 'm1'"), id);
        EXPECT_EQ(cell("SELECT contact_id FROM deals WHERE id = 'd1'"), id);
        // The deletion itself is queued: the outbox row stays after the contact's row is gone and
        // carries the deleted mark.
        EXPECT_EQ(cell("SELECT deleted FROM sync_outbox WHERE collection = 'contacts' AND id = '" + id + "'"), "1");
    }

    TEST_F(ContactsStore, ListsSortCaseInsensitivelyAndTheCrossWorkspaceListSkipsArchivedWorkspaces)
    {
        for (auto const& [ws, name] : std::vector<std::pair<std::string, std::string>> {
                 { "w1", "Carol" }, { "w1", "bob" }, { "w2", "Alice" }, { "w3", "Hidden" } })
            save({ { "workspaceId", ws }, { "firstName", name } });
        // A row an earlier build let in for a workspace that is not here.
        exec("INSERT INTO contacts (id, workspace_id, name, first_name) VALUES ('orphan', 'no-such', 'Orphan', 'Orphan')");
        // Archived after the rows above, to show that an archived contact still appears in both
        // full lists, unlike an archived workspace's contacts.
        auto archived = save({ { "workspaceId", "w1" }, { "firstName", "Zed" } });
        ASSERT_TRUE(call("contact_archive", { { "id", archived["id"] }, { "archived", true } }));

        // Plain byte order would put "Carol" before "bob", as capitals come first; the list
        // ignores case and gives bob, Carol, Zed.
        EXPECT_EQ(names(ok("contacts_list", { { "workspaceId", "w1" } })), (std::vector<std::string> { "bob", "Carol", "Zed" }));
        auto all = ok("contacts_list_all", Json::object());
        // Neither Hidden, in w3, nor Orphan, whose workspace has no row, is in this list.
        EXPECT_EQ(names(all), (std::vector<std::string> { "Alice", "bob", "Carol", "Zed" }));
        // Each row of this list also carries its workspace's name: Alice is in w2, "Other", and
        // bob in w1, "Acme".
        EXPECT_EQ(all[0]["workspaceName"], "Other");
        EXPECT_EQ(all[1]["workspaceName"], "Acme");
    }

    TEST_F(ContactsStore, OpeningTheDatabaseSplitsNamesOfRowsWithoutAFirstName)
    {
        // Written by SQL because contact_save fills in the first name, and these rows have to lack
        // it.
        exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('a', 'w1', 'Ada Lovelace King'), ('p', 'w1', 'Plato')");
        // This row has a first name already, and a last name that differs from the rest of its
        // full name, so a split made by mistake would show.
        exec("INSERT INTO contacts (id, workspace_id, name, first_name, last_name) VALUES ('k', 'w1', 'Kept As Is', 'Kept', 'As Is Really')");
        {
            // The guard lives in this block, so the lock is given back before the queries that
            // follow.
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            // Running the schema steps again on the open connection does what opening the file
            // would do, including the split.
            ASSERT_TRUE(init_all_tables(app->schema(), guard->connection()));
        }
        struct Case {
            std::string id, first, last;
        };
        // The cut is at the first space: "Ada Lovelace King" gives "Ada" and "Lovelace King", and
        // "Plato" gives an empty last name.
        for (auto const& c : std::vector<Case> { { "a", "Ada", "Lovelace King" }, { "p", "Plato", "" }, { "k", "Kept", "As Is Really" } }) {
            EXPECT_EQ(cell("SELECT first_name FROM contacts WHERE id = '" + c.id + "'"), c.first);
            EXPECT_EQ(cell("SELECT last_name FROM contacts WHERE id = '" + c.id + "'"), c.last);
        }
    }

    TEST_F(ContactsStore, ProfileReadsEmptyWithoutARowAndASaveReplacesEveryField)
    {
        EXPECT_EQ(ok("contacts_profile_get", { { "workspaceId", "w1" } }),
            (Json { { "workspaceId", "w1" }, { "address", nullptr }, { "phone", nullptr }, { "notes", nullptr } }));
        // The read makes up its empty answer and does not create the row.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM workspace_profile"), "0");
        // The phone is an empty string, not null, and has to come back as such; the other texts
        // carry an accent, currency signs and an emoji.
        Json full { { "workspaceId", "w1" }, { "address", "1 Rue de l'Église, 75001 Paris" }, { "phone", "" }, { "notes", "Pays in €, ¥ or £ 💷" } };
        ASSERT_TRUE(call("contacts_profile_set", { { "profile", full } }));
        EXPECT_EQ(ok("contacts_profile_get", { { "workspaceId", "w1" } }), full);
        take_events();
        advance(std::chrono::seconds(9));
        // Names the workspace and nothing else. The fields left out are cleared, so a caller that
        // changes one field has to send the others too.
        ASSERT_TRUE(call("contacts_profile_set", { { "profile", { { "workspaceId", "w1" } } } }));
        EXPECT_EQ(take_events(), (std::vector<std::string> { "contacts-changed-w1" }));
        EXPECT_EQ(ok("contacts_profile_get", { { "workspaceId", "w1" } }),
            (Json { { "workspaceId", "w1" }, { "address", nullptr }, { "phone", nullptr }, { "notes", nullptr } }));
        // The second save replaced the workspace's row and did not add one, and its stamp is the
        // moved clock's.
        EXPECT_EQ(cell("SELECT COUNT(*) || ' ' || user_id || ' ' || updated_at FROM workspace_profile"), "1 local " + std::to_string(now()));
        // Refused for the missing workspaceId; the next call is refused for a number given as the
        // phone.
        EXPECT_FALSE(call("contacts_profile_set", { { "profile", { { "address", "x" } } } }));
        EXPECT_FALSE(call("contacts_profile_set", { { "profile", { { "workspaceId", "w1" }, { "phone", 5 } } } }));
    }

    TEST_F(ContactsStore, TheCrossWorkspaceListAnswersTheContactsNamedAndNoOthers)
    {
        // Saves one contact and gives back its id, which the expected rows need since ids are made
        // at the save.
        auto id = [&](char const* ws, char const* name) { return save({ { "workspaceId", ws }, { "firstName", name } })["id"].get<std::string>(); };
        auto bob = id("w2", "Bob");
        auto ann = id("w1", "ann");
        auto hidden = id("w3", "Hidden");
        (void)id("w1", "Carol");
        // The ids asked for include one of an archived workspace, one given twice and one that
        // matches nothing.
        auto answer = ok("contacts_list_all", { { "contactIds", { bob, hidden, ann, ann, "nobody" } } });
        ASSERT_TRUE(answer.is_array());
        std::vector<std::string> rows;
        for (auto const& row : answer)
            rows.push_back(row["id"].get<std::string>() + " " + row["workspaceName"].get<std::string>());
        // The answer follows the list's order and not the order asked: bob was named first, but
        // ann sorts before him.
        EXPECT_EQ(rows, (std::vector<std::string> { ann + " Acme", bob + " Other" })) << "named ones of unarchived workspaces, once, in list order";
        // An empty array asks for no contacts. It must not be read as a missing filter, which
        // would answer every workspace's list.
        EXPECT_EQ(ok("contacts_list_all", { { "contactIds", Json::array() } }), Json::array());
        // Refused are 5001 ids at once, ids together with a page's limit, and a bare string
        // instead of an array.
        for (Json const& bad : { Json { { "contactIds", std::vector<std::string>(5001, ann) } }, Json { { "contactIds", { ann } }, { "limit", 5 } },
                 Json { { "contactIds", ann } } })
            EXPECT_FALSE(call("contacts_list_all", bad)) << bad.dump().substr(0, 60);
    }

    // A page of a long list read with a sort of every row holds the database lock, and every
    // window waiting on it, for a sort of the whole list at each page.
    TEST_F(ContactsStore, APageOfEveryLongListIsReadInOrderFromAnIndexWithNoSort)
    {
        struct Case {
            char const* list;
            std::string sql;
            bool one_workspace = true; // reads only that workspace's rows, never the whole table
        };
        // The plans are made from the texts given here, so a list query that changes in the
        // program has to be changed here as well. In the two cases after a row, the collation on
        // the literal makes the name comparison follow the ORDER BY, which lets the index start at
        // that row.
        std::vector<Case> const cases {
            { "a workspace's contacts", "SELECT id FROM contacts WHERE workspace_id = 'w1' ORDER BY name COLLATE NOCASE, id LIMIT 1000 OFFSET 19000" },
            { "every workspace's contacts", "SELECT c.id, w.name FROM contacts c JOIN workspaces w ON w.id = c.workspace_id WHERE w.archived_at IS NULL "
                                            "ORDER BY c.name COLLATE NOCASE, c.id LIMIT 1000 OFFSET 19000",
                false },
            { "a workspace's contacts after a row", "SELECT id FROM contacts WHERE workspace_id = 'w1' AND (name, id) > ('Person 1' COLLATE NOCASE, 'x') "
                                                    "ORDER BY name COLLATE NOCASE, id LIMIT 1000 OFFSET 0" },
            { "every workspace's contacts after a row", "SELECT c.id, w.name FROM contacts c JOIN workspaces w ON w.id = c.workspace_id "
                                                        "WHERE w.archived_at IS NULL AND (c.name, c.id) > ('Person 1' COLLATE NOCASE, 'x') "
                                                        "ORDER BY c.name COLLATE NOCASE, c.id LIMIT 1000 OFFSET 0",
                false },
            { "a board column's deals", "SELECT id, title, value_minor FROM deals WHERE workspace_id = 'w1' AND stage = 'lead' "
                                        "ORDER BY stage_changed_at DESC, id LIMIT 100 OFFSET 1900" },
            { "a workspace's history", "SELECT id, url, title, visited_at FROM browsing_history WHERE user_id = 'local' AND workspace_id = 'w1' "
                                       "AND '' = '' ORDER BY visited_at DESC, rowid DESC LIMIT 500 OFFSET 99000" },
            { "a workspace's history searched", "SELECT id, url, title, visited_at FROM browsing_history WHERE user_id = 'local' "
                                                "AND workspace_id = 'w1' AND (url LIKE '%a%' ESCAPE '\\' OR title LIKE '%a%' ESCAPE '\\') "
                                                "ORDER BY visited_at DESC, rowid DESC LIMIT 500 OFFSET 1000" },
        };
        for (int i = 0; i < 300; ++i) {
            auto n = std::to_string(i);
            // Every third row goes to w2, starting with row 0, so w1 gets 200 of the 300 and a
            // filter on the workspace has something to leave out.
            char const* ws = i % 3 ? "w1" : "w2";
            save({ { "workspaceId", ws }, { "firstName", "Person " + n } });
            // The integer division gives four rows in turn the same stamp, rows 0 to 3 the stamp
            // 0, so the order depends on the second sort column too.
            exec(fmt::format("INSERT INTO deals (id, workspace_id, title, stage, stage_changed_at) VALUES ('d{0}', '{1}', 'Deal {0}', '{2}', {3})", n,
                ws, i % 2 ? "lead" : "won", i / 4));
            exec(fmt::format("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) "
                             "VALUES ('h{0}', 'local', '{1}', 'https://a.example/{0}', 'Page {0}', {2})",
                n, ws, i / 4));
        }
        // Gives the planner statistics of these tables, so the plans are checked as chosen from
        // real counts and not from its defaults.
        exec("ANALYZE");
        for (auto const& c : cases) {
            SCOPED_TRACE(c.list);
            auto plan = query_plan(c.sql);
            // SQLite names a temporary B-tree in the plan when it sorts rows itself; its absence
            // means the index already gives the order.
            EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
            // A list across workspaces may walk a whole index in order, which the plan calls a
            // SCAN, so this check is for the one-workspace queries.
            if (c.one_workspace) {
                EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
            }
        }
    }

    TEST_F(ContactsStore, ListsAnswerPagesThatAddUpToTheWholeList)
    {
        // Equal names sort by id, so no page repeats or skips one of them; names alike but for the
        // case of letters beyond ASCII are not equal to the order.
        for (auto const& [ws, name] : std::vector<std::pair<std::string, std::string>> { { "w1", "Carol" }, { "w1", "bob" }, { "w1", "Bob" },
                 { "w1", "anna" }, { "w1", "Bob" }, { "w1", "Émile" }, { "w1", "émile" }, { "w2", "Alice" }, { "w2", "bob" }, { "w3", "Hidden" } })
            save({ { "workspaceId", ws }, { "firstName", name } });
        // Ids and not names are compared, because three of these contacts are equal to the order
        // and two of those have the very same name.
        auto ids = [](Json const& list) {
            std::vector<std::string> out;
            for (auto const& contact : list)
                out.push_back(contact["id"]);
            return out;
        };
        // The total is written by hand: w1 has 7 contacts, and w2 adds 2 for the cross-workspace
        // list. Hidden, in w3, is not counted.
        struct Case {
            char const* command;
            Json args;
            std::int64_t total;
        };
        for (auto const& c : std::vector<Case> { { "contacts_list", { { "workspaceId", "w1" } }, 7 }, { "contacts_list_all", Json::object(), 9 } }) {
            SCOPED_TRACE(c.command);
            auto whole = ok(c.command, c.args);
            ASSERT_TRUE(whole.is_array()) << "a caller without a page gets the whole list as before";
            for (std::int64_t size : { 1, 2, 4, 10 }) {
                std::vector<std::string> joined;
                // Running to total plus size reads at least one page past the end. With 7 contacts
                // and pages of 4 the offsets are 0, 4 and 8, and the page at 8 has to be empty yet
                // still report the total.
                for (std::int64_t offset = 0; offset < c.total + size; offset += size) {
                    auto args = c.args;
                    args["offset"] = offset;
                    args["limit"] = size;
                    auto page = ok(c.command, args);
                    EXPECT_EQ(page["total"], c.total);
                    EXPECT_LE(page["rows"].size(), static_cast<std::size_t>(size));
                    for (auto const& id : ids(page["rows"]))
                        joined.push_back(id);
                }
                EXPECT_EQ(joined, ids(whole)) << "pages of " << size;
                // Read in order, each page after the last row of the one before: the same pages.
                std::vector<std::string> keyed;
                // Stays null for the first page, which has no row before it and is asked for by
                // offset alone.
                Json after;
                for (std::int64_t offset = 0; offset < c.total + size; offset += size) {
                    auto args = c.args;
                    args["offset"] = offset;
                    args["limit"] = size;
                    // The same page asked for by its place, as the measure for the keyed request
                    // below.
                    auto by_place = ok(c.command, args);
                    if (!after.is_null())
                        args["after"] = after;
                    auto page = ok(c.command, args);
                    // Whole answers are compared, counts included, so a caller can change from one
                    // way of paging to the other at any page.
                    EXPECT_EQ(page, by_place) << "from " << offset << ", pages of " << size;
                    EXPECT_EQ(page["total"], c.total);
                    for (auto const& row : page["rows"]) {
                        keyed.push_back(row["id"]);
                        // The last row of the page leaves its key here for the next one. An empty
                        // page past the end leaves the key as it was.
                        after = Json { { "name", row["name"] }, { "id", row["id"] } };
                    }
                }
                EXPECT_EQ(keyed, ids(whole)) << "pages of " << size << " after a row";
            }
        }
        // A page after a row no longer there starts where that row would be.
        auto list = ok("contacts_list", { { "workspaceId", "w1" } });
        // The third row is the middle one of the three that sort as "bob", so the name alone
        // cannot tell where to go on and the id has to decide.
        auto gone = list[2];
        ok("contact_delete", { { "id", gone["id"] } });
        auto after_gone = ok("contacts_list", { { "workspaceId", "w1" }, { "limit", 10 }, { "after", { { "name", gone["name"] }, { "id", gone["id"] } } } });
        // Expected are the rows from the fourth on, as the list stood before the deletion: nothing
        // is skipped or repeated.
        EXPECT_EQ(ids(after_gone["rows"]), ids(Json(std::vector<Json>(list.begin() + 3, list.end()))));
        // A key of any shape but the last row's name and id is refused by name.
        for (Json const& bad : { Json("Bob"), Json { { "name", "Bob" } }, Json { { "name", "Bob" }, { "id", 7 } },
                 Json { { "name", std::string(201, 'x') }, { "id", "x" } }, Json { { "name", "Bob" }, { "id", "a\nb" } },
                 Json { { "name", "Bob" }, { "id", std::string(129, 'x') } } }) {
            // The bad keys are a bare string, a missing id, a number as the id, a name of 201
            // characters, an id holding a line break and an id of 129 characters.
            auto refused = call("contacts_list", { { "workspaceId", "w1" }, { "limit", 2 }, { "after", bad } });
            EXPECT_FALSE(refused) << bad.dump();
            EXPECT_NE(refused.error().find("after"), std::string::npos) << refused.error();
        }
        // A search and a key cannot be combined; searched pages are asked for by offset.
        EXPECT_FALSE(call("contacts_list", { { "workspaceId", "w1" }, { "search", "b" }, { "limit", 2 }, { "after", { { "name", "Bob" }, { "id", "x" } } } }));
        auto all = ok("contacts_list_all", { { "limit", 3 } });
        // Two workspaces are counted, w1 and w2, though w3 has a contact as well.
        EXPECT_EQ(all["workspaces"], 2);
        // A limit of zero, a negative offset and a limit given as text are refused, not corrected.
        for (Json const& bad : { Json { { "limit", 0 } }, Json { { "limit", 2 }, { "offset", -1 } }, Json { { "limit", "ten" } } })
            EXPECT_FALSE(call("contacts_list_all", bad)) << bad.dump();
    }

    // A picker searches as a person types: a page of the workspace's unarchived contacts whose name
    // holds the text, found however far down the list they are, with % and _ taken as typed.
    TEST_F(ContactsStore, ASearchPageFindsUnarchivedNamesHoldingTheTextAnywhereInTheList)
    {
        // Three hundred names that sort between "Bobby" and "Zoë Bobrow", so the last match lies
        // far beyond a first page of ten.
        for (int i = 0; i < 300; ++i)
            exec(fmt::format("INSERT INTO contacts (id, workspace_id, name, first_name) VALUES ('n{0}', 'w1', 'Filler {0:03}', 'Filler')", i));
        for (auto const& [ws, name] : std::vector<std::pair<std::string, std::string>> { { "w1", "bob" }, { "w1", "Bobby" }, { "w1", "100% Pure" },
                 { "w1", "a_b" }, { "w1", "axb" }, { "w1", "Zoë Bobrow" }, { "w2", "Bob Elsewhere" } })
            save({ { "workspaceId", ws }, { "firstName", name } });
        // Holds the text "bob" but is archived, so no expected page below may contain it; "Bob
        // Elsewhere" is left out for its workspace.
        auto archived = save({ { "workspaceId", "w1" }, { "firstName", "Bob Gone" } });
        ASSERT_TRUE(call("contact_archive", { { "id", archived["id"] }, { "archived", true } }));
        struct Case {
            std::string text;
            std::int64_t offset, limit;
            std::vector<std::string> expected;
        };
        // The offset counts matches, not contacts: "BOB" matches bob, Bobby and Zoë Bobrow, and
        // offset 1 with limit 1 gives Bobby. "_" finds a_b and not axb, so it does not act as a
        // wildcard. An empty text matches each unarchived name and gives the start of the list.
        for (auto const& c : std::vector<Case> {
                 { "bob", 0, 10, { "bob", "Bobby", "Zoë Bobrow" } },
                 { "BOB", 1, 1, { "Bobby" } },
                 { "%", 0, 10, { "100% Pure" } },
                 { "_", 0, 10, { "a_b" } },
                 { "Filler 299", 0, 10, { "Filler 299" } },
                 { "", 0, 3, { "100% Pure", "a_b", "axb" } },
                 { "nobody", 0, 10, {} },
             }) {
            SCOPED_TRACE(c.text);
            auto page = ok("contacts_list", { { "workspaceId", "w1" }, { "search", c.text }, { "offset", c.offset }, { "limit", c.limit } });
            EXPECT_EQ(names(page["rows"]), c.expected);
        }
        // A search needs a limit, and its text has to be a string; 401 characters are too many.
        for (Json const& bad : { Json { { "workspaceId", "w1" }, { "search", "bob" } },
                 Json { { "workspaceId", "w1" }, { "search", std::string(401, 'b') }, { "limit", 5 } },
                 Json { { "workspaceId", "w1" }, { "search", 5 }, { "limit", 5 } } })
            EXPECT_FALSE(call("contacts_list", bad)) << bad.dump().substr(0, 80);
    }

    // A screen that shows only how many contacts a workspace has reads a page of one: its counts
    // must be those of the whole workspace, kept as contacts are archived and brought back, and be
    // read from the index without reading the contacts themselves.
    TEST_F(ContactsStore, APageCountsTheWorkspacesUnarchivedContactsFromTheIndexAlone)
    {
        // Filled in the order of the saves, so ids[1] is Bo, ids[3] is Di and ids[5] is Fay, the
        // one contact of w2.
        std::vector<std::string> ids;
        for (auto const& [ws, name] : std::vector<std::pair<std::string, std::string>> { { "w1", "Ada" }, { "w1", "Bo" }, { "w1", "Cy" },
                 { "w1", "Di" }, { "w1", "Ed" }, { "w2", "Fay" } })
            ids.push_back(ok("contact_save", { { "input", { { "workspaceId", ws }, { "firstName", name } } } })["id"]);
        using Counts = std::pair<std::int64_t, std::int64_t>;
        // Asks for a single row; the two counts come with it and do not depend on the page's size.
        auto counts = [&](char const* ws) {
            auto page = ok("contacts_list", { { "workspaceId", ws }, { "offset", 0 }, { "limit", 1 } });
            return std::pair { page["total"].get<std::int64_t>(), page["unarchived"].get<std::int64_t>() };
        };
        EXPECT_EQ(counts("w1"), Counts(5, 5));
        for (auto const& id : { ids[1], ids[3], ids[5] })
            ASSERT_TRUE(call("contact_archive", { { "id", id }, { "archived", true } }));
        // Of w1's five, Bo and Di are archived: the total stays 5 and the unarchived count falls
        // to 3.
        EXPECT_EQ(counts("w1"), Counts(5, 3));
        EXPECT_EQ(counts("w2"), Counts(1, 0));
        ASSERT_TRUE(call("contact_archive", { { "id", ids[1] }, { "archived", false } }));
        EXPECT_EQ(counts("w1"), Counts(5, 4));
        // A workspace without contacts answers zeros and not an error or a missing count.
        EXPECT_EQ(counts("w3"), Counts(0, 0));

        // count(archived_at) skips NULLs and so counts the archived contacts: with one of five
        // archived, 5 - 1 = 4 are unarchived.
        auto plan = query_plan("SELECT count(*), count(*) - count(archived_at) FROM contacts WHERE workspace_id = 'w1'");
        // A covering index holds each column the query needs, so the table's own rows are not read
        // for the count.
        EXPECT_NE(plan.find("COVERING INDEX"), std::string::npos) << plan;
    }

    TEST_F(ContactsStore, ABatchRefusesRowByRowWhatTheSingleSaveRefusesAndKeepsTheRest)
    {
        // Has to come before the batch: it takes away the access to w2 that makes Mallory's row a
        // refusal.
        sync::set_member_access(*app, { { "w2", sync::MemberAccess { "member", false, false } } });
        // Rows 1 to 4 are refused for a blank name, a number as the name, a name of 201 characters
        // and a workspace without access. Rows 0 and 5 are good and stand at the two ends, so the
        // batch has to go on after a refusal.
        std::vector<Json> const rows {
            { { "workspaceId", "w1" }, { "firstName", "Ada" }, { "email", "ada@x.com" } },
            { { "workspaceId", "w1" }, { "firstName", " " } },
            { { "workspaceId", "w1" }, { "firstName", 5 } },
            { { "workspaceId", "w1" }, { "firstName", std::string(201, 'n') } },
            { { "workspaceId", "w2" }, { "firstName", "Mallory" } },
            { { "workspaceId", "w1" }, { "firstName", "Zoë" }, { "lastName", "Ünal" } },
        };
        take_events();
        auto answer = ok("contacts_save_batch", { { "inputs", rows } });
        std::vector<std::string> saved;
        for (auto const& contact : answer["saved"])
            saved.push_back(contact["name"]);
        EXPECT_EQ(saved, (std::vector<std::string> { "Ada", "Zoë Ünal" }));
        EXPECT_EQ(cell("SELECT group_concat(name, '|') FROM (SELECT name FROM contacts ORDER BY name)"), "Ada|Zoë Ünal");
        ASSERT_EQ(answer["refused"].size(), 4u);
        // Walks the refusals beside the row numbers, which count from 0 in the input and not among
        // the refused.
        std::size_t at = 0;
        for (std::size_t row : { 1u, 2u, 3u, 4u }) {
            auto const& refusal = answer["refused"][at++];
            EXPECT_EQ(refusal["row"], row);
            // The same row is sent alone, so the batch's message is measured against the single
            // save's and not against a text kept here.
            auto single = call("contact_save", { { "input", rows[row] } });
            ASSERT_FALSE(single) << row;
            // The single save names its argument in front of a shape error; the batch's row is its own.
            EXPECT_TRUE(single.error().ends_with(refusal["message"].get<std::string>())) << single.error() << " / " << refusal["message"];
            EXPECT_FALSE(refusal["message"].get<std::string>().empty());
        }
        // Still two, after four more refused single saves.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "2");
        // One change event for the workspace, not one per row.
        EXPECT_EQ(take_events(), (std::vector<std::string> { "contacts-changed-w1" }));
    }

    // A batch checks each workspace once for each kind of write: every row must still get what a
    // single save of it gets, whichever workspaces and kinds the rows before it were checked for.
    TEST_F(ContactsStore, EachRowOfABatchIsCheckedForItsOwnWorkspaceAndKindOfWrite)
    {
        constexpr char const* NO_CONTACTS = "You don't have access to this workspace's contacts. Ask its owner to grant it.";
        constexpr char const* NO_EMAILS = "You don't have access to the e-mails filed in this workspace. Ask its owner to grant it.";
        // w2 is shared with the contacts grant and without the e-mails one, w4 without either.
        exec("INSERT INTO workspaces (id, name) VALUES ('w4', 'Fourth');"
             "INSERT INTO contacts (id, workspace_id, name) VALUES ('filed', 'w1', 'Fay'), ('plain', 'w1', 'Pat');"
             "INSERT INTO contact_emails (id, contact_id, workspace_id, direction, subject) VALUES ('e1', 'filed', 'w1', 'in', 'Hi')");
        sync::set_member_access(*app, { { "w2", sync::MemberAccess { "member", true, false } }, { "w4", sync::MemberAccess { "member", false, false } } });
        // The expected refusal is kept beside its input, so the expected list is built from the
        // rows and cannot drift from their order.
        struct Row {
            Json input;
            char const* refusal; // none: saved
        };
        // Workspaces and kinds of write are interleaved on purpose. w2 accepts Ann, refuses the
        // move of "filed" because of its e-mail, then accepts "plain", which has none. w4 and w5
        // each come twice, so a remembered refusal has to hold for the second row as well.
        std::vector<Row> const rows {
            { { { "workspaceId", "w2" }, { "firstName", "Ann" } }, nullptr },
            { { { "workspaceId", "w4" }, { "firstName", "Ben" } }, NO_CONTACTS },
            // Its filed e-mail would move into w2, whose e-mails the user may not change.
            { { { "id", "filed" }, { "workspaceId", "w2" }, { "firstName", "Fay" } }, NO_EMAILS },
            { { { "id", "plain" }, { "workspaceId", "w2" }, { "firstName", "Pat" } }, nullptr },
            { { { "workspaceId", "w5" }, { "firstName", "Cy" } }, "workspaceId: there is no workspace \"w5\"" },
            { { { "workspaceId", "w4" }, { "firstName", "Dee" } }, NO_CONTACTS },
            { { { "id", "filed" }, { "workspaceId", "w1" }, { "firstName", "Fay" }, { "lastName", "Berg" } }, nullptr },
            { { { "workspaceId", "w5" }, { "firstName", "Cy" } }, "workspaceId: there is no workspace \"w5\"" },
            { { { "workspaceId", "w2" }, { "firstName", "Eve" } }, nullptr },
        };
        Json inputs = Json::array();
        for (auto const& row : rows)
            inputs.push_back(row.input);
        take_events();
        auto answer = ok("contacts_save_batch", { { "inputs", inputs } });
        // Fay Berg is saved although an earlier row for the same contact was refused: that row
        // asked for a move to w2, while this one stays in w1.
        EXPECT_EQ(names(answer["saved"]), (std::vector<std::string> { "Ann", "Pat", "Fay Berg", "Eve" }));
        std::vector<std::pair<std::size_t, std::string>> refused, expected;
        for (auto const& refusal : answer["refused"])
            refused.emplace_back(refusal["row"], refusal["message"]);
        // Turns the table into pairs of row number and message, skipping the rows that carry no
        // refusal.
        for (std::size_t at = 0; at < rows.size(); ++at)
            if (rows[at].refusal)
                expected.emplace_back(at, rows[at].refusal);
        EXPECT_EQ(refused, expected);
        // A refused row left nothing behind, so a single save of it now is refused the same way.
        for (auto const& [row, message] : expected) {
            auto single = call("contact_save", { { "input", rows[row].input } });
            ASSERT_FALSE(single) << row;
            EXPECT_EQ(single.error(), message) << row;
        }
        // Of the two contacts sent to w2, "plain" arrived there and "filed" is still in w1, as is
        // its e-mail.
        EXPECT_EQ(cell("SELECT group_concat(id || ':' || workspace_id, ' ') FROM (SELECT id, workspace_id FROM contacts WHERE id IN ('filed', 'plain') ORDER BY id)"),
            "filed:w1 plain:w2");
        EXPECT_EQ(cell("SELECT workspace_id FROM contact_emails WHERE id = 'e1'"), "w1");
        EXPECT_EQ(cell("SELECT count(*) FROM contacts WHERE workspace_id = 'w4'"), "0");
        auto events = take_events();
        // The order of the two events is left open, so they are sorted before the comparison.
        std::ranges::sort(events);
        EXPECT_EQ(events, (std::vector<std::string> { "contacts-changed-w1", "contacts-changed-w2" }));
    }

    // A contact without a name is refused by its name before the database is asked: with the
    // table gone, a nameless save still says why, and a named one gives the database's error.
    TEST_F(ContactsStore, ANamelessContactIsRefusedBeforeTheDatabaseIsAsked)
    {
        // With the table gone, any query on contacts gives an error, which shows whether the
        // database was reached before the name was checked.
        exec("DROP TABLE contacts");
        for (auto const& [name, refusal] : std::vector<std::pair<char const*, char const*>> { { " ", "A contact needs a name." }, { "Ada", "no such table: contacts" } }) {
            auto single = call("contact_save", { { "input", { { "workspaceId", "w1" }, { "firstName", name } } } });
            ASSERT_FALSE(single) << name;
            EXPECT_EQ(single.error(), refusal) << name;
        }
        // The call as a whole succeeds and reports the row as refused, even without a table,
        // because no row was left to write.
        auto batch = ok("contacts_save_batch", { { "inputs", Json::array({ { { "workspaceId", "w1" }, { "firstName", " " } } }) } });
        EXPECT_EQ(batch["refused"], Json::parse(R"([{"row":0,"message":"A contact needs a name."}])"));
    }

    // A deferred check the database makes only at commit: a contact named "Poison" leaves a row
    // pointing nowhere, so the transaction holding it cannot commit.
    constexpr char const* POISON = "PRAGMA foreign_keys = ON;"
                                   "CREATE TABLE poison_parent (id TEXT PRIMARY KEY);"
                                   "CREATE TABLE poison_child (parent TEXT REFERENCES poison_parent(id) DEFERRABLE INITIALLY DEFERRED);"
                                   "CREATE TRIGGER poison AFTER INSERT ON contacts WHEN NEW.name = 'Poison' BEGIN INSERT INTO poison_child VALUES ('none'); END;";

    TEST_F(ContactsStore, ABatchWhoseFirstSliceCannotCommitLeavesNothingAndAnswersTheError)
    {
        // Installed before the batch, as the trigger acts on inserts made after it exists.
        exec(POISON);
        Json rows = Json::array();
        for (auto const* name : { "Ada", "Bo", "Poison", "Cy" })
            rows.push_back({ { "workspaceId", "w1" }, { "firstName", name } });
        take_events();
        // Poison's insert itself succeeds, and the broken reference comes to light at the commit.
        // With no slice kept before it, the command fails as a whole and gives no list of refused
        // rows.
        EXPECT_FALSE(call("contacts_save_batch", { { "inputs", rows } }));
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "0");
        // The queue for the push is rolled back with the contacts, so nothing is sent for rows
        // that do not exist.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM sync_outbox WHERE collection = 'contacts'"), "0");
        EXPECT_TRUE(take_events().empty());
        // The connection is usable again: the same rows without the poisoned one go through.
        rows.erase(2);
        // Three saves go through, so the failed commit did not leave its transaction open on the
        // connection.
        EXPECT_EQ(ok("contacts_save_batch", { { "inputs", rows } })["saved"].size(), 3u);
        EXPECT_EQ(cell("SELECT COUNT(*) FROM contacts"), "3");
    }

    // A batch is written in slices, each its own transaction. A slice that cannot commit after
    // others have: what they wrote stays and is answered saved, every row from that slice on is
    // refused with the database's error (a row that could not be read keeps its own reason), and
    // the events and the tray tell of the rows kept alone.
    TEST_F(ContactsStore, ABatchFailingHalfWayAnswersTheRowsKeptAsSavedAndTheRestAsRefused)
    {
        exec(POISON);
        // Positions are worked out from the slice size, so the test follows when that constant
        // changes.
        auto const slice = contacts::BATCH_SLICE_ROWS;
        // Tray rows from a contact kept and from one of the slice that failed.
        exec(fmt::format("INSERT INTO contact_emails (id, from_addr, to_addrs, created_at) VALUES ('kept', 'p001@x.test', '[]', 1), "
                         "('lost', 'p{:03}@x.test', '[]', 1)", slice + 10));
        // The poisoned row is in the second slice and the unreadable one in the third. If a slice
        // had 100 rows, they would be rows 101 and 203 of 300.
        auto const poisoned = slice + 1, unreadable = 2 * slice + 3, total = 3 * slice;
        Json rows = Json::array();
        for (std::size_t at = 0; at < total; ++at)
            rows.push_back({ { "workspaceId", "w1" }, { "firstName", at == poisoned ? "Poison" : fmt::format("P{:03}", at) },
                { "email", fmt::format("p{:03}@x.test", at) } });
        // A number in place of the text makes this row fail while it is read, before any slice is
        // written.
        rows[unreadable]["firstName"] = 5;
        take_events();
        auto answer = ok("contacts_save_batch", { { "inputs", rows } });
        std::vector<std::string> kept;
        for (std::size_t at = 0; at < slice; ++at)
            kept.push_back(fmt::format("P{:03}", at));
        EXPECT_EQ(names(answer["saved"]), kept);
        // Everything from the second slice on is refused, the third slice included, although it
        // holds no poisoned row.
        ASSERT_EQ(answer["refused"].size(), total - slice);
        for (std::size_t at = slice; at < total; ++at) {
            // The refusals are in row order and begin at the first row after the kept slice, so
            // row "slice" is entry 0.
            auto const& refusal = answer["refused"][at - slice];
            EXPECT_EQ(refusal["row"], at);
            // The unreadable row keeps the reason found while reading it; the others get the
            // commit's error, even those that were good themselves.
            EXPECT_EQ(refusal["message"], at == unreadable ? "invalid type: integer `5`, expected a string for `firstName`" : "FOREIGN KEY constraint failed")
                << at;
        }
        EXPECT_EQ(cell("SELECT count(*) FROM contacts"), std::to_string(slice));
        EXPECT_EQ(cell("SELECT count(*) FROM sync_outbox WHERE collection = 'contacts'"), std::to_string(slice));
        // The e-mail "kept" is now filed under saved row 1, the contact with its sender's address.
        // "lost" matches a row of the failed slice and stays without a contact, shown as "-".
        EXPECT_EQ(cell("SELECT group_concat(id || ':' || ifnull(contact_id, '-'), ' ') FROM (SELECT id, contact_id FROM contact_emails ORDER BY id)"),
            "kept:" + answer["saved"][1]["id"].get<std::string>() + " lost:-");
        // One event for the workspace and one for the filed e-mail, whatever the number of rows.
        EXPECT_EQ(take_events(), (std::vector<std::string> { "contacts-changed-w1", "contact-emails-changed" }));
    }

    // A fixture of its own, so that steps are counted in the cost test and not in the other tests
    // of contacts.
    class ContactsListCost : public ContactsStore {
    protected:
        // Being a member, it is built before SetUp runs and so before the database is opened
        // there.
        CountedSteps counted;
    };

    // A page read after the last row of the page before starts there in the names' index: the
    // last page of 3,000 costs what the first does, where by its place it steps over every row
    // before it. Either list, a workspace's and every workspace's.
    TEST_F(ContactsListCost, APageAfterARowCostsThePageNotTheRowsBeforeIt)
    {
        // One statement makes rows 0 to 2999. The padding to four digits makes the order of the
        // texts that of the numbers, so the row at offset 2950 is "Person 2950" with the id c2950.
        exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
             "INSERT INTO contacts (id, workspace_id, name, first_name) SELECT printf('c%04d', i), 'w1', printf('Person %04d', i), 'Person' FROM n");
        for (char const* command : { "contacts_list", "contacts_list_all" }) {
            SCOPED_TRACE(command);
            auto page = [&](Json args) {
                args["workspaceId"] = "w1";
                args["limit"] = 50;
                // Reset directly before the call and read directly after it, so that the count
                // covers this one command.
                CountedSteps::reset();
                auto answer = ok(command, args);
                auto steps = CountedSteps::read();
                EXPECT_EQ(answer["rows"].size(), 50u);
                return std::pair { answer, steps };
            };
            auto [first, first_steps] = page({ { "offset", 0 } });
            // Offset 2950 with a limit of 50 is the last full page of the 3,000.
            auto [by_place, place_steps] = page({ { "offset", 2'950 } });
            // Row 2949 is the last one before that page. Both its name and its id are given, as
            // the key needs the two.
            auto [keyed, keyed_steps] = page({ { "offset", 2'950 }, { "after", { { "name", "Person 2949" }, { "id", "c2949" } } } });
            EXPECT_EQ(keyed, by_place);
            EXPECT_EQ(keyed["rows"][0]["id"], "c2950");
            // Allows a quarter more than the first page: if that took 400 steps, the keyed page
            // has to stay under 500.
            EXPECT_LT(keyed_steps, first_steps + first_steps / 4) << first_steps << " steps for the first page, " << keyed_steps << " for the last after a row";
            // Guards the comparison itself: if paging by place were as cheap, the check above
            // would show nothing. With 400 steps for the first page, this one has to take more
            // than 1,600.
            EXPECT_GT(place_steps, 4 * first_steps) << "the last page by its place steps over the rows before it";
        }
    }

} // namespace
} // namespace tovelin::testing
