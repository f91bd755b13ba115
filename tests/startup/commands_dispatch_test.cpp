/*
 * Checks the command table and the dispatcher that stands between the shell and the command
 * bodies. The table tests compare a hand-kept list of names and kinds with the table in both
 * directions. The dispatch tests put small bodies into an app's own registry, invoke them through
 * a shell and compare the answer text exactly where its wording is fixed. An invocation passes the
 * name lookup, the limits on its arguments and the body's own argument reads, and each of these
 * can end it with an error. The last tests cover the helper that lists the keys of a record as
 * they were sent.
 */
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_commands.h"
#include "headless/headless_shell.h"
#include "message_limits.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace tovelin::commands {
namespace {

using namespace std::chrono_literals;

// One area of the published list. The views point at string literals, so they stay valid for the
// whole run.
struct Group {
    std::string_view name;
    // Written by hand beside the names and compared with their number, so a name lost or added by
    // accident in an edit shows up in its own area.
    std::size_t count;
    // Commands the table must mark `Kind::Immediate`. A name that moves between this list and
    // `tasks` must change its kind in the table too, or the test fails.
    std::vector<std::string_view> immediate;
    // Commands the table must mark `Kind::Task`: their bodies run on the pool, and the answer is
    // delivered on the main thread.
    std::vector<std::string_view> tasks;
};

// The command list of each area as published to the front end, with the stated count per area.
std::vector<Group> const& groups()
{
    // Built on first use and then shared by reference. Inside an area the first inner list holds
    // the immediate commands and the second the tasks; an area without one of the kinds has an
    // empty list in that place. A new command needs its name here, its area's count raised by one,
    // and the total of 456 raised in the test below.
    static std::vector<Group> const all = {
    { "Application core", 17,
        {
            "account_pref_get", "account_pref_set", "core_version", "debug_dump", "debug_dump_previous",
            "debug_log_path", "debug_note", "get_app_settings", "get_invoice_settings", "open_external",
            "platform_facts", "raise_alert", "set_app_settings", "set_invoice_settings", "updater_status" },
        {
            "apply_update", "updater_check_now" } },
    { "Workspaces", 46,
        {
            "archive_workspace", "clear_archived_roster", "clear_site_data", "close_all_workspaces",
            "close_other_workspaces", "close_window", "close_workspace", "create_workspace",
            "find_start", "find_step", "find_stop", "focus_home_window",
            "focus_window", "focus_workspace_windows", "get_archived_roster", "get_default_category",
            "get_url_zoom", "get_workspace", "home_search", "inherit_window_geometry",
            "list_open_workspaces", "list_pending_workspaces", "list_workspace_windows", "list_workspaces",
            "nest_workspace", "open_find", "open_tab_devtools", "rename_workspace", "repair_workspace_now",
            "set_archived_roster", "set_chrome_height", "set_default_category", "set_rail_expanded",
            "set_toolbar_expanded", "set_torn_toolbar_expanded", "set_workspace_auto_share",
            "set_workspace_password_sharing", "stop_loading", "tile_workspace_windows",
            "unarchive_workspace", "update_workspace_props", "workspace_auto_share",
            "workspace_password_sharing", "zoom_active_tab" },
        {
            "delete_workspace_permanently", "open_workspace" } },
    { "Tabs", 31,
        {
            "active_tab_snapshot", "audio_state", "get_tabs", "list_torn_windows", "reorder_tabs",
            "reveal_active_tab", "reveal_torn_tab", "send_tab_to_workspace", "set_tab_focused",
            "set_tab_muted", "set_tab_pinned", "set_torn_chrome_height", "tab_group_fullscreen_toggle",
            "torn_go_back", "torn_go_forward", "torn_reload", "window_fullscreen_toggle",
            "workspace_go_back", "workspace_go_forward" },
        {
            "close_tab", "create_tab", "move_tab", "navigate_workspace", "open_in_new_tab",
            "open_private_tab_from", "open_url_here", "reopen_closed_tab", "switch_tab", "tear_out_tab",
            "torn_navigate", "workspace_reload" } },
    { "Webview integration", 9,
        {
            "clear_downloads", "delete_download", "list_downloads", "media_state", "media_turn_off",
            "open_download", "respond_permission", "reveal_download" },
        {
            "run_page_eyedropper" } },
    { "Account and session", 25,
        {
            "sync_session", "sync_sign_out" },
        {
            "account_change_email", "account_change_password", "account_delete", "account_email",
            "account_verify_email_code", "accounting_providers_enabled", "consents_get", "consents_set",
            "dismiss_pending_workspace", "kratos_recovery_finish", "kratos_recovery_start",
            "kratos_verification_start", "migration_self_run", "migration_self_status", "notice_dismiss",
            "notices_list", "profile_update_name", "purge_cloud_segments", "send_feedback", "set_my_avatar",
            "sync_sign_in", "sync_sign_up_finish", "sync_sign_up_start" } },
    { "Cloud sync", 4,
        {
            "sync_first_round_done" },
        {
            "sync_backfill", "sync_pull", "sync_push" } },
    { "Calendar", 15,
        {
            "booking_base", "calendar_due_counts", "complete_entry", "create_entry", "delete_entry",
            "list_due_entries", "respond_invite", "update_entry" },
        {
            "list_entries",
            "booking_widget_create", "booking_widget_delete", "booking_widget_update",
            "booking_widgets_identity_refresh", "booking_widgets_list", "list_invites" } },
    { "Projects and planner", 26,
        {
            "add_entry_log", "archive_project", "create_project", "create_status", "create_tag",
            "defer_entry", "delete_project", "delete_status", "delete_tag", "list_board", "list_entry_log",
            "list_projects", "list_tags", "move_card", "move_entry", "planner_candidates",
            "project_summaries", "reorder_statuses", "set_entry_tags", "shutdown_summary",
            "task_actual_minutes", "team_reassign_departing", "update_project", "update_status",
            "update_tag" },
        {
            "start_task" } },
    { "Time tracking", 28,
        {
            "add_time_entry", "category_names", "create_category", "delete_category", "delete_time_entries",
            "get_time_today", "list_categories", "merge_time_entries", "recategorise_time_entries",
            "set_category_order", "set_time_entries_project", "timer_add_note",
            "timer_debug_block_recording", "timer_debug_pretend_idle", "timer_debug_simulate_gap",
            "timer_enter_workspace", "timer_pause", "timer_resume", "timer_revert_from_admin",
            "timer_set_project", "timer_start", "timer_status", "timer_switch_category",
            "timer_switch_to_admin", "timer_today", "update_category", "update_time_entry" },
        {
            "open_category_manager" } },
    { "Time integrity and focus", 12,
        {
            "pomodoro_end", "pomodoro_get", "pomodoro_pause", "pomodoro_resume", "pomodoro_skip",
            "pomodoro_start", "timer_integrity_answer", "timer_integrity_pending",
            "timer_pause_nudge_answer", "timer_pause_recover", "timer_report_drift",
            "timer_unattended_answer" },
        {} },
    { "Billing and invoices", 26,
        {
            "apply_currency_to_workspaces", "delete_expense", "delete_invoice", "delete_rate",
            "ensure_rate_covers", "get_billing_settings", "get_invoice",
            "list_all_invoices", "list_expenses", "list_invoices", "list_rates",
            "list_workspace_rates_all", "resolve_rate", "save_expense", "save_invoice",
            "set_billing_settings", "set_invoice_paid", "set_rate", "set_retainer_burn_pct" },
        {
            "finalise_invoice", "list_time_entries",
            "render_pdf", "renumber_invoice", "save_invoice_csv", "save_timesheet_pdf", "save_timesheet_xlsx" } },
    { "Accounting connectors", 13,
        {
            "accounting_raised_count", "accounting_unlink_invoice" },
        {
            "accounting_contacts", "accounting_create_contact", "accounting_number_check", "accounting_options",
            "accounting_push_invoice", "billing_close_window", "billing_open_window", "broker_connections",
            "broker_disconnect", "broker_probe", "broker_start" } },
    { "Password vault", 25,
        {
            "delete_credential", "generate_password", "get_vault_settings",
            "personal_fill_count",
            "regenerate_recovery_key", "reveal_credential", "save_credential", "set_autolock",
            "set_lock_by_default", "update_credential", "vault_change_master", "vault_key_fingerprint", "vault_lock",
            "vault_recovery_key_shown", "vault_reset",
            "vault_setup", "vault_status", "vault_unlock", "vault_unlock_with_recovery" },
        {
            "import_credentials", "import_v1_passwords", "list_all_credentials", "list_credentials", "move_credentials",
            "vault_save_recovery_key" } },
    { "Vault sync and autofill", 19,
        {
            "autofill_fill_active", "autofill_fill_entry", "autofill_site_off", "capture_pending",
            "credentials_for_origin", "dismiss_capture", "fit_pw_save_panel", "ignore_origin", "match_credentials",
            "origin_has_credential", "pwgen_fill", "save_captured_credential", "set_autofill_site_off",
            "vault_adopt_cloud", "vault_sync_info", "vault_trust_owner_key" },
        {
            "close_pw_save_panel", "open_pw_save_panel", "vault_merge_bak" } },
    { "Password sharing", 10,
        {
            "pwshare_ack_consent", "pwshare_card_csv", "pwshare_cards", "pwshare_dismiss_card",
            "pwshare_pending_key", "pwshare_shared_preview", "set_credential_shared" },
        {
            "pwshare_confirm_member_key", "pwshare_reconcile_now", "pwshare_status" } },
    { "Teams", 23,
        {
            "member_role_cached", "member_role_set", "member_roles_list" },
        {
            "get_my_availability", "set_my_availability", "team_accept_invite", "team_add_member",
            "team_contacts", "team_decline_invite", "team_freebusy", "team_invite", "team_leave",
            "team_list_members", "team_memberships", "team_my_invites", "team_remove_member", "team_roster",
            "team_set_member_budget", "team_share_sub_cmd", "team_transfer", "team_update_access",
            "team_withdraw_invite", "team_workspace_invites" } },
    { "Contacts and communication", 41,
        {
            "chat_prefs", "chat_set_active", "chat_set_mute", "chat_set_notifications", "contact_archive",
            "contact_delete", "contact_save",
            "contacts_profile_get", "contacts_profile_set", "deal_delete", "deal_save", "mail_timeline", "mail_tray", "mail_tray_discard", "mail_tray_file",
            "mail_unread_tabs", "mail_unread_workspaces" },
        {
            "contacts_last_touch", "contacts_list", "contacts_list_all", "contacts_save_batch", "deals_list", "mail_last_emailed",
            "chat_add_members", "chat_contacts", "chat_conversations", "chat_create", "chat_edit_message",
            "chat_leave", "chat_messages", "chat_poll_now", "chat_read", "chat_receipts", "chat_rename",
            "chat_search", "chat_send", "contacts_export_csv", "crm_notify_action", "mail_address",
            "mail_address_rotate", "mail_senders_set" } },
    { "External calendars, connection and Google", 13,
        {
            "extcal_connect_start", "extcal_connections_all", "extcal_previous_owner",
            "extcal_select_calendar", "extcal_set_blocks_time", "extcal_set_export_local",
            "extcal_set_hide_mirrors", "extcal_set_writeback_pref", "extcal_status" },
        {
            "extcal_disconnect", "extcal_event_description", "extcal_list_calendars",
            "extcal_reconnect_mail" } },
    { "External calendars, Microsoft", 2,
        {},
        {
            "extcal_series_change", "extcal_series_delete" } },
    { "External calendars, write-back", 4,
        {
            "extcal_writeback_cancel", "extcal_writeback_queue", "extcal_writeback_withdraw" },
        {
            "extcal_sync_now" } },
    { "Library", 24,
        {
            "add_sticky", "create_bookmark_folder", "delete_bookmark",
            "delete_history_entry", "delete_sticky", "is_bookmarked", "list_bookmarks", "list_browser_profiles", "list_stickies",
            "move_node", "move_sticky", "omnibox_suggest", "rename_bookmark", "rename_folder",
            "reorder_stickies", "toggle_bookmark", "update_sticky" },
        {
            "clear_history", "delete_folder", "import_browser_bookmarks", "list_bookmark_tree", "list_history",
            "open_downloads", "open_history" } },
    { "Cloud files", 43,
        {
            "cfm_cancel_upload", "cfm_default_download_dir", "cfm_holder" },
        {
            "cfm_copy_file", "cfm_create_folder", "cfm_delete_file", "cfm_delete_folder", "cfm_download",
            "cfm_download_dialog", "cfm_download_dir", "cfm_download_into", "cfm_ensure_root",
            "cfm_folder_download", "cfm_folder_size", "cfm_image_url", "cfm_list", "cfm_lock",
            "cfm_move_file", "cfm_move_folder", "cfm_open", "cfm_open_in_tab", "cfm_pick_dir",
            "cfm_pick_files", "cfm_pick_folder", "cfm_purge_file", "cfm_purge_folder", "cfm_recent",
            "cfm_rename_file", "cfm_rename_folder", "cfm_replace_dialog", "cfm_restore_file",
            "cfm_restore_folder", "cfm_star", "cfm_starred", "cfm_trash", "cfm_unlock", "cfm_upload",
            "cfm_upload_bytes", "cfm_upload_dialog", "cfm_upload_new_version", "cfm_usage", "cfm_view_bytes",
            "cfm_walk_paths" } },
    };
    return all;
}

// The loop over the areas shows that the listed names are in the table; the loop at the end shows
// that the table holds no others. Together with the two equal totals this also means that no name
// stands in the table twice.
TEST(CommandsTable, HoldsEveryCommandOfEveryAreaWithItsKind)
{
    std::set<std::string_view> listed;
    for (auto const& group : groups()) {
        SCOPED_TRACE(group.name);
        EXPECT_EQ(group.immediate.size() + group.tasks.size(), group.count);
        // Runs the same checks over both lists, paired with the kind expected of them. The pair
        // holds a pointer because the loop variable is a copy, and copying the vector itself is
        // not needed.
        for (auto [names, kind] : { std::pair { &group.immediate, Kind::Immediate }, std::pair { &group.tasks, Kind::Task } }) {
            for (auto name : *names) {
                auto index = find(name);
                // Must stop the test on a missing name, because the next line uses the index.
                ASSERT_TRUE(index.has_value()) << name;
                EXPECT_EQ(table()[*index].kind, kind) << name;
                // `insert` reports false for a name already seen, so a command placed in two
                // areas, or in both lists of one area, is caught with its name.
                EXPECT_TRUE(listed.insert(name).second) << "listed twice: " << name;
            }
        }
    }
    // The area counts add up to this number, from 17 for the application core to 43 for cloud
    // files. The set holds a repeated name once, so a duplicate would also make it fall short
    // here.
    EXPECT_EQ(listed.size(), 456u);
    EXPECT_EQ(table().size(), 456u);
    for (auto const& entry : table())
        EXPECT_TRUE(listed.contains(entry.name)) << "not in any area: " << entry.name;
}

TEST(CommandsTable, LookupMatchesWholeNamesExactly)
{
    struct Case {
        std::string name;
        bool found;
    };
    // Near misses of `get_tabs` come first: another case, a space at either end, one letter too
    // few. The 33 letters are one more than the longest listed name,
    // `booking_widgets_identity_refresh` with 32, so a lookup that works by length meets a length
    // it has no entry for. The empty name tests the other end.
    Case const cases[] = {
        { "get_tabs", true },
        { "Get_tabs", false },
        { "get_tabs ", false },
        { "get_tab", false },
        { " get_tabs", false },
        { "", false },
        { "abcdefg", false },
        { std::string(33, 'a'), false },
        { "cfm_upload_new_version", true },
        { "apply_workspace_template", false },
        { "plugin:event|listen", false },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto index = find(test_case.name);
        EXPECT_EQ(index.has_value(), test_case.found);
        if (index) {
            // Finding something is not enough: the index must lead to the row of that very name,
            // which a lookup that matched on part of the name or was off by one would not.
            EXPECT_EQ(table()[*index].name, test_case.name);
        }
    }
}

// Gives each test a fresh app on a fresh directory, with the shell's invocations routed to that
// app. Bodies a test registers belong to this app and go away with it.
class CommandsDispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell.set_command_handler([this](shell::Invocation&& invocation) { return dispatch(app, std::move(invocation)); });
    }

    struct Answer {
        bool ok { false };
        std::string text;
    };

    // Sends one command from the window `main` and keeps the shell's loop running until the answer
    // is there, which a task needs because its answer comes back through the main thread. With no
    // answer in ten seconds the result is a failure with empty text, so comparisons with an
    // expected message fail too.
    Answer call(std::string const& command, std::string const& args = "{}")
    {
        std::optional<Answer> answer;
        shell.invoke("main", command, args, [&](bool ok, std::string text) { answer = Answer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([&] { return answer.has_value(); }, 10s)) << command;
        return answer.value_or(Answer {});
    }

    // The order of these members matters. The app is built from the shell and the directory's
    // path, and the start-up objects from the app; destruction runs the other way round, so the
    // app is gone before the shell and the directory it uses.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app { shell, dir.path() };
    ::tovelin::testing::WithStartupObjects objects { app };
};

