#include "core/text_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>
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

    // A letter or two as a word of the pair index: the bytes in hexadecimal (a letter's bytes
    // are never two letters' bytes, so the words of one and of two letters never meet).
    std::string piece_word(std::string_view piece)
    {
        std::string out;
        for (unsigned char c : piece)
            out += fmt::format("{:02X}", c);
        return out;
    }

    // The index holds for every row of `table` exactly the words `pair_words` makes of its
    // `column`: what a delete gives back must be what the insert put in, or a contentless index
    // counts wrong. Read from the index itself (its words by row), each row's words compared as a
    // set by a sum of their hashes and their count.
    Result<bool> holds_pair_words(sql::Connection& connection, std::string const& index, std::string const& table, std::string const& column)
    {
        struct Held {
            std::uint64_t sum = 0;
            std::int64_t words = 0;
        };
        auto const vocabulary = fmt::format("{}_held", index);
        TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE IF EXISTS temp.{0}; CREATE VIRTUAL TABLE temp.{0} USING fts5vocab(main, {1}, 'instance')", vocabulary, index)));
        std::unordered_map<std::int64_t, Held> held;
        auto read = [&]() -> Result<void> {
            auto words = TV_TRY(connection.prepare(fmt::format("SELECT doc, term FROM temp.{}", vocabulary)));
            while (TV_TRY(words.step())) {
                auto& row = held[words.column_i64(0)];
                row.sum += std::hash<std::string> {}(words.column_text(1));
                ++row.words;
            }
            return {};
        };
        auto was_read = read();
        TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE temp.{}", vocabulary)));
        TV_TRY_VOID(was_read);
        auto rows = TV_TRY(connection.prepare(fmt::format("SELECT rowid, pair_words(CAST({} AS TEXT)) FROM {}", column, table)));
        std::size_t seen = 0;
        while (TV_TRY(rows.step())) {
            // The index's tokenizer keeps a word in lower case, once a row.
            std::set<std::string, std::less<>> words;
            auto text = ascii_lower(rows.column_text(1));
            for (std::size_t at = 0; at < text.size();) {
                auto space = std::min(text.find(' ', at), text.size());
                if (space > at)
                    words.insert(text.substr(at, space - at));
                at = space + 1;
            }
            Held made;
            for (auto const& word : words)
                made.sum += std::hash<std::string> {}(word);
            made.words = static_cast<std::int64_t>(words.size());
            auto found = held.find(rows.column_i64(0));
            Held const stored = found == held.end() ? Held {} : found->second;
            if (stored.sum != made.sum || stored.words != made.words)
                return false;
            seen += found == held.end() ? 0 : 1;
        }
        // No words left of a row the table no longer holds.
        return seen == held.size();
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
        value = fts_phrase(piece_word(ascii_lower(text)));
        subquery = [&](int at) { return fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?{1}", indexes.pairs, at); };
    } else
        return std::nullopt;
    auto named = named_rows(connection, subquery(1), value, few + 1);
    if (!named || *named > few)
        return std::nullopt;
    return FewRows { subquery(parameter), std::move(value) };
}

Result<bool> ensure_trigram_index(sql::Connection& connection, std::string const& index, std::string const& table, std::vector<std::string> const& columns,
    Merges merges)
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
    TV_TRY_VOID(connection.exec(fmt::format(
        "CREATE VIRTUAL TABLE IF NOT EXISTS {0} USING fts5({2}, content='{1}', content_rowid='rowid', tokenize='trigram');"
        "CREATE TRIGGER IF NOT EXISTS {0}_insert AFTER INSERT ON {1} BEGIN "
        "INSERT INTO {0} (rowid, {2}) VALUES (new.rowid, {3}); {5}END;"
        "CREATE TRIGGER IF NOT EXISTS {0}_delete AFTER DELETE ON {1} BEGIN "
        "INSERT INTO {0} ({0}, rowid, {2}) VALUES ('delete', old.rowid, {4}); END;"
        "CREATE TRIGGER IF NOT EXISTS {0}_update AFTER UPDATE OF {2} ON {1} BEGIN "
        "INSERT INTO {0} ({0}, rowid, {2}) VALUES ('delete', old.rowid, {4}); "
        "INSERT INTO {0} (rowid, {2}) VALUES (new.rowid, {3}); END;",
        index, table, names, values("new"), values("old"), merges == Merges::EachWrite ? fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('merge', 64); ", index) : "")));
    // Each write (each transaction) adds a small piece to the index; merging pairs of pieces as
    // they come keeps a lookup from reading hundreds of them. A table written a row a transaction
    // also merges a little at each write; one written in batches leaves it to the pieces' merging.
    TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}, rank) VALUES ('usermerge', 2)", index)));
    // A new index starts from the rows already there. Copying the database into a new file
    // renumbers the rows when some were deleted; the index then names other rows than it indexed,
    // which shows as another row count or highest row number.
    bool in_step = existed && *existed > 0;
    if (in_step) {
        auto indexed = connection.query_text(fmt::format("SELECT count(*) || ':' || coalesce(max(id), 0) FROM {}_docsize", index));
        auto rows = connection.query_text(fmt::format("SELECT count(*) || ':' || coalesce(max(rowid), 0) FROM {}", table));
        in_step = indexed && rows && *indexed && *rows && **indexed == **rows;
    }
    if (!in_step)
        TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('rebuild')", index)));
    return !in_step;
}

Result<void> ensure_pair_index(sql::Connection& connection, std::string const& index, std::string const& table, std::string const& column, bool refill)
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
    std::vector<std::pair<std::string, std::string>> const triggers {
        { index + "_insert", fmt::format("CREATE TRIGGER {0}_insert AFTER INSERT ON {1} BEGIN {2} END", index, table, insert_new) },
        { index + "_delete", fmt::format("CREATE TRIGGER {0}_delete AFTER DELETE ON {1} BEGIN {2} END", index, table, delete_old) },
        { index + "_update", fmt::format("CREATE TRIGGER {0}_update AFTER UPDATE OF {2} ON {1} BEGIN {3} {4} END", index, table, column, delete_old, insert_new) },
    };
    // Triggers made otherwise (earlier builds made the words in SQL, cut at the positions of a
    // table `{index}_at`) are replaced; the words they wrote are kept when they are the ones the
    // new triggers make, so an open reads the index once instead of writing it again.
    auto stored = TV_TRY(connection.query_text("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", triggers.front().first));
    bool const made_otherwise = stored && *stored != triggers.front().second;
    for (auto const& [name, create] : triggers)
        TV_TRY_VOID(connection.ensure_trigger(name, create));
    TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE IF EXISTS {}_at", index)));
    if (existed && !refill && (!made_otherwise || TV_TRY(holds_pair_words(connection, index, table, column))))
        return {};
    TV_TRY_VOID(connection.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('delete-all');", index)));
    return connection.exec(fmt::format("INSERT INTO {0} (rowid, pieces) SELECT t.rowid, {1} FROM {2} AS t", index, words("t"), table));
}

std::string pair_words(std::string_view text)
{
    auto starts = character_starts(text);
    if (!starts)
        return {};
    starts->push_back(text.size());
    std::string out;
    for (std::size_t at = 0; at + 1 < starts->size(); ++at) {
        auto const end = (*starts)[std::min(at + 2, starts->size() - 1)];
        auto const from = (*starts)[at];
        if (!out.empty())
            out.push_back(' ');
        out += piece_word(ascii_lower(text.substr(from, (*starts)[at + 1] - from)));
        out.push_back(' ');
        out += piece_word(ascii_lower(text.substr(from, end - from)));
    }
    return out;
}

} // namespace tovelin::text_index
