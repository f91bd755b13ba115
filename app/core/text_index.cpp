#include "core/text_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

namespace tovelin::text_index {

namespace {

    // A long text's phrase makes the index read the lists of all its trigrams, and the trigrams
    // most rows share ("htt", "ps:", ".co" of an address) name nearly every row. Instead the index
    // is asked for the rows holding the text's rarest trigrams only; the LIKE that checks every
    // row the index names keeps the answer that of the whole text.

    // A trigram's rows are counted up to this many: enough to tell a rare trigram from a common
    // one without reading the whole list of a common one.
    constexpr int TRIGRAM_COUNT_CAP = 1'024;
    // A trigram this few rows hold narrows the search enough on its own: counting more costs more
    // than checking those rows.
    constexpr int TRIGRAM_FEW = 32;
    // The most trigrams counted for one text, and the rarest of them the index intersects.
    constexpr std::size_t TRIGRAM_PROBES = 24;
    constexpr std::size_t TRIGRAM_TERMS = 3;

    // ASCII letters in lower case, as LIKE folds them (and as the database's lower() does).
    std::string ascii_lower(std::string_view text)
    {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }

    // How many rows `subquery` (reading `value` from ?1) names, counted up to `cap`.
    std::optional<std::int64_t> named_rows(sql::Connection& connection, std::string const& subquery, std::string const& value, std::int64_t cap)
    {
        auto count = connection.query_i64(fmt::format("SELECT count(*) FROM ({} LIMIT ?2)", subquery), value, cap);
        if (!count || !*count)
            return std::nullopt;
        return **count;
    }

    constexpr char const* HEX_DIGITS = "0123456789ABCDEF";

    // The bytes of text[from, to) in hexadecimal, ASCII letters in lower case, after `out`.
    void append_word(std::string& out, std::string_view text, std::size_t from, std::size_t to)
    {
        for (auto at = from; at < to; ++at) {
            auto c = static_cast<unsigned char>(text[at]);
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
            out.push_back(HEX_DIGITS[c >> 4]);
            out.push_back(HEX_DIGITS[c & 0xF]);
        }
    }

    // A letter or two as a word of the pair index: the bytes in hexadecimal (a letter's bytes
    // are never two letters' bytes, so the words of one and of two letters never meet), ASCII
    // letters in lower case as LIKE folds them.
    std::string piece_word(std::string_view piece)
    {
        std::string out;
        out.reserve(piece.size() * 2);
        append_word(out, piece, 0, piece.size());
        return out;
    }

    // Whether an earlier build's triggers may have written other words for a row than
    // `pair_words` makes: they cut the text in SQL, character by character up to the last
    // position of `{index}_at`, folded by the database's lower() and written in hexadecimal,
    // which are the same words for well-formed UTF-8 without a NUL up to the cut while lower()
    // folds ASCII alone. Any other row (or no positions table: an unknown earlier form) and the
    // index is written afresh; reading the index's words back to compare costs more than that.
    Result<bool> earlier_words_may_differ(sql::Connection& connection, std::string const& index, std::string const& table, std::string const& column)
    {
        if (!connection.table_exists(index + "_at"))
            return true;
        auto folds_ascii_only = TV_TRY(connection.query_i64("SELECT lower('ÀΣЖ') = 'ÀΣЖ'")).value_or(0);
        if (folds_ascii_only != 1)
            return true;
        auto cut = TV_TRY(connection.query_i64(fmt::format("SELECT coalesce(max(n), 0) FROM {}_at", index))).value_or(0);
        auto other = TV_TRY(connection.query_i64(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {0} WHERE length(CAST({1} AS TEXT)) > ?1 "
                                                             "OR instr(CAST({1} AS BLOB), x'00') > 0 "
                                                             "OR (pair_words(CAST({1} AS TEXT)) = '' AND CAST({1} AS TEXT) <> '') LIMIT 1)",
                                                     table, column),
            cut));
        return other.value_or(1) > 0;
    }