TEST_F(CommandsDispatch, AnswersTheWrapperTexts)
{
    // Registers a body for a name the table already holds. `TV_TRY` leaves the body with the error
    // as soon as a read fails. An optional argument that is absent or null counts as not given,
    // and this body shows that by answering `null` for it.
    app.commands().add("chat_set_mute", [](Call& call) -> Result<nlohmann::json> {
        auto conversation = TV_TRY(call.required<std::string>("conversationId"));
        auto muted = TV_TRY(call.optional<bool>("muted"));
        return nlohmann::json { { "id", conversation }, { "muted", muted ? nlohmann::json(*muted) : nlohmann::json(nullptr) } };
    });
    // Two required arguments, read in order. With `{}` both are missing, but the answer names only
    // `workspaceId`, because the body ends at the first failed read.
    app.commands().add("team_invite", [](Call& call) -> Result<nlohmann::json> {
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto email = TV_TRY(call.required<std::string>("email"));
        return nlohmann::json(workspace + "/" + email);
    });
    // This fixture manages no `DbState`, so asking for it must give an error that names the field
    // and the command, not a crash.
    app.commands().add("chat_read", [](Call& call) -> Result<nlohmann::json> {
        TV_TRY(call.state<DbState>("state"));
        return nlohmann::json(nullptr);
    });
    // An error the body returns itself reaches the caller as written, without the `invalid args`
    // prefix that argument errors carry.
    app.commands().add("chat_rename", [](Call&) -> Result<nlohmann::json> { return fail("Name is required"); });

    struct Case {
        std::string command;
        std::string args;
        bool ok;
        // A successful answer is JSON, so a string result has its quotes: `w` and `e` come back as
        // `"w/e"`. An error is plain text without quotes.
        std::string text;
    };
    std::string const long_name(33, 'a');
    // Three refusals must stay apart: a name outside the table is `not found`, a name in the table
    // without a body is `not implemented` (one immediate command and one task are tried), and a
    // body that lacks an argument names it. The unknown name is repeated unchanged, which is why
    // the empty one leaves two spaces. A missing key and a null one also differ: the first is a
    // missing key, the second a wrong type. Arguments that a body does not read, such as `other`,
    // are ignored.
    Case const cases[] = {
        { "", "{}", false, "Command  not found" },
        { "abcdefg", "{}", false, "Command abcdefg not found" },
        { long_name, "{}", false, "Command " + long_name + " not found" },
        { "Get_tabs", "{}", false, "Command Get_tabs not found" },
        { "get_tabs ", "{}", false, "Command get_tabs  not found" },
        { "apply_workspace_template", "{}", false, "Command apply_workspace_template not found" },
        { "chat_prefs", "{}", false, "not implemented: chat_prefs" },
        { "cfm_list", "{}", false, "not implemented: cfm_list" },
        { "core_version", R"({"x":1})", true, "\"2.1.12 \u00b7 linux-release-1113-1102\"" },
        { "chat_set_mute", "{}", false,
          "invalid args `conversationId` for command `chat_set_mute`: command chat_set_mute missing required key conversationId" },
        { "chat_set_mute", R"({"conversation_id":"c"})", false,
          "invalid args `conversationId` for command `chat_set_mute`: command chat_set_mute missing required key conversationId" },
        { "chat_set_mute", R"({"conversationId":null})", false,
          "invalid args `conversationId` for command `chat_set_mute`: invalid type: null, expected a string" },
        { "chat_set_mute", R"({"conversationId":5})", false,
          "invalid args `conversationId` for command `chat_set_mute`: invalid type: integer `5`, expected a string" },
        { "chat_set_mute", R"({"conversationId":"c","muted":null,"other":[1]})", true, R"({"id":"c","muted":null})" },
        { "chat_set_mute", R"({"conversationId":"c","muted":"yes"})", false,
          "invalid args `muted` for command `chat_set_mute`: invalid type: string \"yes\", expected a boolean" },
        { "team_invite", "{}", false,
          "invalid args `workspaceId` for command `team_invite`: command team_invite missing required key workspaceId" },
        { "team_invite", R"({"workspaceId":"w","email":"e"})", true, "\"w/e\"" },
        { "chat_read", "{}", false,
          "state not managed for field `state` on command `chat_read`. You must call `.manage()` before using this command" },
        { "chat_rename", "{}", false, "Name is required" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.command + " " + test_case.args);
        auto answer = call(test_case.command, test_case.args);
        EXPECT_EQ(answer.ok, test_case.ok);
        EXPECT_EQ(answer.text, test_case.text);
    }
}

