/*
 * Runs find in page for the active tab of a window: the find bar's commands resolve the window to
 * its tab, keep one record per tab and evaluate scripts in that tab's view. The page's answers
 * come back through find_note_count and find_note_found, which update the record and emit
 * "find-state". The records are shared, so every access here takes the list's lock, while scripts
 * and events run after it is released. A record has to exist before its scripts run, because
 * reports for a tab without one are dropped.
 */
#include "web/web_find.h"

#include "core/commands.h"
#include "core/debug_log.h"
#include "tabs/tabs_groups.h"
#include "page_scripts_embedded.h"
#include "web/web.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace tovelin::web {

namespace {

template<std::size_t N>
std::string_view embedded_text(unsigned char const (&bytes)[N])
{
    // The view points into the array itself, so it is valid only as long as that array is.
    return { reinterpret_cast<char const*>(bytes), N - 1 }; // the generated arrays end with a zero byte
}

// A page-bound text as a JSON string literal; text that is not valid UTF-8 becomes "".
std::string json_string(std::string_view text)
{
    try {
        // dump() adds the quotes and escapes quotes, backslashes and control characters, so a term
        // like a"b stays one argument of the script call. It throws on invalid UTF-8, which is why
        // it sits inside the try.
        return nlohmann::json(std::string(text)).dump();
    } catch (nlohmann::json::exception const&) {
        return "\"\"";
    }
}

constexpr std::string_view TAB_PREFIX = "tabwv_";

// The tab id behind a tab view label, or none for any other view.
std::optional<std::string> tab_of_label(std::string_view label)
{
    if (!label.starts_with(TAB_PREFIX))
        return std::nullopt;
    std::string id(label.substr(TAB_PREFIX.size()));
    // Every underscore left after the prefix becomes a dash: "tabwv_12_ab" gives "12-ab". Records
    // are looked up by this dashed form.
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

void announce(App& app, FindRecord const& record)
{
    app.emit("find-state", nlohmann::json { { "tabId", record.tab_id }, { "count", record.count }, { "active", record.active } });
}

// Applies `change` to the tab's record under the lock; the changed copy, or none without a record.
template<typename Change>
std::optional<FindRecord> update(App& app, std::string const& tab_id, Change change)
{
    auto& list = app.state<web::Web>().finds();
    std::lock_guard lock(list.mutex);
    auto found = std::find_if(list.records.begin(), list.records.end(), [&](FindRecord const& r) { return r.tab_id == tab_id; });
    if (found == list.records.end())
        return std::nullopt;
    // Runs with the lock held, so `change` should only edit the record and not call the other find
    // functions, which take the same lock. Callers log and emit from the returned copy instead.
    change(*found);
    return *found;
}

} // namespace

std::string find_script(std::string_view term, bool forward)
{
    // The second argument means backward, the opposite of `forward`: a forward search for cat ends
    // in ("cat",false);
    return fmt::format("{}({},{});", embedded_text(page_scripts::embedded::FIND_JS_BYTES), json_string(term), forward ? "false" : "true");
}

std::string find_count_script(std::string_view term)
{
    return fmt::format("{}({});", embedded_text(page_scripts::embedded::FIND_COUNT_JS_BYTES), json_string(term));
}

std::string_view find_clear_script() { return embedded_text(page_scripts::embedded::FIND_CLEAR_JS_BYTES); }

std::optional<FindRecord> find_record(App& app, std::string_view tab_id)
{
    auto& list = app.state<web::Web>().finds();
    std::lock_guard lock(list.mutex);
    for (auto const& record : list.records) {
        if (record.tab_id == tab_id)
            return record;
    }
    return std::nullopt;
}

bool find_begin(App& app, std::string const& tab_id, std::string const& term)
{
    auto& list = app.state<web::Web>().finds();
    std::lock_guard lock(list.mutex);
    auto found = std::find_if(list.records.begin(), list.records.end(), [&](FindRecord const& r) { return r.tab_id == tab_id; });
    if (found == list.records.end()) {
        list.records.push_back(FindRecord { tab_id, term, 0, 0, true });
        return true;
    }
    if (found->term == term)
        return false;
    // The old numbers belong to the old term, so they go back to 0 until the page reports again.
    // `forward` is left alone here; find_in sets it before each search.
    found->term = term;
    found->active = 0;
    found->count = 0;
    return true;
}

void find_in(App& app, std::string const& tab_id, std::string const& label, std::string const& term, bool forward)
{
    (void)update(app, tab_id, [&](FindRecord& record) { record.forward = forward; }); // a tab without a find record has nothing to turn
    if (!app.shell().has_webview(label))
        return;
    (void)app.shell().evaluate_script_isolated(label, find_script(term, forward)); // fails only when the view closed meanwhile
}

void find_stop_in_group(App& app, std::string const& group)
{
    auto label = tabs::active_tab_label(app, group);
    if (!label)
        return;
    // A view that is not a tab has no record to drop, but its highlight is still cleared below.
    // Once the record is gone, late reports from the page change nothing and emit nothing.
    if (auto tab_id = tab_of_label(*label)) {
        auto& list = app.state<web::Web>().finds();
        std::lock_guard lock(list.mutex);
        std::erase_if(list.records, [&](FindRecord const& record) { return record.tab_id == *tab_id; });
    }
    if (app.shell().has_webview(*label))
        (void)app.shell().evaluate_script_isolated(*label, find_clear_script()); // fails only when the view closed meanwhile
}

void find_note_count(App& app, std::string const& tab_id, std::int64_t count)
{
    auto record = update(app, tab_id, [&](FindRecord& r) {
        r.count = count;
        // Keeps the current match within the new count: with active 5, a count of 3 moves it to 1
        // and a count of 0 moves it to 0. An active number that still fits is kept.
        if (count < r.active)
            r.active = count < 1 ? count : 1;
    });
    if (!record)
        return;
    debug::logf("find: tab={} count={} active={}", tab_id, record->count, record->active);
    announce(app, *record);
}

void find_note_found(App& app, std::string const& tab_id, bool found)
{
    auto record = update(app, tab_id, [&](FindRecord& r) {
        // The page reports only whether it found a match, so the number is worked out from the
        // direction find_in recorded, wrapping at both ends. With 3 matches, forward goes 0, 1, 2,
        // 3, 1, and backward from 0 or 1 goes to 3. While the count is 0 a found match leaves the
        // number as it is, so the count has to arrive first for the first match to become number
        // 1.
        if (!found)
            r.active = 0;
        else if (r.count > 0 && r.forward)
            r.active = r.active < r.count ? r.active + 1 : 1;
        else if (r.count > 0)
            r.active = r.active < 2 ? r.count : r.active - 1;
    });
    if (!record)
        return;
    debug::logf("find: tab={} forward={} found={} active={}/{}", tab_id, record->forward, found, record->active, record->count);
    announce(app, *record);
}

} // namespace tovelin::web

