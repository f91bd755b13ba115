#include "web/web_autofill.h"

#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "tabs/tabs_row_reads.h"
#include "vault/site_address.h"
#include "vault/vault_autofill_capture.h"
#include "vault/vault_autofill_match.h"
#include "web/web.h"
#include "workspaces/workspace_store_urls.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tovelin::web::autofill {

namespace {

using Json = nlohmann::json;

bool flag(Json const& message, char const* key)
{
    auto found = message.find(key);
    return found != message.end() && found->is_boolean() && found->get<bool>();
}

std::int64_t count(Json const& message, char const* key)
{
    auto found = message.find(key);
    return found != message.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

std::string text(Json const& message, char const* key)
{
    auto found = message.find(key);
    return found != message.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void wipe(std::string& value)
{
    if (!value.empty())
        sodium_memzero(value.data(), value.size());
    value.clear();
}

// A JSON string literal; text that is not UTF-8 gives an empty one.
std::string literal(std::string_view value)
{
    try {
        return Json(std::string(value)).dump();
    } catch (Json::exception const&) {
        return "\"\"";
    }
}

std::string lowered(std::string_view value)
{
    std::string out(value);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The origin of the page the tab shows: the engine's own address of the view, which moves with
// the page that is in it; the tab's stored address (written when the page's load is reported,
// which can come after the page's first messages) only when the engine has none.
std::optional<std::string> page_origin_now(App& app, std::string_view tab_id)
{
    if (auto live = app.shell().webview_url(tabs::tab_label(tab_id)); live && !live->empty()) {
        if (auto origin = workspaces::origin_of(*live))
            return origin;
    }
    auto url = tabs::tab_url(app, tab_id);
    return url ? workspaces::origin_of(*url) : std::nullopt;
}

// The tab's page origin, when its sender may speak for it: a frame of that very origin (the
// shell reports it from the frame's own document), or the main frame when the shell cannot tell.
// A frame of another site (an advertisement, an embedded widget) never triggers a fill of the
// tab's credential nor offers one to save.
std::optional<std::string> speaking_origin(App& app, PageSource const& source, std::string_view kind)
{
    auto origin = page_origin_now(app, source.tab_id);
    if (!origin)
        return std::nullopt;
    // An opaque origin ("null": a sandboxed frame or page, a data: document) is no site, even where
    // the tab's address has none either.
    bool const same = source.frame_origin.empty() ? source.frame == Frame::Main
                                                  : source.frame_origin != "null" && lowered(source.frame_origin) == lowered(*origin);
    if (!same) {
        debug::logf("PWDIAG {} {} from a frame of another origin - ignored", source.tab_id, kind);
        return std::nullopt;
    }
    return origin;
}

// Submits of one login that follow each other closer than this are one sign-in: a key held down,
// or pressed again while the page still works (and perhaps rewrites its password field), offers
// the login once. A password typed anew takes longer than this.
constexpr auto SAME_LOGIN_GAP = std::chrono::seconds(3);
constexpr std::size_t SUBMITTED_LOGINS_KEPT = 64;

// Whether this submit repeats the tab's last login (same origin and user name, heard within the
// gap). Either way it becomes the tab's last one.
bool repeats_last_login(App& app, std::string_view tab_id, std::string_view origin, std::string_view username)
{
    auto* web = app.try_state<Web>();
    if (!web)
        return false;
    auto& logins = web->submitted_logins();
    auto const now = app.clock().steady_now();
    std::lock_guard lock(logins.mutex);
    auto found = std::ranges::find_if(logins.entries, [&](SubmittedLogin const& login) { return login.tab_id == tab_id; });
    bool const repeated = found != logins.entries.end() && found->origin == origin && found->username == username
        && now - found->heard < SAME_LOGIN_GAP;
    if (found != logins.entries.end())
        logins.entries.erase(found);
    logins.entries.push_back(SubmittedLogin { std::string(tab_id), std::string(origin), std::string(username), now });
    if (logins.entries.size() > SUBMITTED_LOGINS_KEPT)
        logins.entries.erase(logins.entries.begin());
    return repeated;
}

vault::CaptureState* capture_of(App& app) { return app.try_state<vault::CaptureState>(); }

void fill_tab(App& app, std::string_view tab_id, std::string const& script)
{
    auto label = tabs::tab_label(tab_id);
    if (app.shell().has_webview(label))
        (void)app.shell().evaluate_script_isolated(label, script); // a page gone meanwhile has no fields to fill
}

void on_scan(App& app, PageSource const& source, std::string const& origin, Json const& message)
{
    if (!password_manager_on(app))
        return;
    auto* capture = capture_of(app);
    bool const pw = flag(message, "pw");
    bool const fillable = flag(message, "fillable");
    if (pw && capture)
        capture->note_password_page(source.tab_id, origin);
    auto found = vault::match_for_autofill(app, source.workspace_id, origin);
    debug::logf("PWDIAG {} scan origin={} pw={} user={} inputs={} shadow={} frames={} matched={} fillable={}", source.tab_id, origin, pw,
        flag(message, "user"), count(message, "inputs"), count(message, "shadow"), count(message, "frames"), found.has_value(), fillable);
    if (!found || !fillable)
        return;
    if (auto* state = app.try_state<DbState>()) {
        auto guard = state->db.lock_or_error();
        if (guard && vault::autofill_site_off_with(guard->connection(), source.workspace_id, origin))
            return debug::logf("PWDIAG {} scan origin={} - autofill off for this site, not filled", source.tab_id, origin);
    }
    if (capture)
        capture->note_filled(source.tab_id, origin, found->username);
    auto script = fill_script("__tvfill", origin, found->username, found->password);
    fill_tab(app, source.tab_id, script);
    wipe(script);
}

void on_submit(App& app, PageSource const& source, std::string const& origin, Json const& message)
{
    auto* capture = capture_of(app);
    if (!capture)
        return;
    auto username = text(message, "username");
    auto password = text(message, "password");
    auto capture_origin = capture->capture_origin(source.tab_id, origin);
    if (username.empty())
        username = capture->last_filled_user(source.tab_id, capture_origin).value_or("");
    if (repeats_last_login(app, source.tab_id, capture_origin, username)) {
        wipe(password);
        return debug::logf("PWDIAG capture skip origin={} (same login again)", capture_origin);
    }
    capture->offer_capture(source.workspace_id, capture_origin, username, password);
    wipe(password);
}

// ---- The fill commands ----

struct Target {
    std::string workspace_id;
    std::string tab_id;
};

// The active tab of the window group: the torn window's when a window id is given, else the
// workspace's main window.
std::optional<Target> target_tab(App& app, std::string const& workspace_id, std::optional<std::string> const& window_id)
{
    auto group = tabs::group_info(app, window_id.value_or(workspace_id));
    if (!group || !group->active_tab)
        return std::nullopt;
    return Target { group->workspace_id, *group->active_tab };
}

Result<bool> manager_switched_on(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("no db");
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    return settings::get_bool_key(guard->connection(), "password_manager_enabled", true);
}

// The web origin of the tab's page: "not a web page" for anything else.
Result<std::string> page_origin(App& app, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("no db");
    std::optional<std::string> url;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return fail(guard.error());
        auto read = TV_TRY(guard->connection().query_text("SELECT url FROM tabs WHERE id = ?1", tab_id));
        url = std::move(read);
    }
    auto origin = url ? workspaces::origin_of(*url) : std::nullopt;
    if (!origin)
        return fail("not a web page");
    return *origin;
}

Result<Json> fill_entry(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto entry_id = TV_TRY(call.required<std::string>("entryId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    bool focused = TV_TRY(call.optional<bool>("focused")).value_or(false);
    auto& app = call.app();
    auto target = target_tab(app, workspace_id, window_id);
    if (!target)
        return Json(false);
    auto* vault = TV_TRY(call.state<vault::Vault>("state"));
    auto origin = TV_TRY(page_origin(app, target->tab_id));
    auto entry = TV_TRY(vault::entry_for_fill(*vault, target->workspace_id, entry_id, origin));
    if (auto* capture = capture_of(app))
        capture->note_filled(target->tab_id, entry.origin, entry.username);
    auto script = fill_script(focused ? "__tvfillFocused" : "__tvfill", origin, entry.username, entry.password);
    fill_tab(app, target->tab_id, script);
    wipe(script);
    return Json(true);
}

Result<Json> fill_active(commands::Call& call)
{
    auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
    auto window_id = TV_TRY(call.optional<std::string>("windowId"));
    bool focused = TV_TRY(call.optional<bool>("focused")).value_or(false);
    auto& app = call.app();
    if (!TV_TRY(manager_switched_on(app)))
        return Json(false);
    auto target = target_tab(app, workspace_id, window_id);
    if (!target)
        return Json(false);
    auto origin = TV_TRY(page_origin(app, target->tab_id));
    auto found = vault::match_for_autofill(app, target->workspace_id, origin);
    if (!found) {
        debug::logf("PWDIAG {} manual fill: no credential for {}", target->tab_id, origin);
        return Json(false);
    }
    if (auto* capture = capture_of(app))
        capture->note_filled(target->tab_id, origin, found->username);
    auto script = fill_script(focused ? "__tvfillFocused" : "__tvfill", origin, found->username, found->password);
    fill_tab(app, target->tab_id, script);
    wipe(script);
    return Json(true);
}

// A function of the password (called with it as a JSON string) that fills a generated password into
// the password fields around the focused field (or of the page): those marked "new-password" when
// there are any, else every one not marked "current-password".
constexpr std::string_view PWGEN_FILL = R"JS((function(pw){try{var el=document.activeElement,scope=(el&&el.form)||document;
var all=Array.prototype.slice.call(scope.querySelectorAll('input[type=password]'));
var ac=function(f){return String(f.getAttribute('autocomplete')||'').toLowerCase();};
var marked=all.filter(function(f){return ac(f).indexOf('new-password')>=0;});
var list=marked.length?marked:all.filter(function(f){return ac(f).indexOf('current-password')<0;});
list.forEach(function(f){try{var d=Object.getOwnPropertyDescriptor(HTMLInputElement.prototype,'value');try{d.set.call(f,pw);}catch(e){f.value=pw;}
f.dispatchEvent(new Event('input',{bubbles:true}));f.dispatchEvent(new Event('change',{bubbles:true}));}catch(e){}});}catch(e){}}))JS";

Result<Json> pwgen_fill(commands::Call& call)
{
    auto tab_id = TV_TRY(call.required<std::string>("tabId"));
    auto password = TV_TRY(call.required<std::string>("password"));
    auto& app = call.app();
    if (!TV_TRY(manager_switched_on(app))) {
        wipe(password);
        return Json(nullptr);
    }
    auto label = tabs::tab_label(tab_id);
    if (!app.shell().has_webview(label)) {
        wipe(password);
        return fail("tab has no webview");
    }
    auto script = pwgen_script(password);
    wipe(password);
    auto done = app.shell().evaluate_script_isolated(label, script);
    wipe(script);
    if (!done)
        return fail(done.error());
    return Json(nullptr);
}

} // namespace

