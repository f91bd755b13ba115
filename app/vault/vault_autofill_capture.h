#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "vault/vault.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Saving what a person typed into a sign-in form: the one credential waiting for their answer
// (save into a scope, not now, never for this site), and the two short memories of recent pages
// that make multi-step sign-ins work. The password waits in this object only: it is never sent to
// a view or written to the log, and it is wiped when it goes.
namespace tovelin::vault {

// What a view may see of the waiting credential.
struct PendingCapture {
    std::string workspace_id;
    std::string origin;
    std::string username;
};

// How long a tab's last password page stands in for the page it shows now.
inline constexpr std::int64_t CAPTURE_WINDOW_MS = 30'000;
// Each memory holds at most this many tabs.
inline constexpr std::size_t CAPTURE_MEMORY_TABS = 64;

class CaptureState {
public:
    CaptureState(App& app, Vault& vault);
    ~CaptureState();
    CaptureState(CaptureState const&) = delete;
    CaptureState& operator=(CaptureState const&) = delete;

    // The tab showed a password field on this origin now.
    void note_password_page(std::string_view tab_id, std::string_view origin);
    // The origin a submit in this tab is saved under: the tab's password page of the last
    // CAPTURE_WINDOW_MS when it is the same site as the submitting page (a sign-in that moved on
    // to another host of the site), else the submitting page's own origin. A page of another site
    // never inherits an earlier page's origin, so nothing can be offered under a site the person
    // did not type into.
    [[nodiscard]] std::string capture_origin(std::string_view tab_id, std::string_view current_origin);
    // The user name filled into the tab for the origin's registrable domain.
    void note_filled(std::string_view tab_id, std::string_view origin, std::string_view username);
    [[nodiscard]] std::optional<std::string> last_filled_user(std::string_view tab_id, std::string_view origin);

    // Offers to save a submitted credential, unless the origin is not a web page, the password is
    // empty, the site is on the workspace's never list, the vault is locked or the credential is
    // saved already. A newer offer replaces the waiting one.
    void offer_capture(std::string_view workspace_id, std::string_view origin, std::string_view username, std::string_view password);

    [[nodiscard]] std::optional<PendingCapture> pending();
    void dismiss();
    [[nodiscard]] Result<void> ignore_origin(std::string_view workspace_id, std::string_view origin);
    // Saves the waiting credential into the scope; it stays waiting when anything fails.
    [[nodiscard]] Result<void> save_captured(std::string_view scope);

    // Forgets the waiting credential and both memories: another account's pages and passwords are
    // not this account's.
    void forget_all();

    // The next save-panel serial: every panel of the run gets a label never used before.
    [[nodiscard]] std::uint64_t next_panel_serial() { return m_panel_serial.fetch_add(1); }

    [[nodiscard]] App& app() { return m_app; }

private:
    struct Captured {
        std::string workspace_id;
        std::string origin;
        std::string username;
        std::string password;
        Captured() = default;
        Captured(Captured&&) noexcept = default;
        Captured& operator=(Captured&&) noexcept = default;
        ~Captured();
    };
    struct PasswordPage {
        std::string tab_id;
        std::string origin;
        std::int64_t seen_ms;
    };
    struct Filled {
        std::string tab_id;
        std::string domain;
        std::string username;
    };
    // Announces the end of a capture and closes the workspace's panels.
    void resolved(std::string const& workspace_id);

    App& m_app;
    Vault& m_vault;
    std::mutex m_capture_mutex;
    std::optional<Captured> m_capture;
    std::mutex m_pages_mutex;
    std::deque<PasswordPage> m_pages;
    std::mutex m_filled_mutex;
    std::deque<Filled> m_filled;
    std::atomic<std::uint64_t> m_panel_serial { 0 };
};

// "capture_pending", "dismiss_capture", "ignore_origin", "save_captured_credential".
void register_capture_commands(commands::Registry& registry);

} // namespace tovelin::vault