namespace tovelin::web {

namespace {

bool valid_event_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

} // namespace

void open_find(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id)
{
    auto name = fmt::format("find-open-{}", window_id.value_or(workspace_id));
    // A key with any other character, such as a space or a dot, makes the name invalid, and the
    // request is then dropped without an error.
    if (valid_event_name(name))
        app.emit(name, nullptr);
}

} // namespace tovelin::web

namespace tovelin::web {

namespace {

struct ActiveTab {
    // The window id when given, else the workspace id; find_start hands it on to
    // find_stop_in_group.
    std::string key;
    std::string label;
    std::string tab_id;
};

// The window's key and its active tab, when that tab is shown in a tab view.
std::optional<ActiveTab> active_tab(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id)
{
    auto key = window_id.value_or(workspace_id);
    auto label = tabs::active_tab_label(app, key);
    if (!label || !label->starts_with("tabwv_"))
        return std::nullopt;
    // 6 is the length of "tabwv_", so the two must change together, and the result must match what
    // tab_of_label gives, or stopping would miss the record that starting made.
    std::string tab_id = label->substr(6);
    std::replace(tab_id.begin(), tab_id.end(), '_', '-');
    return ActiveTab { key, *label, tab_id };
}

bool blank(std::string_view text)
{
    // Empty text counts as blank too, since nothing is found in it. Only ASCII white space is
    // covered.
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

Result<nlohmann::json> open_find_command(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    open_find(call.app(), workspace_id, window_id);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> find_start_command(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    auto term = TV_TRY(call.required<std::string>("term"));
    // find_start returns nothing, so the answer is null even when no tab was searched; the numbers
    // reach the find bar through "find-state".
    find_start(call.app(), workspace_id, window_id, term);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> find_step_command(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    auto forward = TV_TRY(call.required<bool>("forward"));
    find_step(call.app(), workspace_id, window_id, forward);
    return nlohmann::json(nullptr);
}

Result<nlohmann::json> find_stop_command(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    find_stop(call.app(), workspace_id, window_id);
    return nlohmann::json(nullptr);
}

} // namespace

void find_start(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id, std::string const& term)
{
    auto tab = active_tab(app, workspace_id, window_id);
    if (!tab)
        return;
    // Clearing the search field ends the find and drops the record, so typing the same term again
    // afterwards counts as a new search.
    if (blank(term))
        return find_stop_in_group(app, tab->key);
    // Comes before the scripts because it makes the record their reports are written to.
    if (!find_begin(app, tab->tab_id, term))
        return; // the search in progress keeps its highlight and numbers
    auto& shell = app.shell();
    if (shell.has_webview(tab->label)) {
        // Count first, then clear the previous match so the new search starts from the top.
        (void)shell.evaluate_script_isolated(tab->label, find_count_script(term));
        (void)shell.evaluate_script_isolated(tab->label, find_clear_script());
    }
    // Passing true also resets the direction in a record whose last step went backward; otherwise
    // the first match would be numbered from the end.
    find_in(app, tab->tab_id, tab->label, term, true);
}

void find_step(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id, bool forward)
{
    auto tab = active_tab(app, workspace_id, window_id);
    if (!tab)
        return;
    auto record = find_record(app, tab->tab_id);
    if (!record) {
        debug::logf("find_step: no find in progress for {}", tab->tab_id);
        return;
    }
    debug::logf("find_step tab={} forward={}", tab->tab_id, forward);
    // Uses the term stored by find_start, so a step repeats the search in progress whatever the
    // find bar's field holds by now.
    find_in(app, tab->tab_id, tab->label, record->term, forward);
}

void find_stop(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id)
{
    find_stop_in_group(app, window_id.value_or(workspace_id));
}

void register_find_commands(commands::Registry& registry)
{
    registry.add("open_find", open_find_command);
    registry.add("find_start", find_start_command);
    registry.add("find_step", find_step_command);
    registry.add("find_stop", find_stop_command);
}

} // namespace tovelin::web
