/*
 * Reads the input for a new workspace and writes workspace records: create, rename and edit.
 * Creating and editing share derive, which settles the company address, logo and search engine, so
 * both follow the same fallbacks. Each command does its database work under the lock and leaves
 * that scope before it announces the change. Creating under a parent also copies the parent's
 * categories and, if the parent asks for it, starts sharing on the worker pool.
 */
#include "workspaces/workspace_store_edit.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "workspaces/workspace_store_services.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <array>

namespace tovelin::workspaces {

namespace {

    // The order is part of the input format: array input is read by position, and each index here
    // must select the matching member in field(). A new key needs changes in both places.
    constexpr std::array<std::string_view, 7> INPUT_KEYS = {
        "name",
        "colour",
        "logo",
        "homepageUrl",
        "companyUrl",
        "parentId",
        "searchEngine",
    };

    std::optional<std::string>& field(CreateWorkspaceInput& input, std::size_t index)
    {
        switch (index) {
        case 0:
            return input.name;
        case 1:
            return input.colour;
        case 2:
            return input.logo;
        case 3:
            return input.homepage_url;
        case 4:
            return input.company_url;
        case 5:
            return input.parent_id;
        default:
            return input.search_engine;
        }
    }

    // Null leaves the target unset, the same as an absent key. Strings are taken untrimmed; blank
    // ones are dealt with later, by kept() or the command.
    Result<void> read_field(nlohmann::json const& value, std::optional<std::string>& into)
    {
        if (value.is_null())
            return {};
        if (!value.is_string())
            return fail(commands::describe_mismatch(value, "a string"));
        into = value.get<std::string>();
        return {};
    }

    // A present, non-blank value as received.
    std::optional<std::string> kept(std::optional<std::string> const& value)
    {
        if (!value || is_blank(*value))
            return std::nullopt;
        return value;
    }

    struct Derived {
        std::optional<std::string> company_url;
        std::optional<std::string> logo;
        std::string search_engine;
    };

    // A non-blank logo wins; otherwise the icon address is formed from the company address. The
    // logo stays empty if that address is missing too or has no host.
    Derived derive(std::optional<std::string> const& company_url, std::optional<std::string> const& logo,
        std::optional<std::string> const& search_engine)
    {
        Derived derived;
        derived.company_url = kept(company_url);
        derived.logo = kept(logo);
        if (!derived.logo && derived.company_url)
            derived.logo = favicon_for(*derived.company_url);
        derived.search_engine = normalize_search_engine(search_engine);
        return derived;
    }

    // Gives a new sub-workspace copies of its parent's live categories. Failures stop the copying
    // and are otherwise ignored: the workspace exists either way.
    void copy_categories(sql::Connection& connection, std::string const& parent_id, std::string const& new_id)
    {
        // All rows are read before the first insert, so the query does not run over a table that
        // is being changed. If a read fails midway, the rows gathered so far are still copied.
        // Each copy gets its own id and is independent of the parent's category from then on.
        auto select = connection.prepare("SELECT name, chargeable FROM categories WHERE workspace_id = ?1 AND deleted_at IS NULL");
        if (!select || !select->bind(1, parent_id))
            return;
        std::vector<std::pair<std::string, std::int64_t>> rows;
        while (true) {
            auto more = select->step();
            if (!more || !*more)
                break;
            rows.emplace_back(select->column_text(0), select->column_i64(1));
        }
        for (auto const& [name, chargeable] : rows) {
            auto inserted = connection.execute("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES (?1, ?2, ?3, ?4)",
                new_uuid(), new_id, name, chargeable);
            if (!inserted)
                return;
        }
    }

