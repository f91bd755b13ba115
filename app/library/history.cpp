#include "library/history.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "core/text_index.h"
#include "library/library_common.h"
#include "workspaces/workspace_store_slices.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>

namespace tovelin::library::history {

namespace {

    using json = nlohmann::json;
    using library::LOCAL_USER;

    // A visit of the same address as the workspace's newest row within this span is a repeat.
    constexpr std::int64_t REPEAT_WINDOW_MS = 10'000;
    constexpr std::size_t MAX_SUGGESTIONS = 8;
    // The trigram index over the visits' addresses and titles.
    constexpr char const* SEARCH_INDEX = "history_search";

    // One source of suggestions: its statement reads at most `read` rows (its LIMIT) and the
    // source adds at most `added` of them. Text columns only; a tab must carry all four.
    struct Source {
        char const* kind;
        char const* sql;
        bool scoped_by_user; // binds "local" first
        bool is_tab;
        std::size_t added;
    };

    bool all_text(sql::Statement const& statement, int columns)
    {
        for (int column = 0; column < columns; ++column)
            if (statement.column_type(column) != sql::ColumnType::Text)
                return false;
        return true;
    }

    constexpr std::array<Source, 3> SOURCES { {
        { "bookmark",
            // bookmarks::NOT_BEING_DELETED: a folder being deleted offers nothing it held.
            "SELECT url, title FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 OR title LIKE ?3) "
            "AND NOT EXISTS (SELECT 1 FROM bookmark_folder_deletions AS d WHERE d.id = bookmarks.parent_id) ORDER BY position LIMIT 6",
            true, false, 4 },
        { "sticky", "SELECT url, name FROM stickies WHERE workspace_id = ?1 AND (url LIKE ?2 OR name LIKE ?2) ORDER BY position LIMIT 6",
            false, false, 4 },
        { "tab", "SELECT id, url, title, window_id FROM tabs WHERE workspace_id = ?1 AND (url LIKE ?2 OR title LIKE ?2) LIMIT 6", false,
            true, 4 },
    } };

    // History offers the 12 most recently visited matching addresses, each once, with the title
    // of its newest matching visit, and adds at most 8 of them.
    constexpr std::size_t HISTORY_READ = 12;
    constexpr std::size_t HISTORY_ADDED = 8;
    // Rows of the workspace read newest first before the search index is asked instead: typing
    // usually matches recent pages, and a common word is cheaper to find this way than through
    // the index.
    constexpr int RECENT_BUDGET = 1'000;

    // The newest rows first, each with whether it matches; the LIKE is the database's own.
    constexpr char const* HISTORY_WALK = "SELECT url, title, (url LIKE ?3 OR title LIKE ?3) FROM browsing_history "
                                         "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY visited_at DESC";
    // The rows the trigram index names, checked again with the same LIKE (the index folds more
    // letters than LIKE does and may be asked for a few of the query's trigrams only, so it may
    // name rows too many, never too few). The unary plus keeps the planner on the index's rows
    // instead of walking the whole workspace.
    constexpr char const* HISTORY_INDEXED = "SELECT url, title, 1 FROM browsing_history "
                                            "WHERE rowid IN (SELECT rowid FROM history_search WHERE history_search MATCH ?4) "
                                            "AND +user_id = ?1 AND +workspace_id = ?2 AND (url LIKE ?3 OR title LIKE ?3) "
                                            "ORDER BY visited_at DESC LIMIT ?5";
    // The newest rows the index names are read first: when every trigram of the query is common,
    // the index names thousands of rows, and keeping only the newest few spares sorting them all.
    // When those rows hold too few addresses, all of them are read (LIMIT -1).
    constexpr int INDEXED_FIRST = 64;

    // The rows whose address and title hold every tracked character of a query too short for
    // the trigram index, checked again with the same LIKE (the letters only narrow the rows).
    constexpr char const* HISTORY_LETTERED = "SELECT url, title, 1 FROM browsing_history "
                                             "WHERE rowid IN (SELECT rid FROM history_letters WHERE mask & ?4 = ?4) "
                                             "AND +user_id = ?1 AND +workspace_id = ?2 AND (url LIKE ?3 OR title LIKE ?3) "
                                             "ORDER BY visited_at DESC";

