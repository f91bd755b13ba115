#pragma once

#include "core/expected.h"
#include "core/sql.h"
#include "core/text_index.h"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

// The letter-pair index (core/text_index) seen from a test: the words it holds by row, the words
// `pair_words` makes of each row, and the index as earlier builds left it in a database (its
// words made by SQL in the triggers, cut at the positions of a table `{index}_at`).
namespace tovelin::pair_index_view {

using WordsByRow = std::map<std::int64_t, std::set<std::string>>;

// The words the index holds, by row, as its tokenizer keeps them (lower case, once a row).
inline Result<WordsByRow> held(sql::Connection& connection, std::string const& index)
{
    TV_TRY_VOID(connection.exec(fmt::format("CREATE VIRTUAL TABLE temp.{0}_seen USING fts5vocab(main, {0}, 'instance')", index)));
    WordsByRow out;
    {
        auto words = TV_TRY(connection.prepare(fmt::format("SELECT doc, term FROM temp.{}_seen", index)));
        while (TV_TRY(words.step()))
            out[words.column_i64(0)].insert(words.column_text(1));
    }
    TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE temp.{}_seen", index)));
    return out;
}

// The words `pair_words` makes of each row's `column`, as the index would keep them.
inline Result<WordsByRow> made(sql::Connection& connection, std::string const& table, std::string const& column)
{
    WordsByRow out;
    auto rows = TV_TRY(connection.prepare(fmt::format("SELECT rowid, CAST({} AS TEXT) FROM {}", column, table)));
    while (TV_TRY(rows.step())) {
        auto words = text_index::pair_words(rows.column_text(1));
        for (char& c : words)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        for (std::size_t at = 0; at < words.size();) {
            auto space = std::min(words.find(' ', at), words.size());
            if (space > at)
                out[rows.column_i64(0)].insert(words.substr(at, space - at));
            at = space + 1;
        }
    }
    return out;
}

// An earlier build's SQL for a row's words (`row` is NEW, OLD or a table's alias).
inline std::string earlier_words(std::string const& index, std::string const& row, std::string const& column)
{
    return fmt::format("(SELECT group_concat(hex(lower(substr(CAST({1}.{2} AS TEXT), a.n, 1))) || ' ' || "
                       "hex(lower(substr(CAST({1}.{2} AS TEXT), a.n, 2))), ' ') FROM {0}_at AS a WHERE a.n <= length(CAST({1}.{2} AS TEXT)))",
        index, row, column);
}

// Puts back an earlier build's triggers and positions (1 up to `bound` or the longest text) and
// fills the index with their words, as that build left the database.
inline Result<void> make_earlier(sql::Connection& connection, std::string const& index, std::string const& table, std::string const& column, std::int64_t bound)
{
    auto insert_new = fmt::format("INSERT INTO {0} (rowid, pieces) VALUES (new.rowid, {1});", index, earlier_words(index, "new", column));
    auto delete_old = fmt::format("INSERT INTO {0} ({0}, rowid, pieces) VALUES ('delete', old.rowid, {1});", index, earlier_words(index, "old", column));
    return connection.exec(fmt::format("DROP TRIGGER IF EXISTS {0}_insert; DROP TRIGGER IF EXISTS {0}_delete; DROP TRIGGER IF EXISTS {0}_update;"
                                       "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} BEGIN {2} END;"
                                       "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN {3} END;"
                                       "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF {4} ON {1} BEGIN {3} {2} END;"
                                       "CREATE TABLE IF NOT EXISTS {0}_at (n INTEGER PRIMARY KEY); DELETE FROM {0}_at;"
                                       "WITH RECURSIVE at(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM at WHERE n < max({5}, "
                                       "(SELECT coalesce(max(length(CAST({4} AS TEXT))), 0) FROM {1}))) INSERT INTO {0}_at (n) SELECT n FROM at;"
                                       "INSERT INTO {0} ({0}) VALUES ('delete-all');"
                                       "INSERT INTO {0} (rowid, pieces) SELECT t.rowid, {6} FROM {1} AS t;",
        index, table, insert_new, delete_old, column, bound, earlier_words(index, "t", column)));
}

} // namespace tovelin::pair_index_view
