#include "contacts_fixture.h"
#include "contacts/contacts_schema.h"
#include "contacts/contacts_store.h"
#include "support/db_steps.h"
#include "sync/cloud_apply.h"

#include <fmt/format.h>

#include <functional>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // The names' indexes as batches leave them: a batch of saves (an import), a pulled page and a
    // single save each write the names' trigram and letter-pair entries, a batch at its end.
    class ContactNameBatches : public ContactsFixture {
    protected:
        // Made before the fixture opens the database, so its connection is counted.
        CountedSteps counted;

        std::vector<std::string> rows(std::string const& sql)
        {
            std::vector<std::string> out;
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            if (!guard)
                return out;
            auto statement = (*guard)->prepare(sql);
            EXPECT_TRUE(statement) << sql;
            while (statement) {
                auto row = statement->step();
                EXPECT_TRUE(row) << sql << ": " << (row ? "" : row.error());
                if (!row || !*row)
                    break;
                out.push_back(statement->column_text(0));
            }
            return out;
        }

        // Every entry an index holds: its word, row and place in the row.
        std::vector<std::string> entries(std::string const& index)
        {
            exec(fmt::format("CREATE VIRTUAL TABLE temp.entries_seen USING fts5vocab(main, {}, instance)", index));
            auto out = rows("SELECT term || ' ' || doc || ' ' || coalesce(offset, '-') FROM temp.entries_seen ORDER BY term, doc, offset");
            exec("DROP TABLE temp.entries_seen");
            return out;
        }

        // Both name indexes hold what they would hold built afresh from the contacts there now,
        // nothing is left noted for a batch, and every search answers what a scan answers.
        void expect_as_built_afresh(std::vector<std::string> const& texts)
        {
            auto const& names = contacts::name_indexes();
            exec("CREATE VIRTUAL TABLE fresh_trigrams USING fts5(name, content='contacts', content_rowid='rowid', tokenize='trigram');"
                 "INSERT INTO fresh_trigrams (fresh_trigrams) VALUES ('rebuild');"
                 "CREATE VIRTUAL TABLE fresh_pairs USING fts5(pieces, content='', tokenize='ascii', detail='none');"
                 "INSERT INTO fresh_pairs (rowid, pieces) SELECT rowid, pair_words(CAST(name AS TEXT)) FROM contacts;");
            auto const trigrams = entries("fresh_trigrams");
            auto const pairs = entries("fresh_pairs");
            exec("DROP TABLE fresh_trigrams; DROP TABLE fresh_pairs;");
            EXPECT_FALSE(trigrams.empty());
            EXPECT_EQ(entries(names.trigrams), trigrams);
            EXPECT_EQ(entries(names.pairs), pairs);
            EXPECT_EQ(cell("SELECT (SELECT count(*) FROM contacts_index_batch) + (SELECT count(*) FROM contacts_index_touched)"), "0");
            for (auto const& text : texts)
                EXPECT_EQ(page_ids(text), scan(text)) << "\"" << text << "\"";
        }

        std::vector<std::string> page_ids(std::string const& text)
        {
            auto page = ok("contacts_list", { { "workspaceId", "w1" }, { "search", text }, { "offset", 0 }, { "limit", 200 } });
            std::vector<std::string> out;
            for (auto const& row : page["rows"])
                out.push_back(row["id"].get<std::string>());
            return out;
        }

        // The workspace's unarchived contacts whose name holds the text by the database's LIKE.
        std::vector<std::string> scan(std::string const& text)
        {
            std::string like;
            for (char c : text)
                like += (c == '\'' ? std::string("''") : std::string(1, c));
            return rows(fmt::format("SELECT id FROM contacts WHERE workspace_id = 'w1' AND archived_at IS NULL AND name LIKE '%{}%' "
                                    "ORDER BY name COLLATE NOCASE, id LIMIT 200",
                like));
        }

        Result<Json> save_batch(std::vector<std::pair<std::string, std::string>> const& rows_to_save)
        {
            Json inputs = Json::array();
            for (auto const& [id, name] : rows_to_save) {
                Json input { { "workspaceId", "w1" }, { "firstName", name } };
                if (!id.empty())
                    input["id"] = id;
                inputs.push_back(std::move(input));
            }
            return call("contacts_save_batch", { { "inputs", inputs } });
        }

        // A page as the pull applies it, in slices; a name left empty deletes the contact.
        Result<sync::PageOutcome> pull(std::vector<std::pair<std::string, std::string>> const& records)
        {
            sync::PullResp page;
            for (auto const& [id, name] : records) {
                auto payload = name.empty() ? Json::object() : Json { { "id", id }, { "workspace_id", "w1" }, { "name", name }, { "first_name", name }, { "updated_at", 5 } };
                page.changes.push_back(sync::PullChange { "contacts", id, name.empty(), payload, clock.wall_ms() + 1'000'000, "w1", std::nullopt });
            }
            auto generation = [&]() -> Result<std::uint64_t> { return TV_TRY(db().db.lock_or_error()).generation(); }();
            if (!generation)
                return fail(generation.error());
            return sync::apply_page_in_slices(clock, db().db, page, sync::PageTarget { *generation, {} });
        }

        std::string rowid_of(std::string const& id) { return cell(fmt::format("SELECT rowid FROM contacts WHERE id = '{}'", id)); }

        // A slice whose finish fails once it has written the index entries: its last statement
        // is refused while the named contact is among the rows it noted.
        void refuse_finish_with(std::string const& name)
        {
            exec(fmt::format("CREATE TEMP TRIGGER refuse_finish BEFORE DELETE ON main.contacts_index_touched "
                             "WHEN (SELECT name FROM main.contacts WHERE rowid = old.rowid) = '{}' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END",
                name));
        }
    };

    std::vector<std::pair<std::string, std::string>> numbered(char const* prefix, int count, char const* name)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; i < count; ++i)
            out.emplace_back(fmt::format("{}{:03}", prefix, i), fmt::format(fmt::runtime(name), i));
        return out;
    }

    // After each kind of write the names' indexes are those built afresh from the rows: batches of
    // new names in several slices, renames (some to the same name, one renamed and back within the
    // batch), pulled pages that add, rename and delete, a rowid a deleted contact left taken by a
    // new one in the same page, a contact added and deleted in one page, a refused row amid a
    // batch, slices whose end fails after writing the index (rolled back whole, the slices before
    // stand), and single saves outside any batch, indexed at once.
    TEST_F(ContactNameBatches, TheIndexAfterEveryBatchIsTheOneBuiltFromTheRows)
    {
        std::vector<std::string> const texts { "q", "Q", "bo", "é", "ém", "émile", "ζω", "李", "李小", "@", "@e", "filler", "filler 00", "renamed", "pulled", "poison",
            "slice", "again", "zz", "x" };
        auto const firsts = numbered("b", 3 * static_cast<int>(contacts::BATCH_SLICE_ROWS) + 7, "Filler {:03}");
        auto const renamed = [&] {
            std::vector<std::pair<std::string, std::string>> out;
            for (int i = 0; i < 60; ++i)
                out.emplace_back(firsts[static_cast<std::size_t>(i)].first, i % 3 == 0 ? firsts[static_cast<std::size_t>(i)].second : fmt::format("Renamed {:03}", i));
            out.emplace_back("b070", "Passing name");
            out.emplace_back("b070", "Filler 070");
            return out;
        }();
        auto const sliced = [&] {
            auto out = numbered("s", 2 * static_cast<int>(sync::PAGE_SLICE_ROWS) + 10, "Slice {:03} again");
            out[sync::PAGE_SLICE_ROWS + 5].second = "Poison slice";
            return out;
        }();
        auto const batch_sliced = [&] {
            auto out = numbered("k", 2 * static_cast<int>(contacts::BATCH_SLICE_ROWS) + 10, "Slice {:03} batch");
            out[contacts::BATCH_SLICE_ROWS + 5].second = "Poison batch";
            return out;
        }();
        struct Step {
            char const* what;
            std::function<void()> write;
        } const steps[] = {
            { "new names in slices",
                [&] {
                    auto saved = save_batch(firsts);
                    ASSERT_TRUE(saved) << saved.error();
                    EXPECT_EQ((*saved)["saved"].size(), firsts.size());
                    auto more = save_batch({ { "", "Émile Zola" }, { "", "Bo" }, { "", "Q" }, { "", "Ζωή Παππά" }, { "", "李小龙" }, { "", "ana.perez@example.com" } });
                    ASSERT_TRUE(more) << more.error();
                } },
            { "renamed, kept, renamed and back", [&] { ASSERT_TRUE(save_batch(renamed)); } },
            { "a refused row amid a batch",
                [&] {
                    exec("CREATE TEMP TRIGGER refuse_row AFTER INSERT ON main.contacts WHEN new.name = 'Refused row' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
                    auto saved = save_batch({ { "r1", "Qr before" }, { "r2", "Refused row" }, { "r3", "Qr after" }, { "b001", "Renamed beside the refusal" } });
                    exec("DROP TRIGGER temp.refuse_row");
                    ASSERT_TRUE(saved) << saved.error();
                    EXPECT_EQ((*saved)["saved"].size(), 3u);
                    EXPECT_EQ(cell("SELECT count(*) FROM contacts WHERE id = 'r2'"), "0");
                } },
            { "pulled: new, renamed, deleted",
                [&] {
                    auto applied = pull({ { "p1", "Pulled one" }, { "p2", "Pulled two" }, { "b002", "Renamed by a pull" }, { "b004", "" }, { "b005", "" },
                        { "p3", "Qp pulled" } });
                    ASSERT_TRUE(applied) << applied.error();
                    EXPECT_EQ(applied->applied, 6);
                } },
            { "pulled: a rowid left by a deletion taken, a contact added and deleted",
                [&] {
                    auto const highest = cell("SELECT max(rowid) FROM contacts");
                    auto const last = cell("SELECT id FROM contacts ORDER BY rowid DESC LIMIT 1");
                    auto applied = pull({ { last, "" }, { "p4", "Pulled again" }, { "p5", "Pulled and gone" }, { "p5", "" }, { "p2", "Pulled two again" } });
                    ASSERT_TRUE(applied) << applied.error();
                    EXPECT_EQ(rowid_of("p4"), highest);
                } },
            { "a pulled page whose second slice fails at its end",
                [&] {
                    refuse_finish_with("Poison slice");
                    auto applied = pull(sliced);
                    exec("DROP TRIGGER temp.refuse_finish");
                    EXPECT_FALSE(applied);
                    EXPECT_EQ(cell("SELECT count(*) FROM contacts WHERE id GLOB 's*'"), std::to_string(sync::PAGE_SLICE_ROWS));
                } },
            { "that page once it can", [&] { ASSERT_TRUE(pull(sliced)); } },
            { "a batch whose second slice fails at its end",
                [&] {
                    refuse_finish_with("Poison batch");
                    auto saved = save_batch(batch_sliced);
                    exec("DROP TRIGGER temp.refuse_finish");
                    ASSERT_TRUE(saved) << saved.error();
                    EXPECT_EQ((*saved)["saved"].size(), contacts::BATCH_SLICE_ROWS);
                    EXPECT_EQ(cell("SELECT count(*) FROM contacts WHERE id GLOB 'k*'"), std::to_string(contacts::BATCH_SLICE_ROWS));
                } },
            { "single saves and a deletion, outside a batch",
                [&] {
                    auto id = save({ { "workspaceId", "w1" }, { "firstName", "Qs single" } })["id"].get<std::string>();
                    EXPECT_EQ(cell(fmt::format("SELECT count(*) FROM contact_name_search WHERE contact_name_search MATCH '\"single\"' AND rowid = {}", rowid_of(id))), "1");
                    save({ { "id", "b010" }, { "workspaceId", "w1" }, { "firstName", "Renamed alone" } });
                    ASSERT_TRUE(call("contact_delete", { { "id", "b011" } }));
                    exec("INSERT INTO contacts (id, workspace_id, name) VALUES ('sql1', 'w1', 'Qx written by hand'); DELETE FROM contacts WHERE id = 'b012'");
                    EXPECT_EQ(cell("SELECT count(*) FROM contacts_index_touched"), "0");
                } },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.what);
            step.write();
            expect_as_built_afresh(texts);
        }
        // The scan's answers, worked out by hand, so the comparison is not of two empty pages.
        // Forty renamed by the batch (every third kept its name), three of them deleted since.
        EXPECT_EQ(scan("renamed").size(), 37u);
        EXPECT_EQ(scan("poison"), (std::vector<std::string> { "s055" }));
        EXPECT_EQ(scan("pulled"), (std::vector<std::string> { "p4", "p1", "p2" }));
        EXPECT_EQ(scan("Qr"), (std::vector<std::string> { "r3", "r1" }));
    }

    // A database the build before made (the names' triggers writing at once, in batches too)
    // opens with the batch's triggers, keeps its index, and searches as before.
    TEST_F(ContactNameBatches, ADatabaseTheBuildBeforeMadeKeepsItsIndex)
    {
        ASSERT_TRUE(save_batch(numbered("b", 30, "Filler {:03}")));
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto& connection = guard->connection();
            std::vector<std::pair<std::string, std::string>> earlier;
            auto stored = connection.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'contacts' "
                                             "AND (name LIKE 'contact_name_search%' OR name LIKE 'contact_name_pieces%')");
            ASSERT_TRUE(stored);
            while (*stored->step())
                earlier.emplace_back(stored->column_text(0), stored->column_text(1));
            ASSERT_EQ(earlier.size(), 6u);
            for (auto const* event : { "insert", "delete", "update" })
                ASSERT_TRUE(connection.exec(fmt::format("DROP TRIGGER contacts_index_touched_noted_{}", event)));
            for (auto& [name, sql] : earlier) {
                auto const when = std::string(" WHEN NOT EXISTS (SELECT 1 FROM contacts_index_batch)");
                auto at = sql.find(when);
                ASSERT_NE(at, std::string::npos) << sql;
                sql.erase(at, when.size());
                ASSERT_TRUE(connection.exec(fmt::format("DROP TRIGGER {}; {}", name, sql)));
            }
            ASSERT_TRUE(connection.exec("DROP TABLE contacts_index_batch; DROP TABLE contacts_index_touched;"));
        }
        // Written through the earlier triggers (this connection's batch step needs the tables the
        // build before lacked, so by hand).
        exec("BEGIN; INSERT INTO contacts (id, workspace_id, name, first_name) VALUES ('e1', 'w1', 'Émile Zola', 'Émile'), ('e2', 'w1', 'Bo', 'Bo');"
             "UPDATE contacts SET name = 'Renamed earlier' WHERE id = 'b003'; DELETE FROM contacts WHERE id = 'b004'; COMMIT;");
        auto changed = rows_changed_by_contacts_open();
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_LT(*changed, 5);
        EXPECT_EQ(cell("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'contacts' AND sql LIKE '%contacts_index_batch%'"), "9");
        std::vector<std::string> const texts { "émile", "é", "bo", "b", "renamed", "filler", "filler 00", "zz" };
        expect_as_built_afresh(texts);
        ASSERT_TRUE(save_batch({ { "b005", "Renamed later" }, { "", "Qz later" } }));
        expect_as_built_afresh(texts);
        EXPECT_EQ(scan("renamed"), (std::vector<std::string> { "b003", "b005" }));
    }

    // A batch writes the names' indexes once: its steps are those of its rows with the indexes'
    // triggers gone, plus the statements that write the rows' entries (and, for renamed rows, take
    // out the entries of their names before) once, plus a few dozen steps a row for noting them.
    // Written at each row's statement, the indexes wrote out their pending entries at every row's
    // savepoint, a hundred and more steps a row beyond that.
    TEST_F(ContactNameBatches, ABatchWritesTheNameIndexesOnce)
    {
        constexpr int ROWS = 200;
        // What noting a row for the batch's end may cost.
        constexpr std::int64_t NOTED = 130;
        // A workspace of contacts already, so the index has entries to write among.
        ASSERT_TRUE(save_batch(numbered("a", 300, "Standing {:03} person")));
        struct Kind {
            char const* what;
            char const* name;
            bool renames; // the rows are there already, under other names
        } const kinds[] = { { "new", "Person {:03} Quist", false }, { "renamed", "Named {:03} anew", true } };
        auto steps_of = [&](std::function<void()> const& work) {
            CountedSteps::reset();
            work();
            return CountedSteps::read();
        };
        auto save_all = [&](char const* prefix, Kind const& kind) {
            auto batch = numbered(prefix, ROWS, kind.name);
            auto saved = save_batch(batch);
            EXPECT_TRUE(saved && (*saved)["saved"].size() == batch.size()) << kind.what;
        };
        std::vector<std::int64_t> indexed;
        for (auto const& kind : kinds)
            indexed.push_back(steps_of([&] { save_all("p", kind); }));
        // The same batches of other contacts with every trigger of the names' indexes gone, then
        // the statements that write their entries at once.
        for (auto const& name : rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'contacts' "
                                     "AND (name LIKE 'contact\\_name\\_%' ESCAPE '\\' OR name LIKE 'contacts\\_index\\_%' ESCAPE '\\')"))
            exec(fmt::format("DROP TRIGGER {}", name));
        ASSERT_EQ(cell("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND (sql LIKE '%contact_name_search%' OR sql LIKE '%contact_name_pieces%' "
                       "OR sql LIKE '%contacts_index_touched%')"),
            "0");
        std::vector<std::int64_t> plain;
        std::vector<std::int64_t> once;
        for (auto const& kind : kinds) {
            auto const out = steps_of([&] {
                if (kind.renames)
                    exec("BEGIN;"
                         "INSERT INTO contact_name_search (contact_name_search, rowid, name) SELECT 'delete', rowid, name FROM contacts WHERE id GLOB 'q*';"
                         "INSERT INTO contact_name_pieces (contact_name_pieces, rowid, pieces) SELECT 'delete', rowid, pair_words(CAST(name AS TEXT)) "
                         "FROM contacts WHERE id GLOB 'q*';"
                         "COMMIT;");
            });
            plain.push_back(steps_of([&] { save_all("q", kind); }));
            once.push_back(out + steps_of([&] {
                exec("BEGIN;"
                     "INSERT INTO contact_name_search (rowid, name) SELECT rowid, name FROM contacts WHERE id GLOB 'q*';"
                     "INSERT INTO contact_name_pieces (rowid, pieces) SELECT rowid, pair_words(CAST(name AS TEXT)) FROM contacts WHERE id GLOB 'q*';"
                     "COMMIT;");
            }));
        }
        for (std::size_t at = 0; at < std::size(kinds); ++at) {
            auto const bound = plain[at] + once[at] + NOTED * ROWS;
            EXPECT_LT(indexed[at], bound) << kinds[at].what << ": " << indexed[at] << " steps; the rows alone " << plain[at] << ", the index once " << once[at];
        }
    }

} // namespace
} // namespace tovelin::testing