    // The characters whose presence each history row notes, one bit each, as LIKE folds them:
    // ASCII letters in lower case. Other characters do not narrow a search.
    constexpr std::string_view TRACKED = "abcdefghijklmnopqrstuvwxyz0123456789./-:";

    // The bits of the tracked characters in `text`.
    std::int64_t letter_bits(std::string_view text)
    {
        std::int64_t bits = 0;
        for (char c : text) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
            if (auto at = TRACKED.find(c); at != std::string_view::npos)
                bits |= std::int64_t(1) << at;
        }
        return bits;
    }

    // The same bits in SQL, of a row's `url` and `title` read as LIKE reads them.
    std::string letter_bits_sql(std::string_view row)
    {
        std::string sql = fmt::format("(SELECT 0");
        for (std::size_t at = 0; at < TRACKED.size(); ++at)
            sql += fmt::format(" | ((instr(t, '{}') > 0) << {})", TRACKED[at], at);
        sql += fmt::format(" FROM (SELECT coalesce(lower(CAST({0}.url AS TEXT)), '') || ' ' || "
                           "coalesce(lower(CAST({0}.title AS TEXT)), '') AS t))",
            row);
        return sql;
    }

    // One address offered by history: the first (newest) matching row of it.
    struct HistoryRow {
        bool text { false }; // both columns are text
        std::string url;
        std::string title;
    };

    // Collects the newest matching row of each address, newest first, from a statement whose rows
    // are (url, title, matches) in visit order. Stops after `budget` rows (negative: no limit);
    // answers true when the list is final (12 addresses, or the rows ran out). `stepped`, when
    // given, counts the rows read.
    bool collect(sql::Statement& statement, int budget, std::set<std::string, std::less<>>& seen, std::vector<HistoryRow>& rows,
        int* stepped = nullptr)
    {
        for (int read = 0; budget < 0 || read < budget; ++read) {
            auto step = statement.step();
            if (!step || !*step)
                return true;
            if (stepped)
                ++*stepped;
            if (statement.column_i64(2) == 0)
                continue;
            bool text = all_text(statement, 2);
            // GROUP BY compares values with their type; a non-text address keeps its own group.
            auto key = (text || statement.column_type(0) == sql::ColumnType::Text ? "t" : "v") + statement.column_text(0);
            if (!seen.insert(key).second)
                continue;
            rows.push_back({ text, text ? statement.column_text(0) : std::string(), text ? statement.column_text(1) : std::string() });
            if (rows.size() == HISTORY_READ)
                return true;
        }
        return false;
    }

    // Letters, not bytes: the trigram index needs three of them.
    std::size_t letter_count(std::string_view text)
    {
        std::size_t count = 0;
        for (unsigned char c : text)
            count += (c & 0xC0) != 0x80 ? 1 : 0;
        return count;
    }

