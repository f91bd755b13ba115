#pragma once

#include "extcal/extcal.h"
#include "calendar/calendar.h"
#include "core/app.h"
#include "core/menu.h"
#include "money/billing_services.h"
#include "pwshare/pwshare.h"
#include "sync/sync.h"
#include "tabs/tabs.h"
#include "time/segment_sync.h"
#include "web/web.h"
#include "workspaces/workspace_store_services.h"
#include "vault/vault.h"
#include "updater/updater.h"

// What the lower subsystems call in the ones built above them, answered by start-up: each class
// implements an interface a lower subsystem declares and forwards to the subsystem that does the
// work. Start-up makes one of each per App before the subsystem object that holds it.
namespace tovelin::startup {

// Sync's calls upward: the timer follows the account, the vault unlocks, the workspace windows
// close at sign-out.
class SyncUpward final : public sync::AccountEvents, public sync::DeviceUnlock, public sync::WorkspaceWindows {
public:
    explicit SyncUpward(App& app)
        : m_app(app)
    {
    }
    void signed_in(std::string const& account_id) override;
    void signed_out() override;
    void unlock_device() override;
    void close_all_workspace_windows() override;
    void close_workspace_windows(std::vector<std::string> const& workspace_ids) override;

private:
    App& m_app;
};

// The calendar sign-in's consent pages open in the connection window of the windows subsystem.
class ConnectionWindowOfApp final : public extcal::ConnectionWindow {
public:
    explicit ConnectionWindowOfApp(App& app)
        : m_app(app)
    {
    }
    Result<void> open(std::string url, std::string title, std::string note) override;
    void close_all() override;

private:
    App& m_app;
};

// The periodic work a sync round drives: the time steps, then the stamp healing, the archived
// imports and the roaming copy of the default tasks. Steps of subsystems not built yet keep
// sync's defaults and do nothing.
class RoundStepsOfApp final : public time::timer::SegmentRoundSteps {
public:
    using SegmentRoundSteps::SegmentRoundSteps;
    void heal_foreign_stamps() override;
    void heal_orphan_stamps() override;
    void heal_archived_imports() override;
    std::int64_t roam_default_tasks_once(sql::Connection& connection) override;
    std::vector<std::string> connected_workspaces(sql::Connection& connection) override;
    Result<std::uint64_t> sync_workspace(std::string const& workspace) override;
    Result<std::uint64_t> push_workspace(std::string const& workspace) override;
    void announce_status_flips() override;
    void vault_sync_tick(std::string const& token) override;
    void confirm_invoice_numbers() override;
    void poll_chat_updates() override;
    void roaming_after_pull(std::vector<std::pair<std::string, bool>> const& pairs) override;
};

// What the workspace commands need above their library: the window layer's answers, and the
// external calendars' clean-ups when a workspace is archived (the signed-in account's imports) or
// deleted for good (its sealed link).
class WorkspaceServicesOfApp final : public workspaces::Services {
public:
    WorkspaceServicesOfApp(App& app, workspaces::Services& window_layer)
        : m_app(app)
        , m_window_layer(window_layer)
    {
    }
    // The session's: each account's workspaces keep their web data under that account's folder.
    std::optional<std::string> current_account() override { return sync::current_account(m_app); }
    Result<void> team_share_sub(std::string const& parent_id, std::string const& sub_id) override
    {
        return m_window_layer.team_share_sub(parent_id, sub_id);
    }
    std::int64_t purge_for_archive(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account_id) override;
    void remove_extcal_with(sql::Connection& connection, std::string const& workspace_id) override;
    void close_workspace_windows(std::vector<std::string> const& workspace_ids) override { m_window_layer.close_workspace_windows(workspace_ids); }

private:
    App& m_app;
    workspaces::Services& m_window_layer;
};

// The tab pages' events as the window layer handles them, with the unread watch of web-mail
// tabs (the contacts subsystem's) told of every title report.
class PageEventsOfApp final : public web::WindowEvents {
public:
    explicit PageEventsOfApp(web::WindowEvents& windows)
        : m_windows(windows)
    {
    }
    void navigation(App& app, std::string const& label, shell::NavEvent const& event) override { m_windows.navigation(app, label, event); }
    void dom_ready(App& app, std::string const& tab_id) override { m_windows.dom_ready(app, tab_id); }
    void load_evidence(App& app, std::string const& workspace_id, std::string const& tab_id, nlohmann::json const& report) override
    {
        m_windows.load_evidence(app, workspace_id, tab_id, report);
    }
    void repair_storage(App& app, std::string const& workspace_id) override { m_windows.repair_storage(app, workspace_id); }
    std::vector<std::pair<std::string, std::uint64_t>> mail_title(App& app, sql::Connection& connection, std::string const& workspace_id,
        std::string const& tab_id, std::string const& url, std::string const& title) override;
    void mail_announce(App& app, std::vector<std::pair<std::string, std::uint64_t>> const& alerts) override;

private:
    web::WindowEvents& m_windows;
};

// The window layer's tab views, with the unread watch told when a tab is shown or closed.
class TabViewsOfApp final : public tabs::Views {
public:
    TabViewsOfApp(App& app, tabs::Views& views)
        : m_app(app)
        , m_views(views)
    {
    }
    Result<void> build_tab_webview(std::string const& window_label, std::string const& workspace_id, std::string const& tab_id,
        std::string const& url) override
    {
        return m_views.build_tab_webview(window_label, workspace_id, tab_id, url);
    }
    void lift_chrome(std::string const& window_label) override { m_views.lift_chrome(window_label); }
    void tab_closed(std::string const& tab_id) override;
    bool is_capturing(std::string const& view_label) override { return m_views.is_capturing(view_label); }
    void tab_shown(std::string const& tab_id) override;

private:
    App& m_app;
    tabs::Views& m_views;
};

// What a calendar task needs of the windows and the timer: a task starts the timer in its
// workspace's window, and counts its minutes from the journal.
class TaskTimeOfApp : public calendar::TaskTime {
public:
    explicit TaskTimeOfApp(App& app)
        : m_app(app)
    {
    }
    Result<void> open_workspace(std::string const& workspace_id) override;
    Result<void> timer_start(std::string const& workspace_id, std::string const& category_id, calendar::OptText const& project_id) override;
    calendar::OptText first_category_id(sql::Connection& connection, std::string const& workspace_id) override;
    Result<std::vector<calendar::TrackedSpan>> list_time_entries(std::string const& workspace_id, std::int64_t from, std::int64_t to) override;

private:
    App& m_app;
};

// The due scanner's housekeeping: the overdue-invoice check, then the idle-tab sweep.
class HousekeepingOfApp final : public calendar::Housekeeping {
public:
    explicit HousekeepingOfApp(App& app)
        : m_app(app)
    {
    }
    void check_overdue() override;
    void sweep_idle_tabs() override;

private:
    App& m_app;
};

// What billing needs of the session, the roles of shared workspaces and the timer journal (rate
// resolution for the user's own account, the stamp repairs).
class BillingOfApp : public money::billing::Services {
public:
    explicit BillingOfApp(App& app)
        : m_app(app)
    {
    }
    std::optional<std::string> current_account() override;
    std::optional<std::string> session_token() override;
    std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) override;
    std::optional<std::string> member_role_of(std::string_view workspace_id) override;
    bool member_roles_loaded() override;
    Result<void> check_money_write(sql::Connection&, std::string_view workspace_id) override;
    bool timer_available() override;
    Result<std::int64_t> mark_segments_invoiced(std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
        std::int64_t start, std::int64_t end, std::string const& invoice_id) override;
    Result<std::int64_t> unmark_segments_invoiced(std::string const& invoice_id) override;
    Result<std::int64_t> unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids) override;
    Result<std::int64_t> unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids) override;