    std::string batch_mark(std::string const& table) { return table + "_index_batch"; }
    std::string batch_notes(std::string const& table) { return table + "_index_touched"; }

    // The condition under which an index's own triggers write: always, or outside a batch.
    std::string when_written(std::string const& table, Writes writes)
    {
        return writes == Writes::Batched ? fmt::format(" WHEN NOT EXISTS (SELECT 1 FROM {})", batch_mark(table)) : std::string();
    }

} // namespace

std::optional<std::vector<std::size_t>> character_starts(std::string_view text)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size();) {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || at + length > text.size())
            return std::nullopt;
        for (std::size_t next = at + 1; next < at + length; ++next)
            if ((static_cast<unsigned char>(text[next]) & 0xC0) != 0x80)
                return std::nullopt;
        starts.push_back(at);
        at += length;
    }
    return starts;
}

std::string fts_phrase(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        out.push_back(c);
        if (c == '"')
            out.push_back('"');
    }
    out.push_back('"');
    return out;
}

std::string contains_pattern(std::string_view text)
{
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "%";
}

// Trigrams are counted from the end of the text, where a typed address is most its own, every
// third one first so that the first pass spans the whole text; counting stops at a trigram few
// rows hold, and a trigram is counted no further than the rarest one so far.
std::optional<std::string> rare_trigrams(sql::Connection& connection, std::string_view index, std::string_view text)
{
    auto starts = character_starts(text);
    if (!starts || starts->size() < 3)
        return std::nullopt;
    starts->push_back(text.size());
    auto count = connection.prepare(fmt::format("SELECT count(*) FROM (SELECT 1 FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)", index));
    if (!count)
        return std::nullopt;
    std::size_t const trigrams = starts->size() - 3;
    std::vector<std::size_t> order;
    for (std::size_t pass = 0; pass < 3; ++pass)
        for (std::size_t back = pass; back < trigrams; back += 3)
            order.push_back(trigrams - 1 - back);
    std::set<std::string, std::less<>> counted;
    std::vector<std::string> rarest; // each rarer than the one before
    int cap = TRIGRAM_COUNT_CAP;
    for (auto first : order) {
        if (counted.size() == TRIGRAM_PROBES)
            break;
        auto trigram = std::string(text.substr((*starts)[first], (*starts)[first + 3] - (*starts)[first]));
        if (!counted.insert(ascii_lower(trigram)).second)
            continue;
        count->reset();
        if (!count->bind_all(fts_phrase(trigram), cap))
            return std::nullopt;
        auto row = count->step();
        if (!row || !*row)
            return std::nullopt;
        auto rows = count->column_i64(0);
        if (rows >= cap)
            continue;
        rarest.push_back(fts_phrase(trigram));
        cap = static_cast<int>(rows);
        if (rows <= TRIGRAM_FEW)
            break;
    }
    if (rarest.empty())
        return std::nullopt;
    std::string query;
    for (auto at = rarest.size() - std::min(rarest.size(), TRIGRAM_TERMS); at < rarest.size(); ++at)
        query += (query.empty() ? "" : " AND ") + rarest[at];
    return query;
}