    std::vector<HistoryRow> history_rows(sql::Connection& connection, std::string_view workspace_id, std::string const& pattern,
        std::string_view cleaned)
    {
        std::vector<HistoryRow> rows;
        std::set<std::string, std::less<>> seen;
        auto walk = connection.prepare(HISTORY_WALK);
        if (!walk || !walk->bind_all(LOCAL_USER, workspace_id, pattern))
            return rows;
        if (collect(*walk, RECENT_BUDGET, seen, rows))
            return rows;
        if (letter_count(cleaned) >= 3) {
            auto indexed = connection.prepare(HISTORY_INDEXED);
            auto terms = text_index::rare_trigrams(connection, SEARCH_INDEX, cleaned).value_or(text_index::fts_phrase(cleaned));
            for (int limit : { INDEXED_FIRST, -1 }) {
                if (!indexed)
                    break;
                indexed->reset();
                if (!indexed->bind_all(LOCAL_USER, workspace_id, pattern, terms, limit)) {
                    if (limit < 0)
                        return rows; // the newest rows the first round read
                    break;
                }
                rows.clear();
                seen.clear();
                int read = 0;
                collect(*indexed, -1, seen, rows, &read);
                if (rows.size() == HISTORY_READ || read < limit || limit < 0)
                    return rows;
            }
        } else if (auto bits = letter_bits(cleaned); bits != 0) {
            // A character that no row of the workspace holds: nothing can match.
            auto missing = connection.prepare("SELECT count(*) FROM history_letter_bits AS b WHERE (?2 >> b.bit) & 1 AND NOT EXISTS "
                                              "(SELECT 1 FROM history_letter_counts AS c WHERE c.workspace_id = ?1 AND c.bit = b.bit AND c.n > 0)");
            if (missing && missing->bind_all(workspace_id, bits) && missing->step().value_or(false) && missing->column_i64(0) > 0)
                return {};
            auto lettered = connection.prepare(HISTORY_LETTERED);
            if (lettered && lettered->bind_all(LOCAL_USER, workspace_id, pattern, bits)) {
                rows.clear();
                seen.clear();
                collect(*lettered, -1, seen, rows);
                return rows;
            }
        }
        // No index (or too short a query for it): the walk goes on to the oldest row.
        collect(*walk, -1, seen, rows);
        return rows;
    }

    void add_history(sql::Connection& connection, std::string_view workspace_id, std::string const& pattern, std::string_view cleaned,
        std::set<std::string, std::less<>>& offered, nlohmann::json& answer)
    {
        std::size_t added = 0;
        for (auto& row : history_rows(connection, workspace_id, pattern, cleaned)) {
            if (added == HISTORY_ADDED)
                return;
            if (!row.text || offered.contains(row.url))
                continue;
            offered.insert(row.url);
            nlohmann::json suggestion;
            suggestion["kind"] = "history";
            suggestion["title"] = std::move(row.title);
            suggestion["url"] = std::move(row.url);
            suggestion["tabId"] = nullptr;
            suggestion["windowId"] = nullptr;
            answer.push_back(std::move(suggestion));
            ++added;
        }
    }

    void read_source(sql::Connection& connection, Source const& source, std::string_view workspace_id, std::string const& pattern,
        std::set<std::string, std::less<>>& offered, nlohmann::json& answer)
    {
        auto statement = connection.prepare(source.sql);
        if (!statement)
            return;
        auto bound = source.scoped_by_user ? statement->bind_all(LOCAL_USER, workspace_id, pattern) : statement->bind_all(workspace_id, pattern);
        if (!bound)
            return;
        std::size_t added = 0;
        while (added < source.added) {
            auto row = statement->step();
            if (!row || !*row)
                return;
            if (!all_text(*statement, source.is_tab ? 4 : 2))
                continue;
            int url_column = source.is_tab ? 1 : 0;
            auto url = statement->column_text(url_column);
            if (offered.contains(url))
                continue;
            offered.insert(url);
            nlohmann::json suggestion;
            suggestion["kind"] = source.kind;
            suggestion["title"] = statement->column_text(url_column + 1);
            suggestion["url"] = std::move(url);
            suggestion["tabId"] = source.is_tab ? json(statement->column_text(0)) : json(nullptr);
            suggestion["windowId"] = source.is_tab ? json(statement->column_text(3)) : json(nullptr);
            answer.push_back(std::move(suggestion));
            ++added;
        }
    }

    Result<json> history_row(sql::Statement& statement)
    {
        for (int column = 0; column < 3; ++column)
            if (statement.column_type(column) != sql::ColumnType::Text)
                return fail(statement.column_type_error(column));
        if (statement.column_type(3) != sql::ColumnType::Integer)
            return fail(statement.column_type_error(3));
        nlohmann::json entry;
        entry["id"] = statement.column_text(0);
        entry["url"] = statement.column_text(1);
        entry["title"] = statement.column_text(2);
        entry["visitedAt"] = statement.column_i64(3);
        return entry;
    }

