#include "workspaces/workspace_store_search.h"

#include "core/text_index.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace tovelin::workspaces {

namespace {

    constexpr char const* WORKSPACES_SQL = R"(SELECT w.id, w.name, w.colour, w.logo, w.parent_id, p.name
FROM workspaces w LEFT JOIN workspaces p ON p.id = w.parent_id
WHERE w.archived_at IS NULL AND w.name LIKE ?1 ESCAPE '\'
ORDER BY w.parent_id IS NOT NULL, w.name LIMIT 8)";

    constexpr char const* STICKIES_SQL = R"(SELECT s.id, s.workspace_id, w.name, s.name, s.url, s.icon
FROM stickies s JOIN workspaces w ON w.id = s.workspace_id
WHERE w.archived_at IS NULL AND (s.name LIKE ?1 ESCAPE '\' OR s.url LIKE ?1 ESCAPE '\')
ORDER BY s.name LIMIT 8)";

    // Titles alike but for case come in the order the person's bookmarks are read by their
    // parent index: by workspace, parent and position, then as made. The bookmarks' title index
    // (made with their tables) holds them in this order, so a text many hold is read only to its
    // eighth match instead of every match being sorted; a text none holds reads every row in
    // that order, which costs about twice the scan's reads in the rows' order. A bookmark in a
    // folder being deleted (its parent listed in `bookmark_folder_deletions`, made with the
    // bookmarks' tables) is not answered.
    constexpr char const* BOOKMARKS_SQL = R"(SELECT b.id, b.workspace_id, w.name, b.title, b.url
FROM bookmarks b JOIN workspaces w ON w.id = b.workspace_id
WHERE w.archived_at IS NULL AND b.user_id = ?2 AND (b.title LIKE ?1 ESCAPE '\' OR b.url LIKE ?1 ESCAPE '\')
AND NOT EXISTS (SELECT 1 FROM bookmark_folder_deletions AS d WHERE d.id = b.parent_id)
ORDER BY b.title COLLATE NOCASE, b.workspace_id, b.parent_id, b.position, b.rowid LIMIT 8)";
    // The same, of the bookmarks the search index names (`+` keeps the person's index out, so
    // the rows are read by the index's rowids).
    constexpr char const* NAMED_BOOKMARKS_SQL = R"(SELECT b.id, b.workspace_id, w.name, b.title, b.url
