#include "contacts_fixture.h"
#include "contacts/contacts_schema.h"
#include "support/db_steps.h"
#include "support/pair_index.h"
#include "sync/cloud_apply.h"

#include <fmt/format.h>

#include <functional>
#include <map>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class ContactSearch : public ContactsFixture {
    protected:
        // Made before the fixture opens the database, so its connection is counted.
        CountedSteps counted;

        // `count` contacts "Filler NNNNN" from `first` on, in the workspace, in one transaction.
        void add_fillers(std::string const& workspace, int first, int count)
        {
            std::string sql = "BEGIN;";
            for (int i = first; i < first + count; ++i)
                sql += fmt::format("INSERT INTO contacts (id, workspace_id, name, first_name) VALUES ('f{0}', '{1}', 'Filler {0:05}', 'Filler');", i, workspace);
            exec(sql + "COMMIT;");
        }

        std::vector<std::string> page_ids(std::string const& text, std::int64_t offset, std::int64_t limit)
        {
            auto page = ok("contacts_list", { { "workspaceId", "w1" }, { "search", text }, { "offset", offset }, { "limit", limit } });
            std::vector<std::string> out;
            for (auto const& row : page["rows"])
                out.push_back(row["id"].get<std::string>());
            return out;
        }

        // The answer of a scan of the table: the workspace's unarchived contacts whose name holds
        // the text by the database's own LIKE, in the list's order.
        std::vector<std::string> scan(std::string const& text)
        {
            std::string pattern = "%";
            for (char c : text) {
                if (c == '%' || c == '_' || c == '\\')
                    pattern.push_back('\\');
                pattern.push_back(c);
            }
            pattern += "%";
            std::vector<std::string> out;
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            if (!guard)
                return out;
            auto statement = (*guard)->prepare("SELECT id FROM contacts WHERE workspace_id = 'w1' AND archived_at IS NULL "
                                               "AND name LIKE ?1 ESCAPE '\\' ORDER BY name COLLATE NOCASE, id");
            EXPECT_TRUE(statement && statement->bind_all(pattern));
            while (statement) {
                auto row = statement->step();
                if (!row || !*row)
                    break;
                out.push_back(statement->column_text(0));
            }
            return out;
        }
    };

    // A picker's searched pages are those of a scan of the table, whichever way the search reads
    // them: through the trigram index (three letters or more), the pairs of letters (one or two),
    // or the walk of the list when the text is common; after names are written, renamed, moved,
    // archived and deleted.
    TEST_F(ContactSearch, SearchedPagesAgreeWithAScanOfTheTable)
    {
        // More fillers than a search reads through the indexes: "filler" is walked.
        add_fillers("w1", 0, 2'300);
        add_fillers("w2", 2'300, 300);
        std::vector<std::string> const names { "Émile Zola", "émile zola", "ÉMILE ZOLA", "Emile Zola", "Ζωή Παππά", "Жанна Ёлкина", "李小龙", "日本語 太郎",
            "100% Pure", "a_b", "axb", "back\\slash", "O'Brien \"Sons\"", "NEAR(a b) AND c*", "^start", "Bo", "Q", "ö", "QX Ltd", "Mixed CaSe", "x",
            "Renamed Before", "Deleted Zed", "Moved Away", "Archived Émile", "Æsir 😀 Ωmega", "ana.perez@example.com", "+1 (555) 010-2000" };
        std::map<std::string, std::string> ids;
        for (auto const& name : names)
            ids[name] = save({ { "workspaceId", "w1" }, { "firstName", name } })["id"];
        for (auto const& name : { "Émile Elsewhere", "Q Elsewhere", "Bo Elsewhere" })
            save({ { "workspaceId", "w2" }, { "firstName", name } });
        save({ { "id", ids["Renamed Before"] }, { "workspaceId", "w1" }, { "firstName", "Renamed Après" } });
        save({ { "id", ids["Moved Away"] }, { "workspaceId", "w2" }, { "firstName", "Moved Away" } });
        ASSERT_TRUE(call("contact_delete", { { "id", ids["Deleted Zed"] } }));
        ASSERT_TRUE(call("contact_archive", { { "id", ids["Archived Émile"] }, { "archived", true } }));
        exec("UPDATE contacts SET name = 'Filler renamed' WHERE id = 'f7'");
        exec("DELETE FROM contacts WHERE id = 'f8'");

        for (std::string const text : {
                 // one letter: rare, either case, other scripts, the wildcards and the escape, common
                 "q", "Q", "ö", "Ö", "é", "É", "李", "😀", "%", "_", "\\", "'", "z", "f", "0",
                 // two letters
                 "bo", "BO", "qx", "é ", "a_", "_b", "%_", "\\s", "李小", "ll", "zq", "\"s", "@", "@e", "+1", "(5", "55", "0-",
                 // three or more
                 "émile", "ÉMILE", "Émile", "EMILE", "emile", "zola", "100%", "a_b", "back\\slash", "o'brien", "\"sons\"", "near(a b)",
                 "and c*", "^start", "Ёлкина", "ёлкина", "日本語", "😀 Ω", "filler 01234", "filler 012", "filler renamed", "filler 00008",
                 "renamed après", "renamed before", "deleted", "moved", "archived", "elsewhere", "nobody-at-all", "filler", "FILLER 0", " ", "",
                 "perez@example.com", "ANA.PEREZ", "(555) 010", "+1 (" }) {
            SCOPED_TRACE("\"" + text + "\"");
            auto expected = scan(text);
            for (std::int64_t limit : { 7, 50 }) {
                std::vector<std::string> read;
                std::size_t reach = 0; // the common texts: the first pages are enough
                for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(expected.size()) && offset <= 300; offset += limit) {
                    auto page = page_ids(text, offset, limit);
                    read.insert(read.end(), page.begin(), page.end());
                    reach = static_cast<std::size_t>(offset + limit);
                }
                auto head = expected;
                head.resize(std::min(head.size(), reach));
                EXPECT_EQ(read, head) << "pages of " << limit;
            }
        }
    }

    // A search reads what its answer needs, not every contact of the workspace: with ten times the
    // contacts, a rare text, a text no name holds and one or two letters cost about the same, and
    // so does a page of every workspace's contacts; the pages' counts are read from a row a
    // workspace.
    TEST_F(ContactSearch, ASearchCostsItsAnswerNotTheWorkspace)
    {
        for (auto const& name : { "Quinn Baxter", "Bo Zhang" })
            save({ { "workspaceId", "w1" }, { "firstName", name } });
        std::vector<std::pair<std::string, Json>> asked;
        for (auto const* text : { "baxter", "quinn b", "nobody-at-all", "q", "qx", "zh", "Ж" })
            asked.emplace_back(text, Json { { "workspaceId", "w1" }, { "search", text }, { "offset", 0 }, { "limit", 50 } });
        asked.emplace_back("every workspace's first page", Json { { "offset", 0 }, { "limit", 50 } });
        auto work = [&] {
            std::vector<std::int64_t> out;
            for (auto const& [what, args] : asked) {
                auto command = args.contains("workspaceId") ? "contacts_list" : "contacts_list_all";
                (void)ok(command, args); // the counted call is the second of two, as at a key typed after another
                CountedSteps::reset();
                auto page = ok(command, args);
                out.push_back(CountedSteps::read());
                if (args.contains("search")) {
                    std::vector<std::string> found;
                    for (auto const& row : page["rows"])
                        found.push_back(row["id"].get<std::string>());
                    EXPECT_EQ(found, scan(args["search"])) << what;
                } else
                    EXPECT_EQ(page["total"], std::stoll(cell("SELECT count(*) FROM contacts WHERE workspace_id IN ('w1', 'w2')"))) << what;
            }
            return out;
        };
        add_fillers("w1", 0, 600);
        auto few = work();
        add_fillers("w1", 600, 5'400);
        auto many = work();
        for (std::size_t at = 0; at < asked.size(); ++at)
            EXPECT_LT(many[at], 2 * few[at] + 2'000) << "\"" << asked[at].first << "\": " << few[at] << " steps among 600 contacts, " << many[at]
                                                     << " among 6,000";
    }

    // A page's counts are the workspace's, kept as contacts are written, moved, archived, brought
    // back and deleted, also by writes that bypass the commands (a pull writes rows itself).
    TEST_F(ContactSearch, APagesCountsFollowEveryWrite)
    {
        using Counts = std::pair<std::int64_t, std::int64_t>;
        auto counts = [&](char const* ws) {
            auto page = ok("contacts_list", { { "workspaceId", ws }, { "search", "x" }, { "offset", 0 }, { "limit", 1 } });
            return std::pair { page["total"].get<std::int64_t>(), page["unarchived"].get<std::int64_t>() };
        };
        auto scanned = [&](char const* ws) {
            return Counts { std::stoll(cell(fmt::format("SELECT count(*) FROM contacts WHERE workspace_id = '{}'", ws))),
                std::stoll(cell(fmt::format("SELECT count(*) FROM contacts WHERE workspace_id = '{}' AND archived_at IS NULL", ws))) };
        };
        std::vector<std::string> ids;
        for (auto const* name : { "Ada", "Bo", "Cy", "Di" })
            ids.push_back(save({ { "workspaceId", "w1" }, { "firstName", name } })["id"]);
        std::vector<std::pair<std::string, std::function<void()>>> const steps {
            { "saved", [] {} },
            { "archived", [&] { ASSERT_TRUE(call("contact_archive", { { "id", ids[0] }, { "archived", true } })); } },
            { "archived again", [&] { ASSERT_TRUE(call("contact_archive", { { "id", ids[0] }, { "archived", true } })); } },
            { "moved while archived", [&] { exec(fmt::format("UPDATE contacts SET workspace_id = 'w2' WHERE id = '{}'", ids[0])); } },
            { "moved by a save", [&] { save({ { "id", ids[1] }, { "workspaceId", "w2" }, { "firstName", "Bo" } }); } },
            { "brought back", [&] { ASSERT_TRUE(call("contact_archive", { { "id", ids[0] }, { "archived", false } })); } },
            { "deleted", [&] { ASSERT_TRUE(call("contact_delete", { { "id", ids[2] } })); } },
            { "written by SQL", [&] { exec("INSERT INTO contacts (id, workspace_id, name, archived_at) VALUES ('s1', 'w1', 'Sql', 9), ('s2', 'w3', 'Gone', NULL)"); } },
            { "deleted by SQL", [&] { exec("DELETE FROM contacts WHERE workspace_id = 'w1'"); } },
        };
        for (auto const& [what, step] : steps) {
            SCOPED_TRACE(what);
            step();
            for (auto const* ws : { "w1", "w2", "w3" })
                EXPECT_EQ(counts(ws), scanned(ws)) << ws;
        }
    }

    // A database whose names are not in the indexes (made before them, or copied into a file that
    // renumbered its rows) has them built from its contacts at the next open, and its searches
    // are those of a scan again.
    TEST_F(ContactSearch, TheIndexesAreBuiltFromTheContactsAlreadyThere)
    {
        add_fillers("w1", 0, 300);
        for (auto const* name : { "Émile Zola", "Bo", "Q", "Quinn Baxter", "x" })
            save({ { "workspaceId", "w1" }, { "firstName", name } });
        auto reopen = [&] {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto opened = contacts::init_contacts(guard->connection());
            ASSERT_TRUE(opened) << opened.error();
        };
        std::vector<std::pair<std::string, std::function<void()>>> const steps {
            { "made before the indexes", [&] {
                 exec("DROP TABLE contact_name_search; DROP TABLE contact_name_pieces;");
                 reopen();
             } },
            { "rows renumbered", [&] {
                 exec("DROP TRIGGER contact_name_search_update; DROP TRIGGER contact_name_pieces_update;"
                      "UPDATE contacts SET rowid = rowid + 5000 WHERE name LIKE 'Filler 001%' OR name IN ('Bo', 'Q', 'x');");
                 reopen();
             } },
        };
        for (auto const& [what, step] : steps) {
            SCOPED_TRACE(what);
            step();
            for (std::string const text : { "émile", "baxter", "filler 0012", "bo", "q", "x", "zz", "filler" })
                EXPECT_EQ(page_ids(text, 0, 50), [&] {
                    auto all = scan(text);
                    all.resize(std::min<std::size_t>(all.size(), 50));
                    return all;
                }()) << text;
        }
    }

    // The letter-pair index holds, for every contact, the words the program makes of its name.
    void expect_pair_words_of_every_contact(sql::Connection& connection)
    {
        auto held = pair_index_view::held(connection, contacts::name_indexes().pairs);
        auto made = pair_index_view::made(connection, "contacts", "name");
        ASSERT_TRUE(held && made);
        EXPECT_EQ(*held, *made);
    }

    // A database an earlier build indexed (its letter pairs made by SQL in the triggers) opens
    // with the triggers that make them in the program, keeps the index, and searches as before:
    // what it wrote before and every write after are found as a scan finds them.
    TEST_F(ContactSearch, ADatabaseAnEarlierBuildIndexedSearchesTheSameOnceOpened)
    {
        std::vector<std::string> ids;
        for (auto const* name : { "Émile Zola", "Bo", "Q", "Ζωή Παππά", "李小龙", "ana.perez@example.com", "+1 (555) 010-2000", "Quinn Baxter" })
            ids.push_back(save({ { "workspaceId", "w1" }, { "firstName", name } })["id"]);
        auto const pairs = contacts::name_indexes().pairs;
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto earlier = pair_index_view::make_earlier(guard->connection(), pairs, "contacts", "name", 200);
            ASSERT_TRUE(earlier) << earlier.error();
        }
        // Written by the earlier triggers.
        ids.push_back(save({ { "workspaceId", "w1" }, { "firstName", "Bob Quay" } })["id"]);
        save({ { "id", ids[1] }, { "workspaceId", "w1" }, { "firstName", "Bö" } });
        auto changed = rows_changed_by_contacts_open();
        ASSERT_TRUE(changed) << changed.error();
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            expect_pair_words_of_every_contact(guard->connection());
        }
        // The index was kept (its words are the program's), not written again row by row.
        EXPECT_LT(*changed, 5);
        EXPECT_EQ(cell(fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}_at' OR (type = 'trigger' AND sql LIKE '%{}_at%')", pairs, pairs)), "0");
        EXPECT_EQ(cell(fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '{}%' AND sql LIKE '%pair_words(%'", pairs)), "3");

        save({ { "id", ids[0] }, { "workspaceId", "w1" }, { "firstName", "Zoë Émile" } });
        ASSERT_TRUE(call("contact_delete", { { "id", ids[2] } }));
        save({ { "workspaceId", "w1" }, { "firstName", "Qi" } });
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            expect_pair_words_of_every_contact(guard->connection());
        }
        for (std::string const text : { "q", "Q", "b", "bö", "BÖ", "zo", "ë ", "é", "李", "李小", "@", "@e", "55", "+1", "(5", "qu", "zz", "émile", "perez@" })
            EXPECT_EQ(page_ids(text, 0, 50), scan(text)) << "\"" << text << "\"";
    }

    // Every way a contact is written finds its connection able to index the name (a trigger
    // calling a function the connection lacks fails the write, and the contact is lost): a
    // save, a batch, a pulled page, the database of an account opened from its file (a sign-in,
    // a start), and a database made with the contacts' schema steps alone.
    TEST_F(ContactSearch, EveryWayAContactIsWrittenIndexesItsName)
    {
        auto found = [&](std::string const& id, std::string const& text) {
            auto page = page_ids(text, 0, 50);
            EXPECT_EQ(page, scan(text)) << text;
            return std::find(page.begin(), page.end(), id) != page.end();
        };
        std::vector<std::pair<std::string, std::function<std::string()>>> const paths {
            { "saved", [&] { return save({ { "workspaceId", "w1" }, { "firstName", "Qz saved" } })["id"].get<std::string>(); } },
            { "a batch",
                [&] {
                    auto saved = ok("contacts_save_batch", { { "inputs", Json::array({ { { "workspaceId", "w1" }, { "firstName", "Qz batch" } } }) } })["saved"];
                    return saved.size() == 1 ? saved[0]["id"].get<std::string>() : std::string();
                } },
            { "pulled",
                [&] {
                    sync::PullResp page;
                    page.changes.push_back(sync::PullChange { "contacts", "pulled-1", false,
                        { { "id", "pulled-1" }, { "workspace_id", "w1" }, { "name", "Qz pulled" }, { "first_name", "Qz" }, { "updated_at", 5 } },
                        clock.wall_ms() + 1'000'000, "w1", std::nullopt });
                    auto guard = db().db.lock_or_error();
                    EXPECT_TRUE(guard);
                    auto applied = guard ? sync::apply_page(guard->connection(), page) : Result<sync::PageOutcome>(fail("no lock"));
                    EXPECT_TRUE(applied && applied->applied == 1) << (applied ? "" : applied.error());
                    return std::string("pulled-1");
                } },
            { "an account's database opened from its file",
                [&] {
                    auto opened = open_account_db(app->schema(), dir.path(), "acct-1", std::string(64, 'a'));
                    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
                    if (!opened)
                        return std::string();
                    {
                        auto guard = db().db.lock_or_error();
                        EXPECT_TRUE(guard);
                        if (guard)
                            guard->replace(std::move(*opened));
                    }
                    exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
                    return save({ { "workspaceId", "w1" }, { "firstName", "Qz opened" } })["id"].get<std::string>();
                } },
        };
        for (auto const& [what, write] : paths) {
            SCOPED_TRACE(what);
            auto id = write();
            ASSERT_FALSE(id.empty());
            EXPECT_TRUE(found(id, "qz"));
            EXPECT_TRUE(found(id, "Q"));
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            expect_pair_words_of_every_contact(guard->connection());
        }

        Schema alone;
        contacts::add_schema_steps(alone);
        auto made = sql::Connection::open_memory();
        ASSERT_TRUE(made);
        auto created = init_all_tables(alone, *made);
        ASSERT_TRUE(created) << created.error();
        auto written = made->exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('alone', 'w1', 'Qz alone'); UPDATE contacts SET name = 'Qz again'");
        ASSERT_TRUE(written) << written.error();
        expect_pair_words_of_every_contact(*made);
    }

    // A contact stored without a first name (an older row, or one from a device that never set
    // one) has its name split at the next open, which finds such rows without reading the rest.
    TEST(ContactsOpen, RowsWithoutAFirstNameAreSplitAtTheNextOpenFromAnIndexOfThemAlone)
    {
        Schema alone;
        contacts::add_schema_steps(alone);
        auto made = sql::Connection::open_memory();
        ASSERT_TRUE(made);
        ASSERT_TRUE(init_all_tables(alone, *made));
        auto written = made->exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('two', 'w1', 'Ada King Lovelace'), ('one', 'w1', 'Plato');"
                                  "INSERT INTO contacts (id, workspace_id, name, first_name, last_name) VALUES ('kept', 'w1', 'Bo Zhang', 'Bo', 'Zhang')");
        ASSERT_TRUE(written) << written.error();
        {
            auto explained = made->prepare("EXPLAIN QUERY PLAN UPDATE contacts SET first_name = name WHERE first_name IS NULL");
            ASSERT_TRUE(explained) << explained.error();
            std::string plan;
            while (explained->step().value_or(false))
                plan += explained->column_optional_text(3).value_or("") + "; ";
            EXPECT_TRUE(plan.find("idx_contacts_unsplit") != std::string::npos && plan.find("SCAN") == std::string::npos) << plan;
        }
        auto reopened = init_all_tables(alone, *made);
        ASSERT_TRUE(reopened) << reopened.error();
        auto names = made->query_text("SELECT group_concat(id || '=' || first_name || '|' || last_name, ', ') FROM (SELECT * FROM contacts ORDER BY id)");
        ASSERT_TRUE(names && *names);
        EXPECT_EQ(**names, "kept=Bo|Zhang, one=Plato|, two=Ada|King Lovelace");
    }
} // namespace
} // namespace tovelin::testing