std::optional<FewRows> few_rows(sql::Connection& connection, Indexes const& indexes, std::string_view text, std::int64_t few, int parameter)
{
    auto starts = character_starts(text);
    if (!starts || starts->empty())
        return std::nullopt;
    std::string value;
    std::function<std::string(int)> subquery;
    if (starts->size() >= 3 && !indexes.trigrams.empty()) {
        value = rare_trigrams(connection, indexes.trigrams, text).value_or(fts_phrase(text));
        subquery = [&](int at) { return fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?{1}", indexes.trigrams, at); };
    } else if (starts->size() < 3 && !indexes.pairs.empty()) {
        value = fts_phrase(piece_word(text));
        subquery = [&](int at) { return fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?{1}", indexes.pairs, at); };
    } else
        return std::nullopt;
    auto named = named_rows(connection, subquery(1), value, few + 1);
    if (!named || *named > few)
        return std::nullopt;
    return FewRows { subquery(parameter), std::move(value) };
}

Result<bool> ensure_trigram_index(sql::Connection& connection, std::string const& index, std::string const& table, std::vector<std::string> const& columns,
    Merges merges, Writes writes)
{
    auto existed = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE name = ?1", index));
    auto names = fmt::format("{}", fmt::join(columns, ", "));
    auto values = [&](char const* row) {
        std::vector<std::string> out;
        for (auto const& column : columns)
            out.push_back(fmt::format("{}.{}", row, column));
        return fmt::format("{}", fmt::join(out, ", "));
    };
    // The index reads its text from the table's rows (external content) and follows them by
    // triggers, so every writer of the table keeps it in step.
    TV_TRY_VOID(connection.exec(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {0} USING fts5({2}, content='{1}', content_rowid='rowid', tokenize='trigram')",
        index, table, names)));
    auto merge = merges == Merges::EachWrite ? fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('merge', 64); ", index) : std::string();
    auto insert_new = fmt::format("INSERT INTO {0} (rowid, {1}) VALUES (new.rowid, {2}); ", index, names, values("new"));
    auto delete_old = fmt::format("INSERT INTO {0} ({0}, rowid, {1}) VALUES ('delete', old.rowid, {2}); ", index, names, values("old"));
    auto when = when_written(table, writes);
    std::pair<std::string, std::string> const triggers[] = {
        { index + "_insert", fmt::format("AFTER INSERT ON {}{} BEGIN {}{}END", table, when, insert_new, merge) },
        { index + "_delete", fmt::format("AFTER DELETE ON {}{} BEGIN {}END", table, when, delete_old) },
        { index + "_update", fmt::format("AFTER UPDATE OF {} ON {}{} BEGIN {}{}END", names, table, when, delete_old, insert_new) },
    };
    // A table written at once keeps the triggers it was first given; one written in batches has
    // them replaced when stored otherwise (an earlier build's, which wrote inside batches too).
    for (auto const& [name, body] : triggers)
        TV_TRY_VOID(writes == Writes::AtOnce ? connection.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS {} {};", name, body))
                                             : connection.ensure_trigger(name, fmt::format("CREATE TRIGGER {} {}", name, body)));
    // Each write (each transaction) adds a small piece to the index; merging pairs of pieces as
    // they come keeps a lookup from reading hundreds of them. A table written a row a transaction
    // also merges a little at each write; one written in batches leaves it to the pieces' merging.
    TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('usermerge', 2)", index)));
    // A new index starts from the rows already there. Copying the database into a new file
    // renumbers the rows when some were deleted; the index then names other rows than it indexed.
    // The copy numbers the rows from 1 in their order, so it moves a row only where a number
    // below the highest was free, and then the highest number moves too: comparing the highest
    // numbers tells, where counting both sides read every row of each at every open.
    bool in_step = existed && *existed > 0;
    if (in_step) {
        auto indexed = connection.query_i64(fmt::format("SELECT coalesce(max(id), 0) FROM {}_docsize", index));
        auto rows = connection.query_i64(fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", table));
        in_step = indexed && rows && *indexed && *rows && **indexed == **rows;
    }
    if (!in_step)
        TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('rebuild')", index)));
    return !in_step;
}

Result<void> ensure_pair_index(sql::Connection& connection, std::string const& index, std::string const& table, std::string const& column, bool refill,
    Writes writes)
{
    // A write through a connection without the function fails ("no such function"), so nothing
    // is written unindexed; a schema step on such a connection fails here instead, at the open.
    TV_TRY_VOID(connection.exec("SELECT pair_words('')"));
    auto existed = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE name = ?1", index)).value_or(0) > 0;
    auto words = [&](char const* row) { return fmt::format("pair_words(CAST({}.{} AS TEXT))", row, column); };
    // The words are made from the row, so the index keeps no text of its own (contentless); a row
    // is taken out by giving its words again. Words, not rows of a table keyed by piece: the
    // index writes a transaction's words in one piece, where a table took a write at a scattered
    // place for every piece of every row.
    auto insert_new = fmt::format("INSERT INTO {0} (rowid, pieces) VALUES (new.rowid, {1});", index, words("new"));
    auto delete_old = fmt::format("INSERT INTO {0} ({0}, rowid, pieces) VALUES ('delete', old.rowid, {1});", index, words("old"));
    TV_TRY_VOID(connection.exec(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {0} USING fts5(pieces, content='', tokenize='ascii', detail='none')", index)));
    auto when = when_written(table, writes);
    std::vector<std::pair<std::string, std::string>> const triggers {
        { index + "_insert", fmt::format("CREATE TRIGGER {0}_insert AFTER INSERT ON {1}{3} BEGIN {2} END", index, table, insert_new, when) },
        { index + "_delete", fmt::format("CREATE TRIGGER {0}_delete AFTER DELETE ON {1}{3} BEGIN {2} END", index, table, delete_old, when) },
        { index + "_update",
            fmt::format("CREATE TRIGGER {0}_update AFTER UPDATE OF {2} ON {1}{5} BEGIN {3} {4} END", index, table, column, delete_old, insert_new, when) },
    };
    // Triggers made otherwise are replaced. Those that made the words in SQL (earlier builds, cut
    // at the positions of a table `{index}_at`) leave words that are kept when every name is one
    // both make the same words of, so an open reads the names once instead of writing the index
    // again; those that called `pair_words` already (written at once in batches too) wrote these.
    auto stored = TV_TRY(connection.query_text("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", triggers.front().first));
    bool const made_otherwise = stored && stored->find("pair_words(") == std::string::npos;
    if (made_otherwise && !refill)
        refill = TV_TRY(earlier_words_may_differ(connection, index, table, column));
    for (auto const& [name, create] : triggers)
        TV_TRY_VOID(connection.ensure_trigger(name, create));
    TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE IF EXISTS {}_at", index)));
    if (existed && !refill)
        return {};
    TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('delete-all');", index)));
    return connection.exec(fmt::format("INSERT INTO {0} (rowid, pieces) SELECT t.rowid, {1} FROM {2} AS t", index, words("t"), table));
}

Result<void> ensure_batched_writes(sql::Connection& connection, BatchedTable const& batched)
{
    auto const mark = batch_mark(batched.table);
    auto const notes = batch_notes(batched.table);
    // `old` untyped, so the text is kept as the indexes were given it.
    TV_TRY_VOID(connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS {0} (open INTEGER PRIMARY KEY CHECK (open = 1));"
                                            "CREATE TABLE IF NOT EXISTS {1} (rowid INTEGER PRIMARY KEY, indexed INTEGER NOT NULL CHECK (indexed IN (0, 1)), "
                                            "old, CHECK (indexed = 1 OR old IS NULL))",
        mark, notes)));
    // A row's first note of the batch stands: it says what the indexes held before the batch.
    auto note = [&](char const* row, char const* held) {
        return fmt::format("WHEN EXISTS (SELECT 1 FROM {0}) BEGIN INSERT OR IGNORE INTO {1} (rowid, indexed, old) VALUES ({2}.rowid, {3}); END", mark, notes, row,
            held);
    };
    auto const old_text = fmt::format("1, old.{}", batched.column);
    std::pair<std::string, std::string> const triggers[] = {
        { "insert", fmt::format("AFTER INSERT ON {} {}", batched.table, note("new", "0, NULL")) },
        { "delete", fmt::format("AFTER DELETE ON {} {}", batched.table, note("old", old_text.c_str())) },
        { "update", fmt::format("AFTER UPDATE OF {} ON {} {}", batched.column, batched.table, note("old", old_text.c_str())) },
    };
    for (auto const& [event, body] : triggers) {
        auto name = fmt::format("{}_noted_{}", notes, event);
        TV_TRY_VOID(connection.ensure_trigger(name, fmt::format("CREATE TRIGGER {} {}", name, body)));
    }
    if (!TV_TRY(connection.query_i64(fmt::format("SELECT EXISTS (SELECT 1 FROM {}) OR EXISTS (SELECT 1 FROM {})", mark, notes))).value_or(0))
        return {};
    for (auto const* index : { &batched.indexes.trigrams, &batched.indexes.pairs })
        if (!index->empty() && !connection.table_exists(*index))
            return connection.exec(fmt::format("DELETE FROM {}; DELETE FROM {};", mark, notes));
    return finish_batched_writes(connection, batched);
}

Result<void> begin_batched_writes(sql::Connection& connection, BatchedTable const& batched)
{
    return connection.exec(fmt::format("INSERT OR IGNORE INTO {} (open) VALUES (1)", batch_mark(batched.table)));
}

Result<void> finish_batched_writes(sql::Connection& connection, BatchedTable const& batched)
{
    auto const& [table, column, indexes] = batched;
    auto const notes = batch_notes(table);
    // Out: the entries of noted rows the indexes held whose text changed or which went. In: those
    // of noted rows there now that the indexes lack. A row changed and changed back keeps its own.
    auto const gone = fmt::format("FROM {0} AS n LEFT JOIN {1} AS t ON t.rowid = n.rowid WHERE n.indexed AND t.{2} IS NOT n.old", notes, table, column);
    // CROSS JOIN keeps the notes the outer loop: the planner, without statistics, may otherwise
    // walk the whole table and look each row up in the notes.
    auto const there = fmt::format("FROM {0} AS n CROSS JOIN {1} AS t ON t.rowid = n.rowid WHERE NOT n.indexed OR t.{2} IS NOT n.old", notes, table, column);
    TV_TRY_VOID(connection.exec(fmt::format("DELETE FROM {}", batch_mark(table))));
    // Most batches (a pulled page of other records, a bookmarks import) note no row of this table.
    if (!TV_TRY(connection.query_i64(fmt::format("SELECT EXISTS (SELECT 1 FROM {})", notes))).value_or(0))
        return {};
    std::string sql;
    if (!indexes.trigrams.empty())
        sql += fmt::format("INSERT INTO {0} ({0}, rowid, {1}) SELECT 'delete', n.rowid, n.old {2};", indexes.trigrams, column, gone);
    if (!indexes.pairs.empty())
        sql += fmt::format("INSERT INTO {0} ({0}, rowid, pieces) SELECT 'delete', n.rowid, pair_words(CAST(n.old AS TEXT)) {1};", indexes.pairs, gone);
    if (!indexes.trigrams.empty())
        sql += fmt::format("INSERT INTO {0} (rowid, {1}) SELECT t.rowid, t.{1} {2};", indexes.trigrams, column, there);
    if (!indexes.pairs.empty())
        sql += fmt::format("INSERT INTO {0} (rowid, pieces) SELECT t.rowid, pair_words(CAST(t.{1} AS TEXT)) {2};", indexes.pairs, column, there);
    return connection.exec(sql + fmt::format("DELETE FROM {};", notes));
}

std::string pair_words(std::string_view text)
{
    auto starts = character_starts(text);
    if (!starts)
        return {};
    starts->push_back(text.size());
    // Made for every row a trigger writes: appended in place, without a string a piece.
    std::string out;
    out.reserve(text.size() * 6);
    for (std::size_t at = 0; at + 1 < starts->size(); ++at) {
        if (!out.empty())
            out.push_back(' ');
        append_word(out, text, (*starts)[at], (*starts)[at + 1]);
        out.push_back(' ');
        append_word(out, text, (*starts)[at], (*starts)[std::min(at + 2, starts->size() - 1)]);
    }
    return out;
}

} // namespace tovelin::text_index