FROM bookmarks b JOIN workspaces w ON w.id = b.workspace_id
WHERE b.rowid IN ({}) AND w.archived_at IS NULL AND +b.user_id = ?2 AND (b.title LIKE ?1 ESCAPE '\' OR b.url LIKE ?1 ESCAPE '\')
AND NOT EXISTS (SELECT 1 FROM bookmark_folder_deletions AS d WHERE d.id = b.parent_id)
ORDER BY b.title COLLATE NOCASE, b.workspace_id, b.parent_id, b.position, b.rowid LIMIT 8)";
    // The most named rows read for the first eight; a text named more often is common, and the
    // scan's sort of its matches costs about as much as reading them by row.
    constexpr std::int64_t FEW_BOOKMARKS = 200;
    // Up to this long, the whole text is asked of the index as one phrase (three trigrams at most:
    // their lists are read together only until few rows are found). A longer text is asked by its
    // rarest trigrams: its phrase makes the index read the whole lists of common trigrams
    // ("exa", "ple" of an address), 15 ms at 5,000 bookmarks.
    constexpr std::size_t PHRASE_LENGTH = 5;

    // The bookmarks that may hold `text` as LIKE matches it, named by the bookmarks' search
    // index: trigrams of each bookmark's title and address folded for the bookmarks page's
    // search (library/bookmarks_search.cpp). Folding keeps every ASCII letter, digit and sign as
    // it stands but for its case (nothing before or after it combines with it), so for a plain
    // ASCII text of three characters or more each bookmark LIKE matches is among those named.
    // Other texts, a common one or a database without the index: nothing, and the scan answers.
    std::optional<text_index::FewRows> named_bookmarks(sql::Connection& connection, std::string_view text)
    {
        if (text.size() < 3 || !std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            return std::nullopt;
        std::string lower(text);
        for (auto& c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        constexpr char const* INDEX = "bookmark_search_trigrams";
        if (lower.size() > PHRASE_LENGTH)
            return text_index::few_rows(connection, text_index::Indexes { INDEX, "" }, lower, FEW_BOOKMARKS, 3);
        auto phrase = text_index::fts_phrase(lower);
        auto named = connection.query_i64(fmt::format("SELECT count(*) FROM (SELECT rowid FROM {0} WHERE {0} MATCH ?1 LIMIT ?2)", INDEX), phrase,
            FEW_BOOKMARKS + 1);
        if (!named || !*named || **named > FEW_BOOKMARKS)
            return std::nullopt;
        return text_index::FewRows { fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ?3", INDEX), std::move(phrase) };
    }

    constexpr char const* TABS_SQL = R"(SELECT t.id, t.workspace_id, w.name, COALESCE(t.window_id, t.workspace_id), t.title, t.url
FROM tabs t JOIN workspaces w ON w.id = t.workspace_id
WHERE w.archived_at IS NULL AND t.is_incognito = 0 AND t.url NOT LIKE 'tovelin://%'
  AND (t.title LIKE ?1 ESCAPE '\' OR t.url LIKE ?1 ESCAPE '\')
ORDER BY w.name, t.position LIMIT 10)";

    enum class Field { Text, OptionalText, TextOrEmpty };

    struct Column {
        char const* key;
        Field field;
    };

    Result<nlohmann::json> read_value(sql::Statement const& row, int index, Field field)
    {
        auto type = row.column_type(index);
        if (type == sql::ColumnType::Null && field != Field::Text)
            return field == Field::TextOrEmpty ? nlohmann::json("") : nlohmann::json(nullptr);
        if (type != sql::ColumnType::Text)
            return fail(fmt::format("Invalid column type at index: {}, name: {}", index, row.column_name(index)));
        return nlohmann::json(row.column_text(index));
    }

    template<std::size_t N>
    Result<nlohmann::json> collect(sql::Connection& connection, std::string_view sql, std::string const& pattern, Column const (&columns)[N],
        std::optional<std::string_view> user = std::nullopt, std::optional<std::string_view> named = std::nullopt)
    {
        auto statement = TV_TRY(connection.prepare(sql));
        TV_TRY_VOID(statement.bind(1, pattern));
        if (user)
            TV_TRY_VOID(statement.bind(2, *user));
        if (named)
            TV_TRY_VOID(statement.bind(3, *named));
        auto hits = nlohmann::json::array();
        while (TV_TRY(statement.step())) {
            nlohmann::json hit = nlohmann::json::object();
            for (std::size_t i = 0; i < N; ++i)
                hit[columns[i].key] = TV_TRY(read_value(statement, static_cast<int>(i), columns[i].field));
            hits.push_back(std::move(hit));
        }
        return hits;
    }

    constexpr Column WORKSPACE_HIT[] = {
        { "id", Field::Text },
        { "name", Field::Text },
        { "colour", Field::Text },
        { "logo", Field::OptionalText },
        { "parentId", Field::OptionalText },
        { "parentName", Field::OptionalText },
    };
    constexpr Column STICKY_HIT[] = {
        { "id", Field::Text },
        { "workspaceId", Field::Text },
        { "workspaceName", Field::Text },
        { "name", Field::Text },
        { "url", Field::Text },
        { "icon", Field::OptionalText },
    };
    constexpr Column BOOKMARK_HIT[] = {
        { "id", Field::Text },
        { "workspaceId", Field::Text },
        { "workspaceName", Field::Text },
        { "title", Field::Text },
        { "url", Field::Text },
    };
    constexpr Column TAB_HIT[] = {
        { "tabId", Field::Text },
        { "workspaceId", Field::Text },
        { "workspaceName", Field::Text },
        { "group", Field::Text },
        { "title", Field::TextOrEmpty },
        { "url", Field::Text },
    };

} // namespace

Result<nlohmann::json> home_search(DbState& state, std::string_view query)
{
    auto trimmed = trim_unicode(query);
    nlohmann::json results = {
        { "workspaces", nlohmann::json::array() },
        { "stickies", nlohmann::json::array() },
        { "tabs", nlohmann::json::array() },
        { "bookmarks", nlohmann::json::array() },
    };
    if (trimmed.empty())
        return results;
    auto pattern = "%" + escape_like(trimmed) + "%";

    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    results["workspaces"] = TV_TRY(collect(connection, WORKSPACES_SQL, pattern, WORKSPACE_HIT));
    results["stickies"] = TV_TRY(collect(connection, STICKIES_SQL, pattern, STICKY_HIT));
    if (auto named = named_bookmarks(connection, trimmed))
        results["bookmarks"] = TV_TRY(collect(connection, fmt::format(NAMED_BOOKMARKS_SQL, named->subquery), pattern, BOOKMARK_HIT, "local", named->value));
    else
        results["bookmarks"] = TV_TRY(collect(connection, BOOKMARKS_SQL, pattern, BOOKMARK_HIT, "local"));
    results["tabs"] = TV_TRY(collect(connection, TABS_SQL, pattern, TAB_HIT));
    return results;
}

} // namespace tovelin::workspaces
