#include "core/db_open.h"
#include "core/text_index.h"
#include "support/pair_index.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovelin {
namespace {

    // The texts a person types into a name or a search: one and two letters, accents (composed
    // and not), other scripts, signs outside the first plane, addresses, phone numbers, the LIKE
    // wildcards and quotes, spaces, and a text at a name's bound.
    std::vector<std::string> const TEXTS { "", "a", "Q", "ab", "Bo", "é", "É", "Émile Zola", "e\xCC\x81mile", "Ζωή Παππά", "ΣΊΣΥΦΟΣ", "Жанна Ёлкина", "李小龙",
        "日本語 太郎", "😀", "Æsir 😀 Ωmega", "ǅemal", "ﬁle", "ana.perez@example.com", "ANA.PEREZ@EXAMPLE.COM", "+1 (555) 010-2000", "0049 30 1234567",
        "100% a_b \\ ' \"x\"", "  two  spaces ", std::string(200, 'z'), std::string(66, 'x') + "Ё" + std::string(66, 'y') + "😀" + std::string(66, 'w') };

    class PairIndex : public ::testing::Test {
    protected:
        void SetUp() override { fresh(); }
        // A new database with an empty table of people.
        void fresh()
        {
            db.reset();
            auto opened = sql::Connection::open_memory();
            ASSERT_TRUE(opened) << opened.error();
            db.emplace(std::move(*opened));
            ASSERT_TRUE(db->define_text_function("pair_words", &text_index::pair_words));
            exec("CREATE TABLE people (name TEXT)");
        }
        void exec(std::string const& sql)
        {
            auto done = db->exec(sql);
            ASSERT_TRUE(done) << done.error() << "\n" << sql;
        }
        void add(std::vector<std::string> const& names)
        {
            auto insert = db->prepare("INSERT INTO people (name) VALUES (?1)");
            ASSERT_TRUE(insert);
            for (auto const& name : names) {
                insert->reset();
                ASSERT_TRUE(insert->bind_all(name));
                auto stepped = insert->step();
                ASSERT_TRUE(stepped) << stepped.error();
            }
        }
        std::int64_t changes() { return db->query_i64("SELECT total_changes()").value().value_or(-1); }
        void expect_words_of_every_row()
        {
            auto held = pair_index_view::held(*db, "people_pairs");
            auto made = pair_index_view::made(*db, "people", "name");
            ASSERT_TRUE(held && made);
            EXPECT_EQ(*held, *made);
        }
        // The rows whose name holds `text`, through the index and by LIKE over every row.
        std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> found(std::string const& text)
        {
            std::pair<std::vector<std::int64_t>, std::vector<std::int64_t>> out;
            auto named = text_index::few_rows(*db, { "", "people_pairs" }, text, 1'000, 2);
            EXPECT_TRUE(named) << text;
            auto read = [&](std::string const& sql, std::vector<std::int64_t>& into, bool by_index) {
                auto rows = db->prepare(sql);
                ASSERT_TRUE(rows);
                ASSERT_TRUE(rows->bind(1, text_index::contains_pattern(text)));
                if (by_index) {
                    ASSERT_TRUE(rows->bind(2, named->value));
                }
                while (rows->step().value_or(false))
                    into.push_back(rows->column_i64(0));
            };
            if (!named)
                return out;
            read(fmt::format("SELECT rowid FROM people WHERE rowid IN ({}) AND name LIKE ?1 ESCAPE '\\' ORDER BY rowid", named->subquery), out.first, true);
            read("SELECT rowid FROM people WHERE name LIKE ?1 ESCAPE '\\' ORDER BY rowid", out.second, false);
            return out;
        }

        std::optional<sql::Connection> db;
    };

