/*
 * Builds the web view of a tab and follows its page loads. A workspace id is turned into a fixed
 * store folder, which the cookie replay and the view must share for the replayed cookies to reach
 * the page. build_tab_webview replays saved cookies, chooses the store, records a context under
 * the view's label and only then creates the view. on_page_load looks that context up again and
 * queues the writing of the tab's row. The contexts are shared between threads behind one mutex,
 * held only for the map access itself.
 */
#include "windows/workspaces_tab_view.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_loading.h"
#include "tabs/tabs_placement.h"
#include "tabs/tabs_records.h"
#include "vault/sessioncookies.h"
#include "web/web_engine.h"
#include "web/web_page_records.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/windows_state.h"
#include "windows/workspaces_navigation.h"
#include "workspaces/workspace_store_profiles.h"
#include "workspaces/workspace_store_urls.h"
#include "workspaces/workspaces_window_geometry.h"

#include <fmt/format.h>
#include <sodium.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace tovelin::windows {

namespace {

windows::TabViewContexts& CONTEXTS(App& app) { return windows::window_books(app).contexts; }

// Accepts four spellings of a UUID: hyphenated, 32 bare hex digits, in braces, or with a
// "urn:uuid:" prefix. All are brought to the hyphenated form, the one uuid_parse reads, so each
// spelling of the same UUID yields the same 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parse_uuid(std::string_view id)
{
    std::string text(id);
    // The lowered copy serves only the prefix test; the digits keep their case, which uuid_parse
    // ignores.
    auto lower = text;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("urn:uuid:"))
        text = text.substr(9);
    else if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    // Puts hyphens between groups of 8, 4, 4, 4 and 12 digits, so 32 characters become the 36 that
    // the length test below demands.
    if (text.size() == 32 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        text = text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" + text.substr(16, 4) + "-" + text.substr(20);
    if (text.size() != 36)
        return std::nullopt;
    uuid_t parsed;
    if (uuid_parse(text.c_str(), parsed) != 0)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    std::copy(std::begin(parsed), std::end(parsed), bytes.begin());
    return bytes;
}

bool query_private(App& app, std::string_view tab_id)
{
    return read_i64(app.try_state<DbState>(), "SELECT is_incognito FROM tabs WHERE id = ?1", tab_id).value_or(0) != 0;
}

// The device setting that turns the password manager's page script on; on while the database
// cannot be read.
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

std::optional<std::string> stored_url(App& app, std::string_view tab_id)
{
    return read_text(app.try_state<DbState>(), "SELECT url FROM tabs WHERE id = ?1", tab_id);
}

// The row and the toolbar follow a load of the tab's page. Any thread.
void record_page_load(App& app, TabViewContext const& context, std::string const& url, LoadEvent event)
{
    // An internal view has no web address to note; it only logs and emits the loading state.
    if (!context.internal) {
        auto stored = stored_url(app, context.tab_id);
        auto sanitized = workspaces::sanitize_persisted_url(url);
        // The row holds the sanitized address, so the loaded one must be sanitized before
        // comparing; otherwise an unchanged page could look like a new one.
        if (!stored || *stored != sanitized) {
            // A start is noted whatever its address. A finish is noted only for a real page: a
            // load that ends on about:blank or a data: address does not replace the stored one.
            bool record = event == LoadEvent::Started
                || (!url.empty() && url != "about:blank" && !url.starts_with("data:") && !tabs::is_crash_debug_url(url));
            if (record)
                note_main_frame_url(app, context.workspace_id, context.tab_id, url, context.is_private);
        }
    }
    debug::logf("NAVDIAG {} page-load {}", context.tab_id, event == LoadEvent::Started ? "started" : "finished");
    tabs::emit_tab_loading(app, context.tab_id, event == LoadEvent::Started);
}

} // namespace

// The result depends on the id alone, so a workspace finds the same store again after a restart.
// An id that is no UUID gets the first 16 of the 32 bytes of its SHA-256 digest. Changing either
// branch would point existing workspaces at a new, empty folder.
std::array<std::uint8_t, 16> store_identifier(std::string_view workspace_id)
{
    if (auto bytes = parse_uuid(workspace_id))
        return *bytes;
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<unsigned char const*>(workspace_id.data()), workspace_id.size());
    std::array<std::uint8_t, 16> bytes {};
    std::copy_n(digest.begin(), 16, bytes.begin());
    return bytes;
}

std::string store_identifier_text(std::string_view workspace_id)
{
    auto bytes = store_identifier(workspace_id);
    uuid_t raw;
    std::copy(bytes.begin(), bytes.end(), std::begin(raw));
    // 36 characters of UUID text and the terminating zero that uuid_unparse_upper writes.
    char text[37] {};
    uuid_unparse_upper(raw, text);
    return text;
}