TEST_F(CommandsDispatch, DebugNoteArgumentsAreCheckedBeforeTheBodyRuns)
{
    // Puts in the real body, unlike the stand-alone ones of the other tests, so this checks the
    // argument names and types that `debug_note` itself asks for.
    debug::register_commands(app.commands());
    EXPECT_EQ(call("debug_note").text, "invalid args `line` for command `debug_note`: command debug_note missing required key line");
    auto wrong = call("debug_note", R"({"line":5})");
    EXPECT_FALSE(wrong.ok);
    // Only the beginning is compared, which settles the argument and the command; the wording of
    // the type error after it is left open.
    EXPECT_TRUE(wrong.text.starts_with("invalid args `line` for command `debug_note`: ")) << wrong.text;
}

TEST_F(CommandsDispatch, TaskCommandsRunOnThePoolAndAnswerOnTheMainThread)
{
    // Starts as true, so a body that did not run would fail the check below. It is atomic because
    // the pool's thread writes it and the main thread reads it.
    std::atomic<bool> body_on_main { true };
    app.commands().add("cfm_usage", [&](Call& call) -> Result<nlohmann::json> {
        body_on_main = call.app().shell().is_main_thread();
        return nlohmann::json(7);
    });
    std::optional<Answer> answer;
    // Starts as false for the same reason: the callback has to run on the main thread to turn it
    // to true.
    bool answered_on_main = false;
    // Invokes the shell directly because `call` would run the loop at once, and the test has to
    // look at the moment between the dispatch and the answer.
    shell.invoke("main", "cfm_usage", "{}", [&](bool ok, std::string text) {
        answered_on_main = shell.is_main_thread();
        answer = Answer { ok, std::move(text) };
    });
    EXPECT_FALSE(answer.has_value()); // a task never answers inside the dispatch
    ASSERT_TRUE(shell.run_until([&] { return answer.has_value(); }, 10s));
    EXPECT_FALSE(body_on_main.load());
    EXPECT_TRUE(answered_on_main);
    EXPECT_EQ(answer->text, "7");
}

