#include "tabs/tabs_from_pages.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "platform/platform.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_commands.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_guards.h"

#include <array>
#include <utility>

namespace tovelin::tabs {

using cmd::starts_with;

namespace {

// What the open operations need of the source tab's row.
struct SourceTab {
    std::string workspace_id;
    std::string window_id;
    bool incognito { false };
    std::string url;
};

enum class Read { Incognito, IncognitoAndUrl, WindowOnly };

// Reads the source tab's row; none on any failure (no row, a NULL or mistyped column, a poisoned
// lock). The lock is released before returning.
std::optional<SourceTab> read_source(App& app, std::string_view tab_id, Read what)
{
    auto guard = cmd::lock_db(app);
    if (!guard)
        return std::nullopt;
    std::string_view sql;
    switch (what) {
    case Read::Incognito:
        sql = "SELECT workspace_id, window_id, is_incognito FROM tabs WHERE id = ?1";
        break;
    case Read::IncognitoAndUrl:
        sql = "SELECT workspace_id, window_id, url, is_incognito FROM tabs WHERE id = ?1";
        break;
    case Read::WindowOnly:
        sql = "SELECT workspace_id, window_id FROM tabs WHERE id = ?1";
        break;
    }
    auto statement = guard->connection().prepare(sql);
    if (!statement || !statement->bind(1, tab_id))
        return std::nullopt;
    auto row = statement->step();
    if (!row || !*row)
        return std::nullopt;
    auto& s = *statement;
    if (s.column_type(0) != sql::ColumnType::Text || s.column_type(1) != sql::ColumnType::Text)
        return std::nullopt;
    SourceTab source { .workspace_id = s.column_text(0), .window_id = s.column_text(1) };
    int incognito_column = -1;
    if (what == Read::Incognito) {
        incognito_column = 2;
    } else if (what == Read::IncognitoAndUrl) {
        if (s.column_type(2) != sql::ColumnType::Text)
            return std::nullopt;
        source.url = s.column_text(2);
        incognito_column = 3;
    }
    if (incognito_column >= 0) {
        if (s.column_type(incognito_column) != sql::ColumnType::Integer)
            return std::nullopt;
        source.incognito = s.column_i64(incognito_column) != 0;
    }
    return source;
}

// The context-menu search text trimmed of white space at both ends.
std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    auto last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

} // namespace

std::optional<std::string> normalize_for_dedupe(std::string_view url)
{
    std::string_view scheme;
    std::string_view rest;
    if (starts_with(url, "https://")) {
        scheme = "https";
        rest = url.substr(8);
    } else if (starts_with(url, "http://")) {
        scheme = "http";
        rest = url.substr(7);
    } else {
        return std::nullopt;
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    std::string_view query;
    if (auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark);
        rest = rest.substr(0, mark);
    }
    std::string_view authority = rest;
    std::string_view path = "/";
    if (auto slash = rest.find('/'); slash != std::string_view::npos) {
        authority = rest.substr(0, slash);
        path = rest.substr(slash);
    }
    // Search result pages change with every visit; opening one again is never a duplicate.
    if (ascii_lower(path).find("search") != std::string::npos)
        return std::nullopt;
    constexpr std::array<std::string_view, 4> query_markers = { "?q=", "&q=", "?query=", "&query=" };
    for (auto marker : query_markers) {
        if (url.find(marker) != std::string_view::npos)
            return std::nullopt;
    }
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    if (path.empty())
        path = "/";
    std::string key;
    key.reserve(url.size());
    key.append(scheme).append("://").append(ascii_lower(authority)).append(path).append(query);
    return key;
}

std::optional<std::string> find_open_duplicate(App& app, std::string_view window_id, std::string_view url)
{
    auto key = normalize_for_dedupe(url);
    if (!key)
        return std::nullopt;
    auto guard = cmd::lock_db(app);
    if (!guard)
        return std::nullopt;
    auto statement = guard->connection().prepare("SELECT id, url FROM tabs WHERE window_id = ?1 AND is_incognito = 0");
    if (!statement || !statement->bind(1, window_id))
        return std::nullopt;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            return std::nullopt;
        if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text)
            continue;
        if (normalize_for_dedupe(statement->column_text(1)) == key)
            return statement->column_text(0);
    }
}