    // Answers the parent's id only when its flag is exactly 1. A failed lock or query, an unknown
    // parent or a null flag all mean no sharing, and none of them stops the creation. It takes the
    // lock itself, so it must not be called with the lock held.
    std::optional<std::string> auto_share_parent(DbState& state, std::string const& parent_id)
    {
        auto guard = state.db.lock_or_error();
        if (!guard)
            return std::nullopt;
        auto flag = (*guard)->query_i64("SELECT auto_share_subs FROM workspaces WHERE id = ?1", parent_id);
        if (flag && *flag == std::optional<std::int64_t>(1))
            return parent_id;
        return std::nullopt;
    }

} // namespace

// Stops at the first value of a wrong type. In an object, unknown keys are ignored and missing
// ones stay unset; an array must have all seven places filled, with null for the values left out.
Result<CreateWorkspaceInput> parse_create_input(nlohmann::json const& input)
{
    CreateWorkspaceInput parsed;
    if (input.is_object()) {
        for (std::size_t i = 0; i < INPUT_KEYS.size(); ++i) {
            auto found = input.find(INPUT_KEYS[i]);
            if (found != input.end())
                TV_TRY_VOID(read_field(*found, field(parsed, i)));
        }
        return parsed;
    }
    if (input.is_array()) {
        if (input.size() != INPUT_KEYS.size())
            return fail(fmt::format("invalid length {}, expected struct CreateWorkspaceInput with 7 elements", input.size()));
        for (std::size_t i = 0; i < INPUT_KEYS.size(); ++i)
            TV_TRY_VOID(read_field(input[i], field(parsed, i)));
        return parsed;
    }
    return fail(commands::describe_mismatch(input, "struct CreateWorkspaceInput"));
}

std::optional<std::string> favicon_for(std::string_view company_url)
{
    auto text = std::string(trim_unicode(company_url));
    if (text.empty())
        return std::nullopt;
    if (!text.starts_with("http://") && !text.starts_with("https://"))
        text = "https://" + text;
    auto rest = std::string_view(text).substr(text.find("://") + 3);
    auto host = rest.substr(0, std::min(rest.find('/'), rest.find("://")));
    if (host.empty())
        return std::nullopt;
    return fmt::format("{}/s2/favicons?domain={}&sz=64", FAVICON_BASE, host);
}

std::string normalize_search_engine(std::optional<std::string> const& name)
{
    // The comparison is case-sensitive: "Google" becomes "default".
    if (name && (*name == "google" || *name == "bing" || *name == "duckduckgo" || *name == "ecosia"))
        return *name;
    return "default";
}

Result<Workspace> create_workspace(App& app, DbState& state, CreateWorkspaceInput const& input)
{
    // Looked up before the block below takes the lock, because auto_share_parent locks the same
    // database.
    std::optional<std::string> share_parent;
    if (input.parent_id)
        share_parent = auto_share_parent(state, *input.parent_id);

    Workspace created;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        auto id = new_uuid();
        // A blank name gets the placeholder, but a non-blank one is stored with its outer spaces.
        // The colour falls back only when absent, so an empty text is stored as it is.
        auto name = kept(input.name).value_or(std::string(UNNAMED_WORKSPACE));
        auto colour = input.colour.value_or(std::string(DEFAULT_COLOUR));
        auto homepage = kept(input.homepage_url);
        if (!homepage)
            homepage = settings::get_str(connection, "default_homepage", DEFAULT_HOMEPAGE);
        auto derived = derive(input.company_url, input.logo, input.search_engine);
        auto parent = kept(input.parent_id);

        TV_TRY_VOID(
            connection.execute("INSERT INTO workspaces (id, name, colour, logo, homepage_url, company_url, parent_id, search_engine) "
                               "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                id, name, colour, derived.logo, *homepage, derived.company_url, parent, derived.search_engine));
        if (parent)
            copy_categories(connection, *parent, id);
        // Read back under the same lock, so the answer is the stored row with the columns the
        // insert did not set.
        created = TV_TRY(read_workspace(connection, id));
    }
    emit_workspaces_changed(app);

    if (share_parent) {
        // The caller does not wait for the sharing, and a failure is only logged. The ids are
        // copied into the task, but the App is held by reference and must outlive it.
        app.pool().spawn([&app, parent = *share_parent, sub = created.id] {
            auto shared = team_share_sub(app, parent, sub);
            if (!shared)
                debug::logf("auto-share sub {} failed - {}", sub, shared.error());
        });
    }
    return created;
}

// The name is stored trimmed, and a blank one is refused before the lock is taken. An unknown id
// matches no row, which is not an error: the call succeeds and the event is still sent.
Result<void> rename_workspace(App& app, DbState& state, std::string const& id, std::string_view name)
{
    auto trimmed = trim_unicode(name);
    if (trimmed.empty())
        return fail(std::string(NAME_REQUIRED));
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        TV_TRY_VOID(guard->execute("UPDATE workspaces SET name = ?2 WHERE id = ?1", id, trimmed));
    }
    emit_workspaces_changed(app);
    return {};
}

// Overwrites every column listed in the statement, so callers pass the full set of values: an
// omitted company address is not kept from the old row. An omitted logo is derived again from the
// company address. The parent is not touched.
Result<void> update_workspace_props(App& app, DbState& state, WorkspaceProps const& props)
{
    auto name = trim_unicode(props.name);
    if (name.empty())
        return fail(std::string(NAME_REQUIRED));
    auto derived = derive(props.company_url, props.logo, props.search_engine);
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        std::string homepage(trim_unicode(props.homepage_url));
        // The default is read through the locked connection, which is why this fallback sits
        // inside the block.
        if (homepage.empty())
            homepage = settings::get_str(connection, "default_homepage", DEFAULT_HOMEPAGE);
        TV_TRY_VOID(connection.execute("UPDATE workspaces SET name = ?2, colour = ?3, logo = ?4, homepage_url = ?5, company_url = ?6, "
                                       "search_engine = ?7 WHERE id = ?1",
            props.id, name, props.colour, derived.logo, homepage, derived.company_url, derived.search_engine));
    }
    emit_workspaces_changed(app);
    return {};
}

} // namespace tovelin::workspaces
