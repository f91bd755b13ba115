/*
 * Turns a shell and a data folder into a running application. make_setup_step creates the App in
 * the caller's slot, registers commands and schema steps, calls run_setup and then installs the
 * command dispatcher. run_setup hands one state after another to the App, and many constructors
 * take references to states made earlier, so the order of its lines is a dependency order. A
 * failed Result ends the setup and reaches the shell as an error, while a step whose failure is
 * only logged lets start-up go on. The home window's maximised state travels between runs as a
 * note file, because the window is described before any App exists.
 */
#include "startup/startup.h"

#include "extcal/extcal.h"
#include "extcal/extcal_cleanups.h"
#include "extcal/extcal_signin.h"
#include "calendar/calendar.h"
#include "calendar/calendar_due.h"
#include "contacts/contacts.h"
#include "core/alerts.h"
#include "core/app.h"
#include "core/backups.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/menu.h"
#include "core/menu_alert.h"
#include "core/settings_store.h"
#include "core/watchdog.h"
#include "money/billing_repairs.h"
#include "money/money.h"
#include "platform/device_key.h"
#include "platform/install_location.h"
#include "platform/platform.h"
#include "startup/pending_steps.h"
#include "startup/quit_grace.h"
#include "startup/upward.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_loop.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"
#include "files/files.h"
#include "library/bookmarks.h"
#include "startup/file_tabs.h"
#include "sync/sync_sign_in.h"
#include "tabs/tabs.h"
#include "tabs/tabs_sleep.h"
#include "time/pomodoro.h"
#include "time/segment_sync.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"
#include "time/timer_hooks.h"
#include "time/timer_manager.h"
#include "time/timer_page_notes.h"
#include "teams/teams.h"
#include "updater/updater.h"
#include "vault/db_key.h"
#include "vault/vault.h"
#include "vault/vault_autofill_capture.h"
#include "web/page_scripts.h"
#include "web/web.h"
#include "web/web_bridge.h"
#include "web/web_engine.h"
#include "web/web_permissions.h"
#include "windows/sessioncookies_snapshots.h"
#include "windows/windows_module.h"
#include "windows/windows_page_events.h"
#include "windows/workspaces_open.h"
#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_prefs.h"
#include "workspaces/workspaces.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>

