#include "windows/sessioncookies_snapshots.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_records.h"
#include "vault/sessioncookies.h"
#include "windows/windows_state.h"
#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_profiles.h"

#include <sys/stat.h>

#include <fstream>

namespace tovelin::windows {

namespace {

constexpr auto SNAPSHOT_EVERY = std::chrono::seconds(60);

void schedule_next(App& app)
{
    // The scheduler belongs to the App and stops before the rest of it, so the task may hold it.
    (void)app.scheduler().after(SNAPSHOT_EVERY, "session-cookie snapshot", [&app] {
        schedule_next(app);
        snapshot_all(app);
    });
}

} // namespace

std::optional<std::filesystem::path> store_path(App& app, std::string_view workspace_id)
{
    auto root = workspaces::profiles_root(app);
    if (!root)
        return std::nullopt;
    return *root / std::string(workspace_id) / std::string(vault::sessioncookies::FILE_NAME);
}

void write_snapshot(App& app, std::string_view workspace_id, std::vector<shell::Cookie> const& cookies)
{
    std::vector<vault::sessioncookies::CookieRec> records;
    for (auto const& cookie : cookies) {
        if (!cookie.session)
            continue;
        std::int32_t same_site = cookie.same_site == shell::SameSite::Lax ? 1 : cookie.same_site == shell::SameSite::Strict ? 2 : 0;
        records.push_back({ cookie.name, cookie.value, cookie.domain, cookie.path, cookie.secure, cookie.http_only, same_site });
    }
    auto split = vault::sessioncookies::continuation_split(records);
    auto path = store_path(app, workspace_id);
    if (!path)
        return;
    auto sealed = vault::sessioncookies::seal(app, split.keep);
    if (!sealed)
        return;
    // The cookies were asked for before the write: a permanent delete may have begun since, and
    // its folder must not come back with the cookies in it.
    bool written = workspaces::unless_deleted(app, workspace_id, [&] {
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        // The file holds cookies: only its owner may read it.
        std::ofstream out(*path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(sealed->data()), static_cast<std::streamsize>(sealed->size()));
        out.close();
        ::chmod(path->c_str(), 0600);
    });
    if (!written)
        return;
    debug::logf("SESSSNAP ws={}: {} session cookies ({}); left out {}: {}", workspace_id, split.keep.size(), vault::sessioncookies::cookie_names(split.keep),
        split.left_out.size(), vault::sessioncookies::join_capped(split.left_out));
}

void snapshot_workspace(App& app, std::string_view workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state || workspaces::is_being_deleted(app, workspace_id))
        return;
    std::vector<std::string> ids;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto statement = (*guard)->prepare("SELECT id FROM tabs WHERE workspace_id = ?1 AND is_incognito = 0");
        if (!statement || !statement->bind_all(workspace_id))
            return;
        while (true) {
            auto row = statement->step();
            if (!row)
                return;
            if (!*row)
                break;
            ids.push_back(statement->column_text(0));
        }
    }
    // On the main thread the cookie request goes out at once, so a closing window's views are
    // still there to be asked.
    auto ask = [&app, ids = std::move(ids), id = std::string(workspace_id)] {
        auto& shell = app.shell();
        for (auto const& tab : ids) {
            auto label = tabs::tab_label(tab);
            if (!shell.has_webview(label))
                continue;
            shell.read_cookies(label, [&app, id](shell::Expected<std::vector<shell::Cookie>> cookies) {
                if (cookies)
                    write_snapshot(app, id, *cookies);
            });
            return;
        }
    };
    if (app.shell().is_main_thread())
        ask();
    else
        (void)app.shell().post_to_main(std::move(ask)); // false only when the loop is gone at shutdown
}

void snapshot_all(App& app)
{
    // A quit before the window layer was installed has no tab view that replayed cookies.
    auto* books = app.try_state<windows::WindowBooks>();
    if (!books)
        return;
    for (auto const& id : booted_ids(books->booted_cookies))
        snapshot_workspace(app, id);
}

void start(App& app)
{
    schedule_next(app);
}

} // namespace tovelin::windows