    Result<json> list_history(sql::Connection& connection, std::string const& workspace_id)
    {
        auto statement = TV_TRY(connection.prepare("SELECT id, url, title, visited_at FROM browsing_history "
                                                   "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY visited_at DESC LIMIT 2000"));
        TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id));
        json rows = json::array();
        while (TV_TRY(statement.step()))
            rows.push_back(TV_TRY(history_row(statement)));
        return rows;
    }

    // At most this many rows named by the trigram index are read and sorted for a searched page.
    constexpr std::int64_t FEW_NAMED = 4'000;
    // A walked search counts its matches this far past the page at least.
    constexpr std::int64_t COUNTED_AHEAD = 300;

    // The fewest visits of the workspace that hold one of the letters `bits` names (0 when one is
    // held by none); nothing when the counts cannot be read.
    std::optional<std::int64_t> rarest_letter(sql::Connection& connection, std::string const& workspace_id, std::int64_t bits)
    {
        auto fewest = connection.query_i64("SELECT min(coalesce((SELECT c.n FROM history_letter_counts AS c WHERE c.workspace_id = ?1 AND c.bit = b.bit), 0)) "
                                           "FROM history_letter_bits AS b WHERE (?2 >> b.bit) & 1",
            workspace_id, bits);
        if (!fewest || !*fewest)
            return std::nullopt;
        return **fewest;
    }

    template<typename Body>
    Result<json> with_db(commands::Call& call, Body&& body)
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        return body(guard.connection());
    }

} // namespace