namespace tovelin::startup {

namespace {

constexpr std::string_view LOCKED_TITLE = "Tovelin can't unlock its data";
// run_setup shows this when the database key resolves to Locked, just before it asks the shell to
// exit with status 3.
constexpr std::string_view LOCKED_TEXT =
    "Linux didn't give Tovelin the key it keeps in your secret store, so your local data can't be opened right now. "
    "Nothing has been deleted, and your synced work is safe in your account.\n\n"
    "Quit and open Tovelin again. If this keeps happening, open Passwords and Keys, unlock the login keyring, and try "
    "once more. If it still won't open, please contact support.";

// Records the stage in the trace log, the watchdog and Progress. run_setup has to manage Progress
// and Watchdog before the first call.
void enter_stage(App& app, std::string_view name)
{
    debug::trace(fmt::format("stage {}", name));
    watchdog::stage(app, name);
    app.state<Progress>().enter(name);
}

// Hands the object to the App, which owns it from now on; the one the App holds is returned (a
// second registration of a type keeps the first).
template<typename T>
T& manage(App& app, std::string name, std::unique_ptr<T> state)
{
    app.states().manage(std::move(state), std::move(name));
    // Looked up by type instead of kept from the pointer: that one is empty after the move, and
    // for a type registered twice it would have named the object that is not in use.
    return app.state<T>();
}

// Makes the folder with any missing parents. An empty path fails, which is also how a setup step
// built without a data folder ends, since make_setup_step turns "none" into an empty path.
Result<void> prepare_data_dir(std::filesystem::path const& dir)
{
    if (dir.empty())
        return fail("could not resolve the application data folder");
    std::error_code error;
    // True only when this call made the folder. One that already exists gives false without an
    // error and keeps the permissions it has.
    bool created = std::filesystem::create_directories(dir, error);
    if (error)
        return fail(fmt::format("could not create the application data folder {}: {}", dir.string(), error.message()));
    // The folder holds the databases, the sealed key and the log: only the owner reads it.
    if (created)
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    return {};
}

// Writes one line for each missing page-script anchor, none when all are there, and then the
// platform and install facts.
void log_platform()
{
    for (auto const& anchor : web::page_scripts::missing_anchors())
        debug::logf("PAGE-SCRIPTS anchor missing in CTX_SCRIPT: {} (for_webkit substitution skipped)", anchor);
    debug::logf("platform: {}", platform::facts_line(platform::facts()));
    debug::logf("install: {}", platform::install_location::describe());
}

// The account database of the remembered account, or the in-memory stand-in when nobody is.
Result<sql::Connection> open_account(App& app, std::optional<std::string> const& key, std::optional<sync::SessionData>& session)
{
    // `session` is an output: it is filled only when a remembered account's database opens, and
    // stays empty for the in-memory database.
    enter_stage(app, "open account DB");
    auto account = read_last_account(app.data_dir());
    if (!account.empty()) {
        // A remembered account whose database cannot be opened fails the setup here; there is no
        // fall back to the in-memory database, which would look like an empty account.
        auto connection = TV_TRY(open_account_db(app.schema(), app.data_dir(), account, key));
        enter_stage(app, "restore session");
        // The session is read out of the account's own database, so this can only follow the open.
        session = sync::restore_session(connection);
        return connection;
    }
    // Nobody is signed in: no key, no tuning, no repairs.
    auto connection = TV_TRY(sql::Connection::open_memory());
    // An in-memory database starts empty, so the tables are created here from the same schema that
    // open_account_db receives for a stored one.
    TV_TRY_VOID(init_all_tables(app.schema(), connection));
    return connection;
}

// Starts the recurring jobs, the one-time repair of interrupted deletes and the update check. Each
// is handed the App, so run_setup calls this after the states it manages are in place.
void start_background_work(App& app, Attended attended)
{
    time::timer::spawn_heartbeat(app);
    time::timer::spawn_auditor(app);
    watchdog::start(app);
    calendar::spawn_due_scanner(app);
    sync::spawn_sync_loop(app);
    // A permanent delete cut short by a failure or a quit left rows naming no workspace.
    (void)app.pool().spawn([&app] {
        // The job runs later on a pool thread, so it asks whether the database state is there and
        // ends quietly when it is not.
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        // The two repairs are independent: a failure of this one is logged and the bookmark repair
        // still runs.
        if (auto finished = workspaces::finish_interrupted_deletes(app, *state); !finished)
            debug::logf("workspaces: an interrupted delete is still not finished - {}", finished.error());
        // And a bookmark folder's delete left the rows of the folders it had taken out of the tree.
        if (auto finished = library::bookmarks::finish_interrupted_folder_deletes(app, *state); !finished)
            debug::logf("bookmarks: an interrupted folder delete is still not finished - {}", finished.error());
    });
    if (attended == Attended::Yes)
        platform::install_location::offer_move(app);
    else
        debug::log("install: no move offer - nobody answers questions in this run");
    // Only the move offer depends on `attended`; this call and the update check happen in every
    // run.
    platform::install_location::arm(app);
    updater::start_update_check(app);
}

} // namespace

namespace {
// The file's presence is the whole message: remember_home_maximized creates or removes it,
// main_window_spec tests for it, and its content is not read.
constexpr char const* HOME_MAXIMIZED_NOTE = "home-window-maximized";
}

// Called on a close request and on every resize of the home window, so a call that finds the note
// already right changes nothing on disk.
void remember_home_maximized(std::filesystem::path const& data_dir, bool maximized)
{
    // Joined to an empty folder, the note's name would be a relative path and the file would land
    // in the current working directory.
    if (data_dir.empty())
        return;
    std::error_code error;
    auto note = data_dir / HOME_MAXIMIZED_NOTE;
    if (maximized) {
        // The existence test spares a write for each resize event while the window stays
        // maximised. The stream is a temporary, so the file is flushed and closed at the end of
        // the statement.
        if (!std::filesystem::exists(note, error))
            std::ofstream(note, std::ios::binary | std::ios::trunc) << "1\n";
    } else {
        std::filesystem::remove(note, error); // a note that cannot go only maximises the next start
    }
}

shell::WindowSpec main_window_spec(std::filesystem::path const& data_dir)
{
    shell::WindowSpec spec;
    spec.label = "main";
    spec.title = "Tovelin";
    spec.width = 1280;
    spec.height = 800;
    spec.min_width = 940;
    spec.min_height = 600;
    spec.app_page = "index.html";
    // Built before any App or database exists: the window starts light.
    spec.dark_background = false;
    std::error_code error;
    // An error during the test counts as "no note", so the window then opens at its normal size.
    // The check for an empty folder keeps a file of that name in the working directory from being
    // taken for the note.
    spec.maximized = !data_dir.empty() && std::filesystem::is_regular_file(data_dir / HOME_MAXIMIZED_NOTE, error);
    return spec;
}

// Tries the sources from the most to the least specific and stops at the first that names a
// folder. Nothing is created or checked on disk here; prepare_data_dir does that later.
std::optional<std::filesystem::path> resolve_data_dir(std::optional<std::filesystem::path> const& explicit_dir)
{
    if (explicit_dir && !explicit_dir->empty())
        return explicit_dir;
    auto from_env = [](char const* name) -> std::optional<std::filesystem::path> {
        char const* value = std::getenv(name);
        // A variable that is set but empty counts as unset, so the next source gets its turn.
        if (!value || !*value)
            return std::nullopt;
        return std::filesystem::path(value);
    };
    // This variable names the data folder itself, while the two below name a base.
    // TOVELIN_DATA_DIR=/srv/t gives /srv/t, but XDG_DATA_HOME=/srv/t gives /srv/t/com.tovelin.app.
    if (auto dir = from_env("TOVELIN_DATA_DIR"))
        return dir;
    if (auto base = from_env("XDG_DATA_HOME"))
        return *base / "com.tovelin.app";
    if (auto home = from_env("HOME"))
        return *home / ".local" / "share" / "com.tovelin.app";
    return std::nullopt;
}

// The handler is process-wide. run_setup installs it after debug::init, so that its line has a log
// file to go to.
void install_panic_hook()
{
    std::set_terminate([] {
        // Stays as it is when terminate was reached without an exception, for example by
        // destroying a std::thread that is still joinable.
        std::string description = "terminate called without an active exception";
        if (auto current = std::current_exception()) {
            try {
                // An exception_ptr does not reveal what it holds; rethrowing it inside this try is
                // how the handler gets at the type and the text.
                std::rethrow_exception(current);
            } catch (std::exception const& error) {
                description = fmt::format("uncaught exception: {}", error.what());
            } catch (...) {
                description = "uncaught exception of unknown type";
            }
        }
        debug::logf("PANIC: {}", description);
        // A terminate handler must not return, so the process ends here once the line is logged.
        std::abort();
    });
}

void on_theme_changed(App& app, std::string const& payload)
{
    // With exceptions switched off, broken JSON parses to a discarded value, which is not a
    // boolean. The payload true gives dark; false, 1, "true" in quotes and unparsable text all
    // give light.
    auto value = nlohmann::json::parse(payload, nullptr, false);
    bool dark = value.is_boolean() && value.get<bool>();
    settings::set_theme_dark(app, dark);
    debug::logf("theme-changed -> native dark={}", dark ? "true" : "false");
}

// Returns Ready after the last stage and Exiting when the key is locked. An error comes from the
// data folder, the account database or the timer journal; other failures handled here are logged
// and passed over.
Result<SetupOutcome> run_setup(App& app, Attended attended)
{
    // What every later stage may use: the record of the stages, the watchdog that follows them,
    // the alerts, the theme flag, the platform's records (a test may have made them with its own
    // device-key store) and the updater.
    manage(app, "Progress", std::make_unique<Progress>());
    manage(app, "Watchdog", std::make_unique<watchdog::Watchdog>());
    manage(app, "Alerts", std::make_unique<alerts::Alerts>());
    manage(app, "Theme", std::make_unique<settings::Theme>());
    manage(app, "Platform", std::make_unique<platform::Platform>());
    // Updates keeps to the interface of this object and receives it in its constructor, so the
    // sentinels are managed first.
    auto& sentinels = manage(app, "ProfileSentinels", std::make_unique<ProfileSentinelsOfApp>());
    manage(app, "Updates", std::make_unique<updater::Updates>(sentinels));

    auto const& data_dir = app.data_dir();
    // Must come before debug::init, because the log file lives in this folder.
    TV_TRY_VOID(prepare_data_dir(data_dir));
    debug::init(data_dir / "tovelin-debug.log");
    debug::log("app start");
    debug::trace("set-up begins");
    install_panic_hook();
    log_platform();
    web::inspector_starts_detached();
    app.shell().listen("theme-changed", [&app](std::string const& payload, std::string const&) { on_theme_changed(app, payload); });
    watchdog::watch_startup(app);

    enter_stage(app, "backup snapshot");
    // Comes ahead of the key, the plain-text migration and the first open, the steps below that
    // deal with the database files.
    backups::run(data_dir);

    enter_stage(app, "db key (DPAPI)");
    // The system's device-key store for this data folder, unless a test gave the App its own.
    auto outcome = vault::db_key::resolve(*platform::use_system_device_key_store(app), data_dir);
    if (auto const* locked = std::get_if<vault::db_key::Locked>(&outcome)) {
        enter_stage(app, "db key locked: message shown");
        debug::logf("db: startup stopped - the local data cannot be unlocked on this device ({})", locked->reason);
        menu::info_alert(app, LOCKED_TITLE, LOCKED_TEXT);
        app.shell().exit(3);
        // An outcome and not a failure, so the shell gets no error on top of the message already
        // shown. DbKeyState, DbState and everything managed further down do not exist in such a
        // run.
        return SetupOutcome::Exiting;
    }
    // Stays empty when the outcome is neither Locked nor Key. The migration is then skipped, and
    // the account database and the journal are opened without a key.
    std::optional<std::string> key;
    if (auto const* found = std::get_if<vault::db_key::Key>(&outcome))
        key = found->hex;
    // The state gets a copy, as `key` is still needed for the migration, the account database and
    // the timer journal.
    manage(app, "DbKeyState", std::make_unique<vault::DbKeyState>(vault::DbKeyState { key }));

    if (key) {
        enter_stage(app, "plaintext-migration check");
        // Both files have to be dealt with before they are opened with the key below. A failed
        // migration is only logged, and the other file is still tried.
        for (auto const* name : { "tovelin.db", "timer-journal.db" }) {
            auto migrated = vault::db_key::migrate_if_plaintext(data_dir / name, *key);
            if (!migrated)
                debug::logf("db: {} migration \u2014 {}", name, migrated.error());
        }
    }

    std::optional<sync::SessionData> session;
    auto connection = TV_TRY(open_account(app, key, session));
    // Reads the theme while the connection is still a local; a few lines down it moves into
    // DbState.
    settings::set_theme_dark(app, settings::get_bool_key(connection, "dark_mode", false));
    // Copied out now because `session` moves into SyncSession below, while the timer that needs
    // the account is made much later.
    std::optional<std::string> signed_in_account;
    if (session)
        signed_in_account = session->account_id;
    manage(app, "DbState", std::make_unique<DbState>(std::move(connection)));
    manage(app, "SyncSession", std::make_unique<sync::SyncSession>(std::move(session)));
    manage(app, "UploadCancels", std::make_unique<pending::UploadCancels>());
    manage(app, "PermState", std::make_unique<web::permissions::PermState>());

    // The kick is made before the sync object and the timer, which both hold it.
    auto& kick = manage(app, "SyncKick", std::make_unique<sync::SyncKick>());
    // One object serves three of the roles Sync calls upward: account, device and windows. The
    // steps of a sync round have an object of their own.
    auto& sync_upward = manage(app, "SyncUpward", std::make_unique<SyncUpward>(app));
    auto& round_steps = manage(app, "RoundSteps", std::make_unique<RoundStepsOfApp>(app));
    manage(app, "Sync",
        std::make_unique<sync::Sync>(app, kick,
            sync::Sync::Upward { .account = sync_upward, .device = sync_upward, .windows = sync_upward, .round = round_steps }));
    manage(app, "Teams", std::make_unique<teams::Teams>(app, app.state<sync::Sync>(), app.state<sync::SyncSession>()));
    // The tab views and the workspace windows are the window layer's; it serves the calls as soon
    // as its states exist (install_window_layer, below).
    auto& window_layer = manage(app, "WindowLayerCalls", std::make_unique<windows::WindowLayerCalls>(app));
    auto& workspace_services = manage(app, "WorkspaceServices", std::make_unique<WorkspaceServicesOfApp>(app, window_layer));
    manage(app, "Workspaces", std::make_unique<workspaces::Workspaces>(app, workspace_services));
    auto& tab_views = manage(app, "MailTabViews", std::make_unique<TabViewsOfApp>(app, window_layer));
    manage(app, "Tabs", std::make_unique<tabs::Tabs>(app, tab_views));
    auto& task_time = manage(app, "TaskTime", std::make_unique<TaskTimeOfApp>(app));
    auto& housekeeping = manage(app, "Housekeeping", std::make_unique<HousekeepingOfApp>(app));
    manage(app, "Calendar", std::make_unique<calendar::Calendar>(app, task_time, housekeeping));
    auto& connection_window = manage(app, "ConnectionWindow", std::make_unique<ConnectionWindowOfApp>(app));
    manage(app, "ExtCal", std::make_unique<extcal::ExtCal>(app, connection_window));
    // Sign-ins an earlier run left half-way are settled before anything reads the links.
    if (auto guard = app.state<DbState>().db.lock_or_error())
        extcal::heal_link_states(app, guard->connection());
    auto& page_events = manage(app, "MailPageEvents", std::make_unique<PageEventsOfApp>(windows::tab_page_events()));
    manage(app, "Web", std::make_unique<web::Web>(app, web::engine_handlers(), page_events, time::timer::page_notes(),
                           web::scheduler_delays(), web::tabs_opener()));
    // Done only after manage has stored the Web object, since the lookup by type needs it there.
    app.state<web::Web>().connect_engine();
    auto& update_check = manage(app, "UpdateCheck", std::make_unique<UpdateCheckOfApp>(app));
    auto& menu_routing = manage(app, "MenuRouting", std::make_unique<windows::MenuRouting>(app));
    // A missing menu is not fatal: the error is logged and the program runs on without it.
    if (auto installed = menu::install(app, &menu_routing, &update_check); !installed)
        debug::logf("engine(linux): menu install failed: {}", installed.error());

    auto& vault_upward = manage(app, "VaultUpward", std::make_unique<VaultUpward>(app));
    // The same object is passed twice because it fills two separate parameters of the vault.
    manage(app, "Vault", std::make_unique<vault::Vault>(app, vault_upward, vault_upward));
    auto& sharing_upward = manage(app, "SharingUpward", std::make_unique<SharingUpward>(app));
    // Takes references to Vault, Teams and SyncSession, so all three have to be managed above this
    // line.
    manage(app, "Sharing", std::make_unique<pwshare::Sharing>(app, app.state<vault::Vault>(), app.state<teams::Teams>(),
                               app.state<sync::SyncSession>(), sharing_upward));
    manage(app, "CaptureState", std::make_unique<vault::CaptureState>(app, app.state<vault::Vault>()));
    time::pomodoro::install(app, time::pomodoro::load(app));

    enter_stage(app, "open timer journal");
    // The journal is a file apart from the account database and is opened even when nobody is
    // signed in. Failing to open it ends the setup, unlike a failed recovery below.
    auto journal = time::timer::open_journal(app, data_dir / "timer-journal.db", key);
    if (!journal)
        return fail(fmt::format("open timer journal: {}", journal.error()));
    enter_stage(app, "timer journal recover");
    // Segments left open by a crash are closed here; when that fails they stay open and start-up goes on.
    if (auto recovered = journal->journal.recover(); !recovered)
        debug::logf("timer journal recover failed: {}", recovered.error());
    // The clock and the journal are moved out, so the local `journal` must not be used after this
    // line.
    manage(app, "TimerManager", std::make_unique<time::timer::TimerManager>(std::move(journal->clock), std::move(journal->journal), kick));
    // An empty account tells the timer that nobody is signed in. It has to follow the manager's
    // registration.
    time::timer::set_account(app, signed_in_account);

    auto& billing = manage(app, "Billing", std::make_unique<BillingOfApp>(app));
    manage(app, "Money", std::make_unique<money::Money>(app, billing));
    manage(app, "Contacts", std::make_unique<contacts::Contacts>(app));
    // The inner manage is an argument and therefore runs first, so CopyTabs exists before the
    // Files constructor receives it.
    manage(app, "Files", std::make_unique<files::Files>(app, manage(app, "CopyTabs", std::make_unique<CopyTabsOfApp>(app))));
    // One pass of repairs at start-up. RoundStepsOfApp offers the first three of these to the sync
    // rounds as well.
    money::invoicing::heal_foreign_stamps(app);
    money::invoicing::heal_orphan_stamps(app);
    extcal::heal_archived_imports(app);
    sync::heal_refused_rows(app);
    extcal::backfill_ical_uid(app);

    debug::trace("subsystems made");
    start_background_work(app, attended);
    debug::trace("background work started");

    windows::install_window_layer(app);
    debug::trace("window layer installed");
    // The window layer registers "TornWindows" and "PreserveTorn" right after "TabOps".

    quit::attach_main_window_handler(app);

    enter_stage(app, "vault device-unlock");
    vault::device_unlock(app);
    enter_stage(app, "session-cookie loop");
    windows::start(app);

    watchdog::mark_setup_done(app);
    return SetupOutcome::Ready;
}

// `slot` is captured by reference, so it must still exist when the shell runs the step. After a
// failed setup the App stays in the slot.
shell::SetupStep make_setup_step(std::optional<std::filesystem::path> data_dir, std::unique_ptr<App>& slot, Attended attended)
{
    return [data_dir = std::move(data_dir), &slot, attended](shell::Shell& shell) -> shell::Expected<void> {
        slot = std::make_unique<App>(shell, data_dir.value_or(std::filesystem::path()));
        // The schema steps have to be registered before run_setup, which creates or opens its
        // databases from app.schema().
        register_all(*slot);
        auto outcome = run_setup(*slot, attended);
        if (!outcome)
            return std::unexpected(outcome.error());
        App& app = *slot;
        // The handler keeps a reference to the App in the slot, so the App must stay there for as
        // long as the shell can deliver commands. It is installed for both outcomes, Ready and
        // Exiting.
        shell.set_command_handler([&app](shell::Invocation&& invocation) { return commands::dispatch(app, std::move(invocation)); });
        return {};
    };
}

// The quit grace calls this as its last step before asking the shell to exit.
void stop_background_work(App& app)
{
    watchdog::stop(app);
    updater::stop_update_check(app);
}

std::vector<std::string> entered_stages(App& app) { return app.state<Progress>().stages(); }

} // namespace tovelin::startup