TEST_F(CommandsDispatch, AFailingBodyIsAnsweredAndLeavesOtherCallsAlone)
{
    // `chat_search` is a task, so the exception is thrown on a pool thread. It has to be caught
    // there and turned into a failed answer, since an exception that escapes a thread ends the
    // whole process.
    app.commands().add("chat_search", [](Call&) -> Result<nlohmann::json> { throw std::runtime_error("boom"); });
    auto answer = call("chat_search");
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("boom"), std::string::npos);
    // A later command must still be answered after the failed one.
    EXPECT_TRUE(call("core_version").ok);
}

TEST_F(CommandsDispatch, TextAnswersArePassedOnUntouchedAndTheLastRegistrationCounts)
{
    // Spacing and key order the tree writer would change: the text must reach the caller as written.
    std::string const written = "{\"b\": 1, \"a\": [true,\"\\u00e9\"]}";
    // A text body can leave in three ways, and the test takes each of them: the finished text, its
    // own refusal, and a wrong argument type. Without `refuse` the read gives no value, `value_or`
    // makes it false, and the text is returned.
    app.commands().add_text("chat_set_active", [&](Call& call) -> Result<JsonText> {
        if (TV_TRY(call.optional<bool>("refuse")).value_or(false))
            return fail("refused");
        return JsonText { written };
    });
    // `chat_receipts` is a task where `chat_set_active` is immediate, so between them text bodies
    // are tried on both paths.
    app.commands().add_text("chat_receipts", [](Call&) -> Result<JsonText> { throw std::runtime_error("text boom"); });

    auto answered = call("chat_set_active");
    EXPECT_TRUE(answered.ok);
    EXPECT_EQ(answered.text, written);
    auto refused = call("chat_set_active", R"({"refuse":true})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "refused");
    auto wrong = call("chat_set_active", R"({"refuse":"yes"})");
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.text, "invalid args `refuse` for command `chat_set_active`: invalid type: string \"yes\", expected a boolean");
    // A task's text comes back from the pool the same way; a throwing body is a failed answer.
    auto thrown = call("chat_receipts");
    EXPECT_FALSE(thrown.ok);
    EXPECT_NE(thrown.text.find("text boom"), std::string::npos);

    // Either kind replaces the other.
    app.commands().add("chat_set_active", [](Call&) -> Result<nlohmann::json> { return nlohmann::json { { "b", 1 }, { "a", 2 } }; });
    EXPECT_EQ(call("chat_set_active").text, R"({"a":2,"b":1})");
    // The space after the comma shows that the text body is answering again; the tree writer would
    // have sent `[1,2]`.
    app.commands().add_text("chat_set_active", [](Call&) -> Result<JsonText> { return JsonText { "[1, 2]" }; });
    EXPECT_EQ(call("chat_set_active").text, "[1, 2]");
    // An empty body takes the registration away. The tree body registered earlier must not come
    // back, so the command is again answered as one without a body.
    app.commands().add_text("chat_set_active", nullptr);
    EXPECT_EQ(call("chat_set_active").text, "not implemented: chat_set_active");
    EXPECT_FALSE(app.commands().is_implemented("chat_set_active"));
}