Result<void> init_search_index(sql::Connection& connection)
{
    // Built afresh or not, the letters below and the counts check themselves.
    (void)TV_TRY(text_index::ensure_trigram_index(connection, SEARCH_INDEX, "browsing_history", { "url", "title" }, text_index::Merges::EachWrite));

    // How many visits each workspace holds, kept by triggers, so the count of every visit beside
    // a page is one row read instead of a walk of the workspace's visits.
    auto had_counts = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE name = 'history_visit_counts'"));
    auto count_row = [](char const* row, char const* sign) {
        return fmt::format("INSERT INTO history_visit_counts (user_id, workspace_id, n) VALUES ({0}.user_id, {0}.workspace_id, {1}1) "
                           "ON CONFLICT (user_id, workspace_id) DO UPDATE SET n = n + excluded.n;",
            row, sign);
    };
    TV_TRY_VOID(connection.exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS history_visit_counts (user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, n INTEGER NOT NULL, "
        "PRIMARY KEY (user_id, workspace_id)) WITHOUT ROWID;"
        "CREATE TRIGGER IF NOT EXISTS history_visit_counts_insert AFTER INSERT ON browsing_history BEGIN {0} END;"
        "CREATE TRIGGER IF NOT EXISTS history_visit_counts_delete AFTER DELETE ON browsing_history BEGIN {1} END;"
        "CREATE TRIGGER IF NOT EXISTS history_visit_counts_update AFTER UPDATE OF user_id, workspace_id ON browsing_history "
        "WHEN NEW.user_id IS NOT OLD.user_id OR NEW.workspace_id IS NOT OLD.workspace_id BEGIN {1} {0} END;",
        count_row("new", "+"), count_row("old", "-"))));
    if (!had_counts || *had_counts == 0)
        TV_TRY_VOID(connection.exec("DELETE FROM history_visit_counts; INSERT INTO history_visit_counts (user_id, workspace_id, n) "
                                    "SELECT user_id, workspace_id, count(*) FROM browsing_history GROUP BY user_id, workspace_id"));

    // The characters of each row, for queries too short for the trigram index; kept by triggers
    // and made again, like the index, when it names other rows than the table holds.
    // Per workspace, how many rows hold each character, so that a character no row has ends the
    // search at once.
    auto counted = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE name = 'history_letter_counts'"));
    std::string bits = "INSERT OR IGNORE INTO history_letter_bits (bit) VALUES (0)";
    for (std::size_t bit = 1; bit < TRACKED.size(); ++bit)
        bits += fmt::format(", ({})", bit);
    constexpr char const* COUNT_NEW = "INSERT INTO history_letter_counts (workspace_id, bit, n) SELECT {0}, bit, 1 FROM history_letter_bits "
                                      "WHERE ((SELECT mask FROM history_letters WHERE rid = new.rowid) >> bit) & 1 "
                                      "ON CONFLICT (workspace_id, bit) DO UPDATE SET n = n + 1;";
    constexpr char const* UNCOUNT_OLD = "UPDATE history_letter_counts SET n = n - 1 WHERE workspace_id = {0} AND bit IN "
                                        "(SELECT bit FROM history_letter_bits "
                                        "WHERE ((SELECT mask FROM history_letters WHERE rid = old.rowid) >> bit) & 1);";
    auto workspace_of = [](std::string_view row) { return fmt::format("coalesce(CAST({}.workspace_id AS TEXT), '')", row); };
    auto count_new = fmt::format(fmt::runtime(COUNT_NEW), workspace_of("new"));
    auto uncount_old = fmt::format(fmt::runtime(UNCOUNT_OLD), workspace_of("old"));
    TV_TRY_VOID(connection.exec(fmt::format(
        "CREATE TABLE IF NOT EXISTS history_letters (rid INTEGER PRIMARY KEY, mask INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS history_letter_bits (bit INTEGER PRIMARY KEY);"
        "CREATE TABLE IF NOT EXISTS history_letter_counts (workspace_id TEXT NOT NULL, bit INTEGER NOT NULL, n INTEGER NOT NULL, "
        "PRIMARY KEY (workspace_id, bit)) WITHOUT ROWID;"
        "{3};"
        "CREATE TRIGGER IF NOT EXISTS history_letters_insert AFTER INSERT ON browsing_history BEGIN "
        "INSERT OR REPLACE INTO history_letters (rid, mask) VALUES (new.rowid, {0}); {1} END;"
        "CREATE TRIGGER IF NOT EXISTS history_letters_delete AFTER DELETE ON browsing_history BEGIN "
        "{2} DELETE FROM history_letters WHERE rid = old.rowid; END;"
        "CREATE TRIGGER IF NOT EXISTS history_letters_update AFTER UPDATE ON browsing_history BEGIN "
        "{2} DELETE FROM history_letters WHERE rid = old.rowid; "
        "INSERT OR REPLACE INTO history_letters (rid, mask) VALUES (new.rowid, {0}); {1} END;",
        letter_bits_sql("new"), count_new, uncount_old, bits)));
    // In step when the highest row numbers agree (as for the index above).
    auto lettered = connection.query_i64("SELECT coalesce(max(rid), 0) FROM history_letters");
    auto rows = connection.query_i64("SELECT coalesce(max(rowid), 0) FROM browsing_history");
    if (!counted || *counted == 0 || !lettered || !rows || !*lettered || !*rows || **lettered != **rows)
        TV_TRY_VOID(connection.exec(fmt::format("DELETE FROM history_letters; INSERT INTO history_letters (rid, mask) "
                                                "SELECT rowid, {} FROM browsing_history AS h;"
                                                "DELETE FROM history_letter_counts; INSERT INTO history_letter_counts (workspace_id, bit, n) "
                                                "SELECT {}, b.bit, count(*) FROM browsing_history AS h JOIN history_letters AS l ON l.rid = h.rowid "
                                                "JOIN history_letter_bits AS b ON (l.mask >> b.bit) & 1 GROUP BY 1, 2",
            letter_bits_sql("h"), workspace_of("h"))));
    return {};
}

std::optional<std::string> record_visit(sql::Connection& connection, std::string_view workspace_id, std::string_view url, std::string_view title,
    Clock const& clock)
{
    if (!library::is_web_address(url))
        return std::nullopt;
    std::optional<std::pair<std::string, std::int64_t>> newest;
    if (auto statement = connection.prepare("SELECT url, visited_at FROM browsing_history WHERE user_id = ?1 AND workspace_id = ?2 "
                                            "ORDER BY visited_at DESC LIMIT 1");
        statement && statement->bind_all(LOCAL_USER, workspace_id)) {
        if (auto row = statement->step(); row && *row)
            newest.emplace(statement->column_text(0), statement->column_i64(1));
    }
    auto now = library::now_ms(clock);
    // A clock that went back counts as a repeat too (the difference is below the window).
    if (newest && newest->first == url && now - newest->second < REPEAT_WINDOW_MS)
        return std::nullopt;
    auto id = library::new_id();
    if (!connection.execute("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", id,
            LOCAL_USER, workspace_id, url, title, now))
        return std::nullopt;
    return id;
}

