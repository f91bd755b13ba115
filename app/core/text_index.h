#pragma once

#include "core/expected.h"
#include "core/sql.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Search indexes over a table's text columns, so that a search for text anywhere in a column
// (the database's LIKE, ASCII letters in either case) reads the rows that may hold the text
// instead of every row. An index names rows too many, never too few: the searcher checks each
// row it names with the same LIKE, so an answer through an index is the scan's answer.
//   trigram index  an FTS5 table with the trigram tokenizer (texts of three letters or more),
//                  reading its text from the table and kept in step by triggers;
//   pair index     for texts of one or two letters, which no trigram holds: an FTS5 table of
//                  each row's letters and pairs of letters as words (ASCII letters in lower
//                  case, as LIKE folds them), kept by triggers.
namespace tovelin::text_index {

// The indexes of one table a search may ask (a name left empty: the table has no such index).
struct Indexes {
    std::string trigrams; // FTS5 trigram table
    std::string pairs; // FTS5 table of letters and pairs of letters
};

// Where each character of `text` starts; nothing when `text` is not well-formed UTF-8 (an index
// reads such bytes its own way).
[[nodiscard]] std::optional<std::vector<std::size_t>> character_starts(std::string_view text);

// The text as one phrase of the trigram index's query language, quotes doubled.
[[nodiscard]] std::string fts_phrase(std::string_view text);

// A LIKE pattern (with ESCAPE '\') that holds `text` anywhere, its wildcards and the escape
// itself taken as text.
[[nodiscard]] std::string contains_pattern(std::string_view text);

// The trigram index's query for the rows that may hold `text` (three letters or more, UTF-8):
// its rarest trigrams joined by AND, or nothing when none is rare.
[[nodiscard]] std::optional<std::string> rare_trigrams(sql::Connection&, std::string_view index, std::string_view text);

// The rows that may hold `text` when an index names at most `few` of them: a subquery of their
// rowids that reads its one value from parameter ?`parameter`, and that value. Nothing when no
// index serves the text (malformed UTF-8, empty, or no index for its length) or when it names
// more rows than `few`: the text is then common, and a walk in the list's order soon fills a page.
struct FewRows {
    std::string subquery;
    std::string value;
};
[[nodiscard]] std::optional<FewRows> few_rows(sql::Connection&, Indexes const&, std::string_view text, std::int64_t few, int parameter);

// Creates, when missing, the trigram index `index` over `columns` of `table` (its rows by
// rowid) with the triggers that keep it in step, and rebuilds it when it is new or names other
// rows than the table holds (copying a database into a new file renumbers rows when some were
// deleted). Answers whether it was built afresh. `EachWrite` merges a little of the index at each
// row written, for a table written a row a transaction (visits); `AsWritten` leaves the merging to
// the index's own, for a table also written in batches, where a merge at each row costs more
// than the batch's other work.
enum class Merges { EachWrite, AsWritten };
// `AtOnce`: every write of the table writes its index entries in its own statement. `Batched`:
// inside an `sql::Batch` the index triggers stand aside and the table's rows are noted instead,
// the entries written once at the batch's end (ensure_batched_writes); outside one, at once.
enum class Writes { AtOnce, Batched };
[[nodiscard]] Result<bool> ensure_trigram_index(sql::Connection&, std::string const& index, std::string const& table,
    std::vector<std::string> const& columns, Merges, Writes = Writes::AtOnce);

// Creates, when missing, the pair index `index` over `column` of `table` with its triggers, and
// fills it afresh when it is new or when `refill` (the table's trigram index was built afresh,
// so its rows may have been renumbered). The triggers make a row's words by `pair_words`, which
// the connection must define as that (`init_all_tables` does, on every connection it makes the
// schema on); without it this fails. Triggers an earlier build made otherwise are replaced, and
// the index filled afresh only when a row's text is one their words may differ for.
[[nodiscard]] Result<void> ensure_pair_index(sql::Connection&, std::string const& index, std::string const& table, std::string const& column, bool refill,
    Writes = Writes::AtOnce);

// A table whose trigram and pair indexes over one column write in batches. Each row's entries
// written at its own statement cost most of a batch's time: the indexes write out their pending
// entries at every statement's savepoint. While a batch is open (a row in `{table}_index_batch`)
// the indexes' triggers stand aside and others note each row written, with the text the indexes
// held for it (`{table}_index_touched`); the batch's end takes out the entries of the noted rows
// whose text changed or went and writes those of the rows there now, one statement an index, in
// the batch's transaction, so a rollback takes all of it back. Noted by rowid: a deleted row's
// rowid can go to the next one added, so only what the table holds at the end says what is there.
struct BatchedTable {
    std::string table;
    std::string column;
    Indexes indexes;
};
// Makes the tables and the noting triggers, each only if missing. A batch found open (its
// transaction committed unfinished) is finished first, before the indexes are checked against the
// rows, or dropped when the indexes are missing (they are then built from the rows). Runs at every
// open before the indexes are ensured with `Writes::Batched`.
[[nodiscard]] Result<void> ensure_batched_writes(sql::Connection&, BatchedTable const&);
// The two halves of the table's `sql::Connection::BatchStep`.
[[nodiscard]] Result<void> begin_batched_writes(sql::Connection&, BatchedTable const&);
[[nodiscard]] Result<void> finish_batched_writes(sql::Connection&, BatchedTable const&);

// A text's words for the pair index: each letter and each letter with the one after it (the last
// letter alone again), ASCII letters in lower case as LIKE folds them, in hexadecimal. Invalid UTF-8 gives no words (a searcher's text that is not UTF-8 is not served).
[[nodiscard]] std::string pair_words(std::string_view text);

} // namespace tovelin::text_index