void open_in_new_tab(App& app, std::string_view source_tab_id, std::string_view url)
{
    if (!newtab_storm_guard(app, url) || !newtab_tab_guard(app, source_tab_id))
        return;
    if (starts_with(url, "mailto:") || starts_with(url, "tel:")) {
        debug::logf("open_in_new_tab: OS-handler scheme, no tab: {}", url);
        // The system opener is a main-thread facility; its outcome is not looked at.
        (void)app.shell().post_to_main([&app, address = std::string(url)] { (void)platform::open_external(app.shell(), address); });
        return;
    }
    auto source = read_source(app, source_tab_id, Read::Incognito);
    if (!source)
        return;
    if (starts_with(url, "chrome-extension://")) {
        debug::logf("ext page -> own window: {}", url);
        debug::logf("extensions(linux): refused extension page {}", url);
        return;
    }
    if (!source->incognito) {
        if (auto open = find_open_duplicate(app, source->window_id, url)) {
            debug::logf("newtab dedupe: {} already open as tab {} - focusing", url, *open);
            // A tab that went meanwhile is opened anew the next time the link is followed.
            (void)switch_tab(app, source->workspace_id, source->window_id, *open);
            return;
        }
    }
    // A link followed from a private tab stays private.
    (void)create_tab(app, source->workspace_id, source->window_id, std::string(url), source->incognito);
}

void open_private_tab_from(App& app, std::string_view source_tab_id, std::string_view url)
{
    if (!newtab_storm_guard(app, url) || !newtab_tab_guard(app, source_tab_id))
        return;
    auto source = read_source(app, source_tab_id, Read::WindowOnly);
    if (!source)
        return;
    // Failures are logged inside; a page cannot be answered.
    (void)create_tab(app, source->workspace_id, source->window_id, std::string(url), true);
}

void open_view_source_from(App& app, std::string_view source_tab_id)
{
    auto source = read_source(app, source_tab_id, Read::IncognitoAndUrl);
    if (!source)
        return;
    // Only web pages have a source view; internal pages and other schemes get nothing.
    if (!starts_with(source->url, "http"))
        return;
    // Failures are logged inside; a page cannot be answered.
    (void)create_tab(app, source->workspace_id, source->window_id, "view-source:" + source->url, source->incognito);
}

void start_open_in_new_tab(App& app, std::string source_tab_id, std::string url)
{
    // False only after shutdown, and then no tab is wanted.
    (void)app.pool().spawn([&app, tab = std::move(source_tab_id), address = std::move(url)] { open_in_new_tab(app, tab, address); });
}

void start_open_private_tab_from(App& app, std::string source_tab_id, std::string url)
{
    // False only after shutdown, and then no tab is wanted.
    (void)app.pool().spawn([&app, tab = std::move(source_tab_id), address = std::move(url)] { open_private_tab_from(app, tab, address); });
}

void start_open_view_source_from(App& app, std::string source_tab_id)
{
    // False only after shutdown, and then no tab is wanted.
    (void)app.pool().spawn([&app, tab = std::move(source_tab_id)] { open_view_source_from(app, tab); });
}

void start_search_from(App& app, std::string source_tab_id, std::string workspace_id, std::string text)
{
    auto query = std::string(trimmed(text));
    if (query.empty())
        return;
    // False only after shutdown, and then no search is wanted.
    (void)app.pool().spawn([&app, tab = std::move(source_tab_id), workspace = std::move(workspace_id), query = std::move(query)] {
        // The engine lookup reads the database, so it runs here rather than on the caller's thread.
        open_in_new_tab(app, tab, normalize_url(query, search_engine_for(app, workspace)));
    });
}

void register_from_page_commands(commands::Registry& registry)
{
    registry.add("open_in_new_tab", [](commands::Call& call) -> Result<nlohmann::json> {
        auto source_tab_id = TV_TRY(call.required<std::string>("sourceTabId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        open_in_new_tab(call.app(), source_tab_id, url);
        return nlohmann::json(nullptr);
    });
    registry.add("open_private_tab_from", [](commands::Call& call) -> Result<nlohmann::json> {
        auto source_tab_id = TV_TRY(call.required<std::string>("sourceTabId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        open_private_tab_from(call.app(), source_tab_id, url);
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::tabs