void forget_visit(sql::Connection& connection, std::string_view visit_id)
{
    // A visit not forgotten stays in the history, where the person can delete it again.
    (void)connection.execute("DELETE FROM browsing_history WHERE id = ?1", visit_id);
}

void set_recent_title(sql::Connection& connection, std::string_view workspace_id, std::string_view url, std::string_view title)
{
    if (library::trim_unicode(title).empty() || !library::is_web_address(url))
        return;
    // A title not stored only shows the address in the history.
    (void)connection.execute("UPDATE browsing_history SET title = ?4 WHERE id = (SELECT id FROM browsing_history "
                             "WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3 ORDER BY visited_at DESC LIMIT 1)",
        LOCAL_USER, workspace_id, url, title);
}

nlohmann::json suggest(sql::Connection& connection, std::string_view workspace_id, std::string_view query)
{
    auto answer = nlohmann::json::array();
    std::string cleaned;
    for (char c : library::trim_unicode(query))
        if (c != '%' && c != '_')
            cleaned.push_back(c);
    auto pattern = "%" + cleaned + "%";
    std::set<std::string, std::less<>> offered;
    read_source(connection, SOURCES[0], workspace_id, pattern, offered, answer);
    read_source(connection, SOURCES[1], workspace_id, pattern, offered, answer);
    add_history(connection, workspace_id, pattern, cleaned, offered, answer);
    read_source(connection, SOURCES[2], workspace_id, pattern, offered, answer);
    if (answer.size() > MAX_SUGGESTIONS)
        answer.erase(answer.begin() + MAX_SUGGESTIONS, answer.end());
    return answer;
}