private:
    App& m_app;
};

// What an update's install disarms before its exit: the workspace profiles' crash-repair sentinels.
class ProfileSentinelsOfApp final : public updater::ProfileSentinels {
public:
    void clear_all(App& app) override;
};

// The Help menu's update check: the same manual check the update controls run.
class UpdateCheckOfApp final : public menu::UpdateCheck {
public:
    explicit UpdateCheckOfApp(App& app)
        : m_app(app)
    {
    }
    Result<std::optional<std::string>> check_for_updates() override;

private:
    App& m_app;
};

// What the vault needs of the rest: after an unlock, vault maintenance, then the restoring and
// sealing of the roaming calendar links; the role map, the session and the product API of sync.
class VaultUpward final : public vault::AfterUnlock, public vault::Neighbours {
public:
    explicit VaultUpward(App& app)
        : m_app(app)
    {
    }
    void after_unlock(sql::Connection& connection, vault::Unlocked& keys) override;
    void identity_changed(sql::Connection& connection, std::string_view reason) override;
    std::optional<std::string> member_role_of(std::string_view workspace_id) override;
    std::optional<std::string> session_token() override;
    std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) override;
    std::optional<std::string> account_id() override;
    std::size_t reconcile_team_vaults() override;

private:
    App& m_app;
};

// Password sharing asks for the dirty vault rows to be pushed at once after an on-demand run.
class SharingUpward final : public pwshare::VaultPush {
public:
    explicit SharingUpward(App& app)
        : m_app(app)
    {
    }
    void push_dirty() override;

private:
    App& m_app;
};

} // namespace tovelin::startup