std::string fill_script(std::string_view function, std::string_view origin, std::string_view username, std::string_view password)
{
    return fmt::format("location.origin==={0}&&window.{1}&&window.{1}({2},{3});", literal(origin), function, literal(username),
        literal(password));
}

std::string pwgen_script(std::string_view password) { return fmt::format("{}({});", PWGEN_FILL, literal(password)); }

bool password_manager_on(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return true;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return true;
    return settings::get_bool_key(guard->connection(), "password_manager_enabled", true);
}

void on_message(App& app, PageSource const& source, std::string_view kind, Json const& message)
{
    auto origin = speaking_origin(app, source, kind);
    if (!origin)
        return;
    if (kind == "scan")
        return on_scan(app, source, *origin, message);
    if (kind == "submit")
        return on_submit(app, source, *origin, message);
    if (kind == "pwgen") {
        if (!password_manager_on(app))
            return;
        nlohmann::ordered_json payload;
        payload["workspaceId"] = source.workspace_id;
        payload["tabId"] = source.tab_id;
        return app.emit("pwgen-offer", payload);
    }
    if (kind == "filled")
        return debug::logf("PWDIAG {} filled ok={} manual={} hadPw={} hadUser={}", source.tab_id, flag(message, "ok"),
            flag(message, "manual"), flag(message, "hadPw"), flag(message, "hadUser"));
    if (kind == "scan-parked")
        return debug::logf("PWDIAG {} scan PARKED nodes={} shadow={} frames={} tab={}", *origin, count(message, "nodes"),
            count(message, "shadow"), count(message, "frames"), source.tab_id);
}

void register_commands(commands::Registry& registry)
{
    registry.add("autofill_fill_entry", fill_entry);
    registry.add("autofill_fill_active", fill_active);
    registry.add("pwgen_fill", pwgen_fill);
}

} // namespace tovelin::web::autofill