Result<json> visits_page(sql::Connection& connection, std::string const& workspace_id, std::string_view search, std::int64_t offset,
    std::int64_t limit, std::optional<VisitKey> const& after)
{
    // The key's row by its id (the order's tie is the row, which only the database knows).
    std::optional<std::int64_t> after_row;
    if (after)
        after_row = TV_TRY(connection.query_i64("SELECT rowid FROM browsing_history WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", after->id,
            LOCAL_USER, workspace_id));
    auto needle = library::trim_unicode(search);
    auto pattern = needle.empty() ? std::string() : text_index::contains_pattern(needle);
    // ?6 is the index's query, empty when the index is not asked.
    std::string where = needle.empty() ? "WHERE user_id = ?1 AND workspace_id = ?2 AND ?3 = '' AND ?6 = ''"
                                       : "WHERE user_id = ?1 AND workspace_id = ?2 AND (url LIKE ?3 ESCAPE '\\' OR title LIKE ?3 ESCAPE '\\') AND ?6 = ''";
    std::string terms;
    // How the count beside the page is read: kept for every visit, counted over the few rows an
    // index names, or counted only a little past the page.
    enum class Count { Kept, Named, AtLeast } count = needle.empty() ? Count::Kept : Count::AtLeast;
    if (auto few = text_index::few_rows(connection, { SEARCH_INDEX, {} }, needle, FEW_NAMED, 6)) {
        // A search the trigram index can narrow to a few rows reads those rows alone, for the page
        // and its count, instead of walking every visit of the workspace: the index folds more
        // letters than LIKE does and names rows too many, never too few, and the same LIKE checks
        // each. When it names many, matches are common and the walk finds a page soon.
        terms = std::move(few->value);
        where = "WHERE rowid IN (" + few->subquery + ") AND +user_id = ?1 AND +workspace_id = ?2 "
                "AND (url LIKE ?3 ESCAPE '\\' OR title LIKE ?3 ESCAPE '\\')";
        count = Count::Named;
    } else if (auto bits = letter_bits(needle); !needle.empty() && bits != 0 && letter_count(needle) < 3) {
        // One or two letters, which no trigram holds: a letter no visit of the workspace holds
        // ends the search at once; letters few visits hold are read through the rows' letters.
        auto rarest = rarest_letter(connection, workspace_id, bits);
        if (rarest && *rarest == 0)
            return json { { "rows", json::array() }, { "total", 0 } };
        if (rarest && *rarest <= FEW_NAMED) {
            where = fmt::format("WHERE rowid IN (SELECT rid FROM history_letters WHERE mask & {0} = {0}) AND +user_id = ?1 AND +workspace_id = ?2 "
                                "AND (url LIKE ?3 ESCAPE '\\' OR title LIKE ?3 ESCAPE '\\') AND ?6 = ''",
                bits);
            count = Count::Named;
        }
    }
    // After a row, the page starts there in the order's index; the counts below read `where` alone.
    auto const keyed = after_row.has_value();
    auto statement = TV_TRY(connection.prepare("SELECT id, url, title, visited_at, rowid FROM browsing_history " + where
                                               + (keyed ? " AND visited_at <= ?7 AND (visited_at < ?7 OR rowid < ?8)" : "")
                                               + " ORDER BY visited_at DESC, rowid DESC LIMIT ?4 OFFSET ?5"));
    TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id, pattern, limit, keyed ? std::int64_t { 0 } : offset, terms));
    if (keyed) {
        TV_TRY_VOID(statement.bind(7, after->visited_at));
        TV_TRY_VOID(statement.bind(8, *after_row));
    }
    json rows = json::array();
    std::pair<std::int64_t, std::int64_t> last {}; // the page's last row: when it was visited, its row
    while (TV_TRY(statement.step())) {
        rows.push_back(TV_TRY(history_row(statement)));
        last = { statement.column_i64(3), statement.column_i64(4) };
    }
    auto read = static_cast<std::int64_t>(rows.size());
    std::int64_t total = 0;
    if (count == Count::Kept) {
        total = TV_TRY(connection.query_i64("SELECT n FROM history_visit_counts WHERE user_id = ?1 AND workspace_id = ?2", LOCAL_USER, workspace_id))
                    .value_or(0);
    } else if (count == Count::Named) {
        // The count binds the page's six values (a number past the last one named may be bound).
        total = TV_TRY(connection.query_i64("SELECT count(*) FROM browsing_history " + where, LOCAL_USER, workspace_id, pattern, limit, offset, terms))
                    .value_or(0);
    } else if (read < limit && (read > 0 || offset == 0)) {
        total = offset + read; // the last match is on this page
    } else {
        // A common text's matches are counted only up to a page past this one: the list is as long
        // as what is read and the next page, and grows as pages are read, so a page costs a walk
        // to a little past it instead of one over every visit. At the last page the count is all.
        // The matches after the page are counted from its last row on, in the page's order.
        auto ahead = std::max<std::int64_t>(limit, COUNTED_AHEAD);
        if (read > 0)
            total = offset + read
                + TV_TRY(connection.query_i64("SELECT count(*) FROM (SELECT 1 FROM browsing_history " + where
                                                  + " AND visited_at <= ?7 AND (visited_at < ?7 OR rowid < ?8) LIMIT ?9)",
                             LOCAL_USER, workspace_id, pattern, limit, offset, terms, last.first, last.second, ahead))
                      .value_or(0);
        else // asked past the last match: counted from the first
            total = TV_TRY(connection.query_i64("SELECT count(*) FROM (SELECT 1 FROM browsing_history " + where + " LIMIT ?7)", LOCAL_USER,
                               workspace_id, pattern, limit, offset, terms, offset + ahead))
                        .value_or(0);
    }
    return json { { "rows", std::move(rows) }, { "total", total } };
}

