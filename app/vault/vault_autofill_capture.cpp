/*
 * Holds at most one submitted credential between the moment a page sends it and the moment a
 * person answers the offer. offer_capture first checks the database and the vault, then stores the
 * credential and emits an event without its password; the commands at the end dismiss it, ignore
 * its origin or save it. Those three answers finish in resolved, which tells the views and asks
 * for the panels to close. The waiting credential, the password pages and the filled names each
 * have their own mutex, and no event is emitted while one of them is held.
 */
#include "vault/vault_autofill_capture.h"

#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "vault/site_address.h"
#include "vault/vault_autofill_panel.h"
#include "vault/vault_records.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>

namespace tovelin::vault {

namespace {

// Overwrites the characters before clear, which by itself only sets the length to 0 and leaves the
// old bytes in the buffer. The order matters: after clear, size() would be 0 and nothing would be
// overwritten.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

bool is_web_origin(std::string_view origin) { return origin.starts_with("https://") || origin.starts_with("http://"); }

// Drops the tab's entry, appends the new one and keeps the newest CAPTURE_MEMORY_TABS.
template<typename Entry>
void remember(std::deque<Entry>& list, Entry entry)
{
    // Erasing first keeps one entry per tab and moves a returning tab to the back, so the front is
    // the tab that was noted longest ago.
    std::erase_if(list, [&](Entry const& old) { return old.tab_id == entry.tab_id; });
    list.push_back(std::move(entry));
    // With 64 other tabs listed, a new one makes 65 and the front entry goes.
    while (list.size() > CAPTURE_MEMORY_TABS)
        list.pop_front();
}

} // namespace

// Runs on each way out of a scope that holds a credential, so the copy in save_captured is wiped
// on its error returns too.
CaptureState::Captured::~Captured() { wipe(password); }

CaptureState::CaptureState(App& app, Vault& vault)
    : m_app(app)
    , m_vault(vault)
{
}

CaptureState::~CaptureState() = default;

void CaptureState::note_password_page(std::string_view tab_id, std::string_view origin)
{
    std::lock_guard lock(m_pages_mutex);
    remember(m_pages, PasswordPage { std::string(tab_id), std::string(origin), now_ms(m_app.clock()) });
}

std::string CaptureState::capture_origin(std::string_view tab_id, std::string_view current_origin)
{
    auto const now = now_ms(m_app.clock());
    std::lock_guard lock(m_pages_mutex);
    for (auto const& page : m_pages) {
        // The window's end is exclusive: a page seen 29,999 ms ago still counts, one seen 30,000
        // ms ago does not.
        if (page.tab_id != tab_id || now - page.seen_ms >= CAPTURE_WINDOW_MS)
            continue;
        if (same_site(page.origin, current_origin))
            return page.origin;
        // A tab has one entry at most, so no later one can match.
        break;
    }
    return std::string(current_origin);
}

void CaptureState::note_filled(std::string_view tab_id, std::string_view origin, std::string_view username)
{
    // Returning here keeps the name noted earlier for this tab instead of replacing it with an
    // empty one.
    if (username.empty())
        return;
    auto domain = origin_domain(origin);
    if (!domain)
        return;
    std::lock_guard lock(m_filled_mutex);
    // The domain is stored rather than the origin, so a later step on another host of the same
    // domain still finds the name. A fill for another domain in this tab replaces the entry.
    remember(m_filled, Filled { std::string(tab_id), std::move(*domain), std::string(username) });
}

std::optional<std::string> CaptureState::last_filled_user(std::string_view tab_id, std::string_view origin)
{
    auto domain = origin_domain(origin);
    if (!domain)
        return std::nullopt;
    std::lock_guard lock(m_filled_mutex);
    // Both tab and domain must match, so a name filled before the tab moved to another domain is
    // not returned. Unlike password pages, these entries have no time limit.
    auto found = std::ranges::find_if(m_filled, [&](Filled const& entry) { return entry.tab_id == tab_id && entry.domain == *domain; });
    if (found == m_filled.end())
        return std::nullopt;
    return found->username;
}

void CaptureState::offer_capture(std::string_view workspace_id, std::string_view origin, std::string_view username,
    std::string_view password)
{
    if (!is_web_origin(origin) || password.empty())
        return debug::logf("PWDIAG capture skip origin={} (non-web or empty password)", origin);
    {
        // The enclosing block ends the database guard before m_capture_mutex is taken and the
        // event goes out.
        auto* state = m_app.try_state<DbState>();
        if (!state)
            return;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        // The list is kept per workspace: an origin ignored in one can still be offered in
        // another.
        auto ignored = connection.query_text("SELECT 1 FROM vault_ignored WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3",
            LOCAL_USER, workspace_id, origin);
        if (ignored && *ignored)
            return debug::logf("PWDIAG capture skip origin={} (origin ignored by user)", origin);
        auto saved = m_vault.with_live(connection, [&](Unlocked& keys) {
            return have_same_secret(connection, keys, workspace_id, origin, username, password);
        });
        if (!saved)
            return debug::logf("PWDIAG capture skip origin={} (vault locked)", origin);
        if (*saved)
            return debug::logf("PWDIAG capture skip origin={} (already saved)", origin);
    }
    debug::logf("PWDIAG capture OFFER origin={}", origin);
    {
        Captured captured;
        captured.workspace_id = workspace_id;
        captured.origin = origin;
        captured.username = username;
        captured.password = password;
        // Declared after captured, so the lock is released before that object's destructor runs.
        std::lock_guard lock(m_capture_mutex);
        m_capture = std::move(captured);
    }
    nlohmann::ordered_json payload;
    payload["origin"] = origin;
    payload["username"] = username;
    m_app.emit(fmt::format("password-capture-{}", workspace_id), payload);
}

std::optional<PendingCapture> CaptureState::pending()
{
    std::lock_guard lock(m_capture_mutex);
    if (!m_capture)
        return std::nullopt;
    // Copies everything but the password and leaves the credential waiting, so a view may ask
    // repeatedly.
    return PendingCapture { m_capture->workspace_id, m_capture->origin, m_capture->username };
}

void CaptureState::dismiss()
{
    // Taking the credential out under the lock lets only one of two simultaneous calls announce
    // it; the other finds nothing and stays silent.
    std::optional<Captured> taken;
    {
        std::lock_guard lock(m_capture_mutex);
        taken = std::exchange(m_capture, std::nullopt);
    }
    if (taken)
        resolved(taken->workspace_id);
}

Result<void> CaptureState::ignore_origin(std::string_view workspace_id, std::string_view origin)
{
    auto* state = m_app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    // An origin already on the list is no error. If the insert fails, the function returns here
    // and the offer stays waiting.
    TV_TRY_VOID(guard->connection().execute("INSERT OR IGNORE INTO vault_ignored (user_id, workspace_id, origin) VALUES (?1, ?2, ?3)",
        LOCAL_USER, workspace_id, origin));
    {
        std::lock_guard lock(m_capture_mutex);
        m_capture.reset();
    }
    resolved(std::string(workspace_id));
    return {};
}

Result<void> CaptureState::save_captured(std::string_view scope)
{
    // Filled field by field because Captured can be moved but not copied, and moving would empty
    // the waiting one. Working on a copy lets the save run without m_capture_mutex.
    Captured copy;
    {
        std::lock_guard lock(m_capture_mutex);
        if (!m_capture)
            return fail("nothing to save");
        copy.workspace_id = m_capture->workspace_id;
        copy.origin = m_capture->origin;
        copy.username = m_capture->username;
        copy.password = m_capture->password;
    }
    EntryBlob entry;
    entry.origin = copy.origin;
    entry.username = copy.username;
    entry.password = copy.password;
    // The scope rule (which kinds take the workspace, unknown names) is the one of every save.
    std::optional<std::string> workspace;
    // For other scopes, workspace stays empty and save_credential decides whether the name is
    // acceptable.
    if (scope == "workspace" || scope == "tree" || scope == "team")
        workspace = copy.workspace_id;
    TV_TRY_VOID(save_credential(m_vault, scope, workspace, entry));
    {
        std::lock_guard lock(m_capture_mutex);
        m_capture.reset();
    }
    resolved(copy.workspace_id);
    return {};
}

// Takes the three locks one after another, never nested, so it sets no lock order for other
// methods to respect.
void CaptureState::forget_all()
{
    {
        std::lock_guard lock(m_capture_mutex);
        m_capture.reset();
    }
    {
        std::lock_guard lock(m_pages_mutex);
        m_pages.clear();
    }
    std::lock_guard lock(m_filled_mutex);
    for (auto& entry : m_filled)
        wipe(entry.username);
    m_filled.clear();
}

// Call it without m_capture_mutex, as the callers here do, so that a listener reacting with
// pending() does not wait on its own caller.
void CaptureState::resolved(std::string const& workspace_id)
{
    m_app.emit(fmt::format("password-capture-resolved-{}", workspace_id), nullptr);
    (void)close_pw_save_panel(m_app, workspace_id); // no panel open is the usual case, not a failure
}

void register_capture_commands(commands::Registry& registry)
{
    using commands::Answer;
    using commands::Call;
    // Answers null when nothing waits, which lets a view opened after the event still find the
    // offer.
    registry.add("capture_pending", [](Call& call) -> Result<Answer> {
        auto* capture = TV_TRY(call.state<CaptureState>("state"));
        auto pending = capture->pending();
        if (!pending)
            return Answer(nullptr);
        nlohmann::ordered_json record;
        record["workspace_id"] = pending->workspace_id;
        record["origin"] = pending->origin;
        record["username"] = pending->username;
        return Answer(record);
    });
    registry.add("dismiss_capture", [](Call& call) -> Result<Answer> {
        TV_TRY(call.state<CaptureState>("state"))->dismiss();
        return Answer(nullptr);
    });
    registry.add("ignore_origin", [](Call& call) -> Result<Answer> {
        auto* capture = TV_TRY(call.state<CaptureState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        TV_TRY_VOID(capture->ignore_origin(workspace, origin));
        return Answer(nullptr);
    });
    registry.add("save_captured_credential", [](Call& call) -> Result<Answer> {
        auto* capture = TV_TRY(call.state<CaptureState>("state"));
        TV_TRY_VOID(capture->save_captured(TV_TRY(call.required<std::string>("scope"))));
        return Answer(nullptr);
    });
}

} // namespace tovelin::vault