// The layout is root, workspace id, then "store-" and the upper-case UUID: an id ending in
// "00000000000a" gets a store folder ending in "00000000000A". Repair removes the folder named
// here, so views, cookie replay and repair must all take the path from this function. The id
// enters the path unchecked; check_workspace_id is what limits its form.
Result<std::filesystem::path> store_folder(App& app, std::string_view workspace_id)
{
    auto root = TV_TRY(workspaces::profiles_root(app));
    return root / std::string(workspace_id) / ("store-" + store_identifier_text(workspace_id));
}

std::optional<std::string> ua_override_from(std::string_view text)
{
    // Trimming comes first, so a file holding "17.4" and a newline passes, while "17.4 beta" is
    // refused for its letters and its 9 characters. The limits keep other text out of the user
    // agent header.
    auto trimmed = text::trim(text);
    if (trimmed.empty() || trimmed.size() > 8 || trimmed.find_first_not_of("0123456789.") != std::string_view::npos)
        return std::nullopt;
    return std::string(trimmed);
}

std::string user_agent_with(std::string_view version)
{
    return fmt::format("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/{} Safari/605.1.15",
        version);
}

std::string safari_user_agent()
{
    // Pages get the user agent of the engine family the sites expect; the operating system's own
    // version has no counterpart here, so the version text is the one for an unknown system.
    // Static: read once per process from the user's home, the same for every App, never written.
    static std::optional<std::string> const OVERRIDE = []() -> std::optional<std::string> {
        char const* home = std::getenv("HOME");
        if (!home)
            return std::nullopt;
        std::ifstream in(std::filesystem::path(home) / "Library/Application Support/Tovelin/ua-version.txt", std::ios::binary);
        if (!in)
            return std::nullopt;
        std::string text((std::istreambuf_iterator<char>(in)), {});
        auto found = ua_override_from(text);
        if (found)
            debug::logf("engine(linux): UA Version/ override {} (ua-version.txt)", *found);
        return found;
    }();
    return user_agent_with(OVERRIDE.value_or("17.0"));
}

// Hands out a copy made under the lock, so the caller can go on using it while another thread
// replaces or erases the entry. None means the label belongs to no tab view built here.
std::optional<TabViewContext> tab_view_context(App& app, std::string_view view_label)
{
    auto& contexts = CONTEXTS(app);
    std::lock_guard lock(contexts.mutex);
    auto it = contexts.by_label.find(view_label);
    if (it == contexts.by_label.end())
        return std::nullopt;
    return it->second;
}

void restore_session_cookies(App& app, std::string_view workspace_id)
{
    // The claim is taken before anything is read, and no exit below gives it back. Further tabs of
    // the workspace therefore skip the replay until clear_profile_sentinels releases the claim,
    // and do not write old cookies over newer ones.
    if (!vault::sessioncookies::claim_boot(windows::window_books(app).booted_cookies, workspace_id))
        return;
    auto path = store_path(app, workspace_id);
    if (!path)
        return;
    std::ifstream in(*path, std::ios::binary);
    // A workspace without a snapshot is an ordinary case and is not logged.
    if (!in)
        return;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto opened = vault::sessioncookies::open_sealed(app, bytes);
    if (!opened) {
        if (opened.error() == vault::sessioncookies::OpenError::Unseal)
            debug::logf("SESSREST ws={}: snapshot unseal failed - skipping", workspace_id);
        return;
    }
    auto split = vault::sessioncookies::continuation_split(*opened);
    // Cookies the split leaves out are never handed to the shell; they appear only in the log.
    if (split.keep.empty()) {
        if (!split.left_out.empty())
            debug::logf("SESSREST ws={}: nothing to replay - left out {}: {}", workspace_id, split.left_out.size(),
                vault::sessioncookies::join_capped(split.left_out));
        return;
    }
    if (!app.shell().is_main_thread()) {
        debug::logf("SESSREST ws={}: replay off the main thread - skipped", workspace_id);
        return;
    }
    auto folder = store_folder(app, workspace_id);
    if (!folder)
        return;
    std::vector<shell::Cookie> cookies;
    for (auto const& record : split.keep) {
        shell::Cookie cookie;
        cookie.name = record.name;
        cookie.value = record.value;
        cookie.domain = record.domain;
        cookie.path = record.path.empty() ? "/" : record.path;
        cookie.secure = record.secure;
        cookie.http_only = record.http_only;
        // 1 becomes Lax and 2 becomes Strict; every other stored value becomes None.
        cookie.same_site = record.same_site == 1 ? shell::SameSite::Lax : record.same_site == 2 ? shell::SameSite::Strict : shell::SameSite::None;
        cookie.session = true;
        cookies.push_back(std::move(cookie));
    }
    // The folder must be the one build_tab_webview gives the view as data_folder, or the cookies
    // would land in a store the tab does not read. A failed hand-over is logged as 0 of the kept
    // count.
    auto handed = app.shell().add_session_cookies(*folder, cookies);
    debug::logf("SESSREST ws={}: {}/{} session cookies restored ({}); left out {}: {}", workspace_id, handed ? *handed : 0, split.keep.size(),
        vault::sessioncookies::cookie_names(split.keep), split.left_out.size(), vault::sessioncookies::join_capped(split.left_out));
}