TEST_F(CommandsDispatch, ABodyOneAppPutsInNeverAnswersForAnother)
{
    // Each App has its own command table: a body a test swaps in must not outlive that App, or the
    // next App of the process would answer with it.
    app.commands().add("chat_rename", [](Call&) -> Result<nlohmann::json> { return nlohmann::json("swapped"); });
    EXPECT_EQ(call("chat_rename").text, "\"swapped\"");

    // A second shell and app live beside the fixture's own, on the same directory, while the
    // swapped body is still registered in the first app.
    headless::HeadlessShell other_shell;
    App other { other_shell, dir.path() };
    EXPECT_FALSE(other.commands().is_implemented("chat_rename"));
    // Shows that the new app does have its own bodies from construction, so the missing
    // `chat_rename` is not just the sign of an empty registry.
    EXPECT_TRUE(other.commands().is_implemented("core_version"));
    // The second shell needs its own handler, bound to the second app; the fixture's handler
    // dispatches to the first one, which would answer `swapped`.
    other_shell.set_command_handler([&](shell::Invocation&& invocation) { return commands::dispatch(other, std::move(invocation)); });
    std::optional<std::string> answer;
    other_shell.invoke("main", "chat_rename", "{}", [&](bool, std::string text) { answer = std::move(text); });
    ASSERT_TRUE(other_shell.run_until([&] { return answer.has_value(); }, 10s));
    EXPECT_EQ(*answer, "not implemented: chat_rename");
}