Result<void> clear_history(App& app, DbState& state, std::string const& workspace_id)
{
    // The oldest rows of the workspace first, through the page order's index: each step reads
    // only the rows it removes, and a visit recorded meanwhile goes too.
    auto step = [&](sql::Connection& connection) -> Result<std::int64_t> {
        TV_TRY_VOID(connection.execute("DELETE FROM browsing_history WHERE rowid IN (SELECT rowid FROM browsing_history "
                                       "WHERE user_id = ?1 AND workspace_id = ?2 ORDER BY visited_at LIMIT ?3)",
            LOCAL_USER, workspace_id, workspaces::SLICE_STEP_ROWS));
        return std::int64_t { connection.changes() };
    };
    workspaces::SliceProgress progress;
    workspaces::SliceFrame const frame { &workspaces::hold_index_merges, {} };
    auto cleared = workspaces::remove_in_slices(app, state, step, progress, frame);
    // Every visit gone, the clear is done; a merge that fails only leaves the index less tidy.
    if (cleared) {
        if (auto merged = workspaces::merge_indexes_in_slices(app, state, progress); !merged)
            debug::logf("history: the search index was not merged after a clear - {}", merged.error());
        else
            return {};
    }
    if (auto released = workspaces::release_index_merges(state); !released)
        debug::logf("history: the search index keeps its merging held back - {}", released.error());
    if (cleared)
        return {};
    if (progress.removed > 0)
        // The visits cleared before stay cleared: taking them back would undo what was asked.
        return fail(fmt::format("clearing the history stopped part way ({}); {} visits were cleared, the rest are kept", cleared.error(),
            progress.removed));
    return cleared;
}

void register_commands(commands::Registry& registry)
{
    registry.add("list_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        // Without a limit the newest 2,000 visits as always; with one, a page of them all.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        if (!limit)
            return with_db(call, [&](sql::Connection& connection) { return list_history(connection, workspace_id); });
        auto offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
        if (*limit < 1 || offset < 0)
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        auto search = TV_TRY(call.optional<std::string>("search")).value_or("");
        if (search.size() > 2048)
            return fail(call.shape_message("search", "at most 2048 bytes"));
        // The page before's last row, so the window reading on starts where that page ended.
        std::optional<VisitKey> after;
        if (auto key = TV_TRY(call.optional<json>("after"))) {
            if (!key->is_object() || !key->contains("visitedAt") || !(*key)["visitedAt"].is_number_integer() || !key->contains("id")
                || !(*key)["id"].is_string())
                return fail(call.shape_message("after", "the last row read, as { visitedAt, id }"));
            auto id = (*key)["id"].get<std::string>();
            TV_TRY_VOID(bounds::id_shape("after.id", id));
            after = VisitKey { (*key)["visitedAt"].get<std::int64_t>(), std::move(id) };
        }
        return with_db(call, [&](sql::Connection& connection) { return visits_page(connection, workspace_id, search, offset, *limit, after); });
    });
    registry.add("clear_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        TV_TRY_VOID(clear_history(call.app(), *state, workspace_id));
        return json(nullptr);
    });
    registry.add("delete_history_entry", [](commands::Call& call) -> Result<json> {
        auto id = TV_TRY(call.required<std::string>("id"));
        return with_db(call, [&](sql::Connection& connection) -> Result<json> {
            TV_TRY_VOID(connection.execute("DELETE FROM browsing_history WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER));
            return json(nullptr);
        });
    });
    registry.add("omnibox_suggest", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto query = TV_TRY(call.required<std::string>("query"));
        // An empty query answers at once, without waiting for the database.
        if (library::trim_unicode(query).empty())
            return json::array();
        return with_db(call, [&](sql::Connection& connection) -> Result<json> { return suggest(connection, workspace_id, query); });
    });
    registry.add("open_history", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(open_aux_window(call.app(), workspace_id, "history", "History", "hist"));
        return json(nullptr);
    });
    registry.add("open_downloads", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        TV_TRY_VOID(open_aux_window(call.app(), workspace_id, "downloads", "Downloads", "dl"));
        return json(nullptr);
    });
}

} // namespace tovelin::library::history