    // The words the program makes are the words earlier builds' triggers made in SQL, for every
    // kind of text: an index those builds wrote is one this build can keep.
    TEST_F(PairIndex, TheProgramsWordsAreThoseTheEarlierSqlMade)
    {
        add(TEXTS);
        exec("CREATE TABLE people_pairs_at (n INTEGER PRIMARY KEY);"
             "WITH RECURSIVE at(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM at WHERE n < 250) INSERT INTO people_pairs_at (n) SELECT n FROM at");
        auto rows = db->prepare(fmt::format("SELECT name, coalesce({}, '') FROM people AS t ORDER BY rowid", pair_index_view::earlier_words("people_pairs", "t", "name")));
        ASSERT_TRUE(rows);
        std::size_t compared = 0;
        while (rows->step().value_or(false)) {
            auto const name = rows->column_text(0);
            EXPECT_EQ(text_index::pair_words(name), rows->column_text(1)) << "\"" << name << "\"";
            ++compared;
        }
        EXPECT_EQ(compared, TEXTS.size());
        // What a search asks the index for is the same word: "É" folds as LIKE folds it (not at all).
        EXPECT_EQ(text_index::pair_words("Bo"), "62 626F 6F 6F");
        EXPECT_EQ(text_index::pair_words("É"), "C389 C389");
    }