TEST_F(CommandsDispatch, DeepOrHugeArgumentsAreRefusedBeforeTheyAreRead)
{
    // 90,000 open brackets, each closed again, so this is valid JSON and can be refused only for
    // its depth. Code that calls itself once per level could run out of stack on it.
    auto const deep = std::string(90'000, '[') + std::string(90'000, ']');
    struct Case {
        char const* name;
        std::string command;
        std::string args;
        std::string error;
    };
    // `core_version` ignores its arguments, as the wrapper test shows, so these refusals must come
    // from the dispatcher and not from a body. The huge case is a value of exactly the permitted
    // size wrapped in `{"x":"` and `"}`, which are 6 and 2 bytes; hence the 8 bytes over the limit
    // in the expected text.
    Case const cases[] = {
        { "deep", "core_version", R"({"x":)" + deep + "}",
          fmt::format("invalid args for command `core_version`: nested deeper than {} levels", shell::MAX_JSON_DEPTH) },
        { "huge", "core_version", R"({"x":")" + std::string(shell::MAX_MESSAGE_BYTES, 'a') + "\"}",
          fmt::format("invalid args for command `core_version`: {} bytes, at most {}", shell::MAX_MESSAGE_BYTES + 8, shell::MAX_MESSAGE_BYTES) },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        auto answer = call(test_case.command, test_case.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, test_case.error);
    }
    // The object around the arrays is a level of its own, so one bracket fewer than the limit
    // gives exactly the limit, which is still accepted.
    auto const at_limit = std::string(shell::MAX_JSON_DEPTH - 1, '[') + std::string(shell::MAX_JSON_DEPTH - 1, ']');
    EXPECT_TRUE(call("core_version", R"({"x":)" + at_limit + "}").ok);
}