namespace {

// What a tab's view may be asked to load: a web address, or the source view of one (the shell
// answers "view-source:" itself, from the tab that shows the page).
bool loadable(std::string_view url)
{
    constexpr std::string_view SOURCE_VIEW = "view-source:";
    if (url.starts_with(SOURCE_VIEW))
        url.remove_prefix(SOURCE_VIEW.size());
    return workspaces::parse_url(url).has_value();
}

} // namespace

Result<void> build_tab_webview(App& app, std::string_view window_label, std::string_view workspace_id, std::string_view tab_id,
    std::string_view url)
{
    auto& shell = app.shell();
    auto area = workspaces::content_rect(app, window_label);
    auto label = tabs::tab_label(tab_id);

    shell::WebViewSpec spec;
    spec.label = label;
    spec.window = std::string(window_label);
    spec.kind = shell::ViewKind::Tab;
    // The view gets the full size of the content area but starts at the parked offset; nothing in
    // this function moves it into place.
    spec.bounds = tabs::to_shell_rect({ 0, tabs::PARKED_Y, area.width, area.height });
    spec.dark_background = settings::theme_dark(app);

    TabViewContext context { std::string(workspace_id), std::string(tab_id), false, false };
    // An internal page runs as an App view in a process of its own and skips the whole web branch:
    // no cookie replay, profile folder, autofill or browser user agent.
    if (auto internal = workspaces::internal_app_url(url, workspace_id)) {
        context.internal = true;
        spec.kind = shell::ViewKind::App;
        spec.own_process = true;
        spec.url = *internal;
    } else {
        // A web page without a background of its own is drawn on white, as in any browser,
        // whatever the application's theme.
        spec.background = shell::ViewBackground::Page;
        context.is_private = query_private(app, tab_id);
        // Must come before create_webview, so that the first request already carries the replayed
        // cookies. A private tab gets none of them and, below, an ephemeral store.
        if (!context.is_private)
            restore_session_cookies(app, workspace_id);
        spec.url = loadable(url) ? std::string(url) : std::string("about:blank");
        if (context.is_private) {
            spec.ephemeral = true;
        } else if (auto folder = store_folder(app, workspace_id)) {
            spec.data_folder = *folder;
        } else {
            // Without a profiles root the tab still browses, on a store of its own.
            debug::logf("tab webview {}: no profile folder ({}) - private store", tab_id, folder.error());
            spec.ephemeral = true;
        }
        // The page scripts are the engine's: it injects the same set into every tab view, the
        // autofill script only where passwords may be offered.
        spec.autofill = !context.is_private && password_manager_on(app);
        spec.user_agent = safari_user_agent();
    }
    {
        auto& contexts = CONTEXTS(app);
        std::lock_guard lock(contexts.mutex);
        // Registered before the view exists, because a load event that arrives during creation
        // would otherwise find no context and be dropped. A rebuilt tab has the same label and
        // overwrites its old entry. The block releases the mutex before the shell is called, as
        // on_page_load takes it too.
        contexts.by_label.insert_or_assign(label, context);
    }
    if (auto created = shell.create_webview(spec); !created) {
        auto& contexts = CONTEXTS(app);
        std::lock_guard lock(contexts.mutex);
        // Takes back the entry made above, so no context remains for a view that was never
        // created.
        contexts.by_label.erase(label);
        return fail("tab webview: " + created.error());
    }
    if (!context.internal && shell.has_webview(label))
        web::register_tab_webview(app, label, std::string(tab_id), std::string(workspace_id));
    return {};
}

void on_page_load(App& app, std::string_view view_label, std::string_view url, LoadEvent event)
{
    auto context = tab_view_context(app, view_label);
    if (!context)
        return;
    // Runs on the calling thread before the record is queued, and before the context is moved into
    // the job.
    if (event == LoadEvent::Finished)
        tabs::follow_through(app, view_label, context->tab_id, url);
    // The row, the visit and the loading event are written off the main thread, after what the
    // tab's earlier loads handed in.
    web::queue_page_record(app, [&app, context = std::move(*context), url = std::string(url), event] {
        record_page_load(app, context, url, event);
    });
}

} // namespace tovelin::windows