    // A database an earlier build wrote opens with the new triggers; the index it holds is kept
    // when the earlier words are those the program makes and filled afresh when they may not be,
    // and then every write keeps each row's words and every search answers what a scan answers.
    TEST_F(PairIndex, TheEarlierTriggersAreReplacedAndTheIndexKeptOnlyWhenItsWordsAgree)
    {
        struct Case {
            char const* what;
            std::string plant; // SQL that makes the earlier index's words differ, or nothing
            bool filled_afresh;
        };
        auto const earlier_fill = fmt::format("INSERT INTO people_pairs (people_pairs) VALUES ('delete-all');"
                                              "INSERT INTO people_pairs (rowid, pieces) SELECT t.rowid, {} FROM people AS t;",
            pair_index_view::earlier_words("people_pairs", "t", "name"));
        std::vector<Case> const cases {
            { "the same words", "", false },
            // A bound raised after the positions were made: the earlier words of a longer name stop short.
            { "a name longer than the earlier cut", "DELETE FROM people_pairs_at WHERE n > 150;" + earlier_fill, true },
            { "a name holding a NUL", "INSERT INTO people (name) VALUES (CAST(x'4100420043' AS TEXT))", true },
            { "a name that is not UTF-8", "INSERT INTO people (name) VALUES (CAST(x'41ff42' AS TEXT))", true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.what);
            fresh();
            add(TEXTS);
            exec("CREATE VIRTUAL TABLE people_pairs USING fts5(pieces, content='', tokenize='ascii', detail='none')");
            auto earlier = pair_index_view::make_earlier(*db, "people_pairs", "people", "name", 200);
            ASSERT_TRUE(earlier) << earlier.error();
            if (!c.plant.empty())
                exec(c.plant);
            auto before = changes();
            auto ensured = text_index::ensure_pair_index(*db, "people_pairs", "people", "name", false);
            ASSERT_TRUE(ensured) << ensured.error();
            // Filled afresh writes every row again; kept writes none.
            if (c.filled_afresh)
                EXPECT_GE(changes() - before, static_cast<std::int64_t>(TEXTS.size()));
            else
                EXPECT_EQ(changes() - before, 0);
            EXPECT_FALSE(db->table_exists("people_pairs_at"));
            auto earlier_sql = db->query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%people_pairs_at%'");
            auto program_sql = db->query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%pair_words(%'");
            ASSERT_TRUE(earlier_sql && program_sql);
            EXPECT_EQ(earlier_sql->value_or(-1), 0);
            EXPECT_EQ(program_sql->value_or(-1), 3);
            expect_words_of_every_row();

            exec("UPDATE people SET name = 'Zoë Q' WHERE rowid = 1; DELETE FROM people WHERE rowid IN (2, 7); INSERT INTO people (name) VALUES ('Bob Quay')");
            expect_words_of_every_row();
            for (std::string const text : { "q", "Q", "é", "zo", "ë ", "bo", "李小", "@", "@e", "55", "+1", "(5", "zz", "%", "_b", "\\" }) {
                auto [indexed, scanned] = found(text);
                EXPECT_EQ(indexed, scanned) << "\"" << text << "\"";
            }
        }
    }

    // The schema defines the words' function on the connection it is made on; a connection that
    // lacks it cannot be given the index (where its triggers would fail every write).
    TEST(PairIndexFunction, AConnectionWithoutTheFunctionIsRefusedTheIndex)
    {
        auto bare = sql::Connection::open_memory();
        ASSERT_TRUE(bare && bare->exec("CREATE TABLE people (name TEXT)"));
        auto ensured = text_index::ensure_pair_index(*bare, "people_pairs", "people", "name", false);
        ASSERT_FALSE(ensured);
        EXPECT_NE(ensured.error().find("pair_words"), std::string::npos) << ensured.error();
        EXPECT_FALSE(bare->table_exists("people_pairs"));

        Schema schema;
        auto made = sql::Connection::open_memory();
        ASSERT_TRUE(made && init_all_tables(schema, *made));
        auto words = made->query_text("SELECT pair_words('Ab')");
        ASSERT_TRUE(words) << words.error();
        EXPECT_EQ(words->value_or(""), text_index::pair_words("Ab"));
    }

    // Every byte a letter's UTF-8 holds is written as the database's hex() writes it after its
    // lower() (which folds ASCII alone): a letter alone, then with a letter after it. One text
    // for each byte: each ASCII byte (NUL too) alone, each continuation byte after a two-byte lead,
    // each lead byte of two, three and four bytes with the continuation bytes it allows. Bytes no
    // letter starts with (a continuation byte alone, 0xF8-0xFF) give no words.
    TEST(PairWords, EveryByteALetterHoldsIsWrittenAsTheDatabaseWritesItInHexadecimal)
    {
        auto db = sql::Connection::open_memory();
        ASSERT_TRUE(db);
        std::vector<std::string> letters;
        for (int byte = 0x00; byte <= 0x7F; ++byte)
            letters.emplace_back(1, static_cast<char>(byte));
        for (int byte = 0x80; byte <= 0xBF; ++byte)
            letters.push_back(std::string { '\xC2', static_cast<char>(byte) });
        for (int lead = 0xC2; lead <= 0xDF; ++lead)
            letters.push_back(std::string { static_cast<char>(lead), '\x80' });
        for (int lead = 0xE0; lead <= 0xEF; ++lead)
            letters.push_back(std::string { static_cast<char>(lead), lead == 0xE0 ? '\xA0' : '\x80', '\x80' });
        for (int lead = 0xF0; lead <= 0xF4; ++lead)
            letters.push_back(std::string { static_cast<char>(lead), lead == 0xF0 ? '\x90' : '\x80', '\x80', '\x80' });
        auto hex = [&](std::string const& text) { return db->query_text("SELECT hex(lower(CAST(?1 AS TEXT)))", text)->value_or("<none>"); };
        auto const after = std::string("Q");
        for (auto const& letter : letters) {
            auto const shown = hex(letter);
            EXPECT_EQ(text_index::pair_words(letter), fmt::format("{0} {0}", shown)) << shown;
            EXPECT_EQ(text_index::pair_words(letter + after), fmt::format("{0} {0}{1} {1} {1}", shown, hex(after))) << shown;
        }
        EXPECT_EQ(hex("A\xC3\x89z"), "61C3897A"); // the database's words themselves, checked once by hand
        for (int byte = 0x80; byte <= 0xBF; ++byte)
            EXPECT_EQ(text_index::pair_words(std::string(1, static_cast<char>(byte))), "") << byte;
        for (int byte = 0xF8; byte <= 0xFF; ++byte)
            EXPECT_EQ(text_index::pair_words(std::string { static_cast<char>(byte), '\x80', '\x80', '\x80' }), "") << byte;
    }

} // namespace
} // namespace tovelin