TEST(CommandsObjectKeys, ListsTheRecordKeysInTheOrderSentWithTheFirstDuplicate)
{
    // The keys of `settings` arrive as b, c, b, d, c. The order keeps the first appearance of
    // each, so b, c, d, and `duplicate` is b because its repeat comes before that of c. The `b`
    // inside `c` and the `e` inside `d` lie deeper and do not count.
    auto keys = object_keys(R"({"a":1,"settings":{"b":1,"c":{"b":2},"b":3,"d":[{"e":1}],"c":0}})", "settings");
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->order, (std::vector<std::string> { "b", "c", "d" }));
    EXPECT_EQ(keys->duplicate, "b");

    // There is no result when the named value is not an object. If the name itself is sent twice,
    // the last value decides, so an object followed by 5 gives nothing either. Text that does not
    // parse is treated in the same way.
    EXPECT_FALSE(object_keys(R"({"settings":[1,2]})", "settings").has_value());
    EXPECT_FALSE(object_keys(R"({"settings":{"a":1},"settings":5})", "settings").has_value());
    EXPECT_FALSE(object_keys("{broken", "settings").has_value());
    // The last `settings` replaces the first completely, including the repeated `a` found in it,
    // so no duplicate is reported.
    auto last = object_keys(R"({"settings":{"a":1,"a":2},"settings":{"b":1}})", "settings");
    ASSERT_TRUE(last.has_value());
    EXPECT_FALSE(last->duplicate.has_value());

    // Valid but far too deep: the helper has to give up without a result, as the dispatcher does
    // with such arguments.
    auto deep = R"({"settings":{"a":)" + std::string(90'000, '[') + std::string(90'000, ']') + "}}";
    EXPECT_FALSE(object_keys(deep, "settings").has_value());
}

TEST(CommandsObjectKeys, ManyKeysAreCheckedWithTheFirstDuplicateFound)
{
    // A record of 120,000 keys (the size a page can send in one call) with "k7" sent again last.
    std::string text = R"({"input":{)";
    // The comma goes before every key except the first, which keeps the text valid JSON.
    for (int i = 0; i < 120'000; ++i)
        text += fmt::format("{}\"k{}\":{}", i ? "," : "", i, i);
    text += R"(,"k7":0}})";
    // Comparing each key with all those before it would take about 7.2 billion comparisons for
    // this record, so the helper needs a quicker way to recognise a repeated key, or this test
    // becomes very slow.
    auto keys = object_keys(text, "input");
    ASSERT_TRUE(keys.has_value());
    // The repeated `k7` is not listed again: the order still has 120,000 keys and ends with
    // `k119999`, although `k7` was the last key sent.
    EXPECT_EQ(keys->order.size(), 120'000u);
    EXPECT_EQ(keys->order.back(), "k119999");
    EXPECT_EQ(keys->duplicate, "k7");
}

} // namespace
} // namespace tovelin::commands
