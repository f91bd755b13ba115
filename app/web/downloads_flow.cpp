#include "web/downloads_flow.h"

#include "core/base64.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "platform/quarantine.h"
#include "platform/trash.h"
#include "tabs/tabs_download_restore.h"
#include "tabs/tabs_loading.h"
#include "web/downloads_http.h"
#include "web/downloads_list.h"
#include "web/web.h"
#include "web/web_downloads.h"
#include "web/web_engine.h"
#include "workspaces/download_names.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include <fcntl.h>
#include <unistd.h>

namespace tovelin::web {

namespace fs = std::filesystem;

namespace {

bool taken(fs::path const& path)
{
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool is_folder(fs::path const& path)
{
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

// Taken on disk, or the destination of a download still running (the engine may not have
// created its file yet, and two downloads must never share one).
bool occupied(App& app, fs::path const& path)
{
    if (taken(path))
        return true;
    auto& table = app.state<web::Web>().downloads();
    std::lock_guard lock(table.mutex);
    for (auto const& [id, entry] : table.entries) {
        if (entry.path == path)
            return true;
    }
    return false;
}

// "{stem} ({n}){ext}" of a file name, split at its last dot. The stem is cut (whole UTF-8
// characters only) so the name stays within what the file system takes; an extension too long to
// keep counts as part of the stem.
std::string numbered_name(fs::path const& name, std::uint64_t n, std::size_t max_bytes = workspaces::MAX_FILE_NAME_BYTES)
{
    auto stem = name.stem().string();
    auto extension = name.extension().string();
    auto tail = fmt::format(" ({}){}", n, extension);
    if (tail.size() >= max_bytes) {
        stem = name.string();
        tail = fmt::format(" ({})", n);
    }
    return std::string(workspaces::utf8_prefix(stem, max_bytes - tail.size())) + tail;
}

// The first free "{stem} ({n}){ext}" beside `path`, n from 2. The count has no ceiling, so a
// crowded folder still gets a free name rather than an existing file.
fs::path numbered(App& app, fs::path const& path, std::size_t max_bytes = workspaces::MAX_FILE_NAME_BYTES)
{
    auto folder = path.parent_path();
    auto name = path.filename();
    for (std::uint64_t n = 2;; ++n) {
        auto candidate = folder / numbered_name(name, n, max_bytes);
        if (!occupied(app, candidate))
            return candidate;
    }
}

// One path component from a name a page or the engine gave: folder parts dropped; ".", ".." and
// an empty rest give none.
std::optional<std::string> last_component(std::string_view name)
{
    std::string rest(name);
    if (auto slash = rest.find_last_of('/'); slash != std::string::npos)
        rest.erase(0, slash + 1);
    if (rest.empty() || rest == "." || rest == "..")
        return std::nullopt;
    return rest;
}

// `name` when it is one safe component, else the address's name, else "download"; cut to what
// the file system takes.
std::string file_name_for(std::string_view name, std::string const& url, std::size_t max_bytes = workspaces::MAX_FILE_NAME_BYTES)
{
    if (auto component = last_component(name))
        return workspaces::clip_file_name(*component, max_bytes);
    if (auto component = last_component(workspaces::suggested_download_name(url)))
        return workspaces::clip_file_name(*component, max_bytes);
    return "download";
}

std::int64_t size_on_disk(fs::path const& path)
{
    std::error_code error;
    auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

// Runs `step` with the account database; skipped without a state or with a poisoned lock.
template<typename Step>
void with_db(App& app, Step step)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    step(**guard);
}

void announce(App& app, std::string const& workspace_id) { app.emit("downloads-changed-" + workspace_id, nullptr); }

// A row born and finished in one turn: the roads where the application wrote the file itself.
void record_finished(App& app, std::string const& workspace_id, std::string const& url, std::string const& filename, fs::path const& path,
    std::int64_t bytes, bool ok)
{
    auto id = workspaces::new_uuid();
    with_db(app, [&](sql::Connection& db) {
        auto recorded = downloads::record_download(db, id, workspace_id, url, filename, path.string(), bytes, app.clock().wall_ms());
        if (recorded)
            recorded = downloads::finish_download_row(db, id, ok ? downloads::COMPLETED : downloads::INTERRUPTED, bytes, path.string());
        if (!recorded)
            debug::logf("DOWNLOAD row not recorded for {}: {}", path.string(), recorded.error());
    });
}

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// "{EXT} file" for the extension, then "All files".
std::vector<std::pair<std::string, std::vector<std::string>>> filters_for(std::optional<std::string> const& extension)
{
    if (!extension || extension->empty())
        return {};
    return { { upper(*extension) + " file", { "*." + *extension } }, { "All files", { "*" } } };
}

// Moves the file into the user's Trash, numbered there when its name is taken; false when
// anything fails (the file is then where it was).
bool move_to_trash(fs::path const& file)
{
    auto trash = platform::trash::home_trash();
    if (!trash)
        return false;
    auto name = file.filename();
    return platform::trash::move_to(file, *trash, [&](std::uint64_t attempt) { return attempt == 1 ? name.string() : numbered_name(name, attempt); })
        .has_value();
}

// The file name of a path, or `fallback` when it has none.
std::string file_name_or(fs::path const& path, std::string const& fallback)
{
    auto name = path.filename().string();
    return name.empty() ? fallback : name;
}

void finish_request(App& app, shell::DownloadStart const& start, std::string const& workspace_id, std::string const& name, fs::path const& path,
    shell::DownloadAnswer answer)
{
    auto filename = file_name_or(path, name);
    debug::logf("DOWNLOAD dest -> {}", path.string());
    auto row_id = workspaces::new_uuid();
    with_db(app, [&](sql::Connection& db) {
        if (auto recorded = downloads::record_download(db, row_id, workspace_id, start.url, filename, path.string(), 0, app.clock().wall_ms()); !recorded)
            debug::logf("DOWNLOAD row not recorded for {}: {}", path.string(), recorded.error());
    });
    {
        auto& table = app.state<web::Web>().downloads();
        std::lock_guard lock(table.mutex);
        table.entries[start.id] = web::InFlight { row_id, workspace_id, path };
    }
    announce(app, workspace_id);
    answer(path);
}

// Writes the whole buffer to a new file at `path`; an existing file is replaced only when
// `replace` is set (the user chose it in the save panel).
Result<void> write_file(fs::path const& path, std::span<std::uint8_t const> data, bool replace)
{
    std::FILE* out = std::fopen(path.c_str(), replace ? "wb" : "wbx");
    if (!out)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    bool written = data.empty() || std::fwrite(data.data(), 1, data.size(), out) == data.size();
    int error = written ? 0 : errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        return fail(fmt::format("{}: {}", path.string(), std::strerror(error)));
    return {};
}

// Where a save-as writes, and whether it may replace a file there.
struct SaveTarget {
    fs::path path;
    bool replace { false };
};

// The chosen path is the user's own: the save panel asked before it let them pick an existing
// file. When the chosen name has no extension, the one of the reply's type is added; the user
// never saw that name, so it is used only when free, else the first free numbered name beside it.
SaveTarget save_target(App& app, fs::path const& chosen, std::string_view content_type)
{
    if (chosen.has_extension())
        return { chosen, true };
    auto extension = workspaces::extension_for_content_type(content_type);
    if (!extension)
        return { chosen, true };
    auto named = chosen.parent_path() / workspaces::clip_file_name(chosen.filename().string() + "." + *extension);
    return { occupied(app, named) ? numbered(app, named) : named, false };
}

// Moves the complete file to a save-as target, never over a file the user did not choose.
Result<fs::path> move_to_target(App& app, fs::path const& partial, SaveTarget target)
{
    while (true) {
        std::error_code error;
        if (target.replace) {
            fs::rename(partial, target.path, error);
            if (error)
                return fail(error.message());
            return target.path;
        }
        if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) == 0)
            return target.path;
        if (errno == EEXIST) {
            target.path = numbered(app, target.path);
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return fail(std::strerror(errno));
        // A file system without the exclusive rename: the free name was checked just before.
        if (occupied(app, target.path))
            target.path = numbered(app, target.path);
        target.replace = true;
    }
}

// Writes the whole buffer to a hidden file beside the target and then moves it into place, so that
// nobody (a file manager, a program watching the folder) ever sees a half-written file under the
// final name. Gives the path written: a target that may not replace a file takes the next free
// name when one appeared there meanwhile.
Result<fs::path> write_target(App& app, SaveTarget target, std::span<std::uint8_t const> data)
{
    auto pattern = (target.path.parent_path() / ".tovelin-save-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return fail(fmt::format("{}: {}", target.path.parent_path().string(), std::strerror(errno)));
    ::close(fd);
    fs::path partial = pattern;
    auto written = write_file(partial, data, true);
    std::error_code ignored;
    if (!written) {
        fs::remove(partial, ignored);
        return fail(written.error());
    }
    auto moved = move_to_target(app, partial, target);
    if (!moved)
        fs::remove(partial, ignored);
    return moved;
}

// The address a saved data: address is listed under: its media type only, since the whole text
// may be megabytes of picture.
std::string listed_data_address(std::string_view url)
{
    auto rest = url.substr(5);
    return "data:" + std::string(rest.substr(0, rest.find_first_of(";,")));
}

// A saved data: address is listed like every saved file, so the window names it; one that cannot
// be decoded or written is listed as failed under the chosen name.
void save_data_url(App& app, std::string const& workspace_id, std::string const& url, fs::path const& chosen)
{
    constexpr std::string_view MARK = ";base64,";
    auto listed = listed_data_address(url);
    auto at = url.find(MARK, 5);
    auto bytes = at == std::string::npos ? Result<std::string>(fail("not base64")) : base64::decode(std::string_view(url).substr(at + MARK.size()));
    if (!bytes) {
        debug::logf("SAVEAS {}: a data: address without base64 content is not saved", downloads::INTERRUPTED);
        record_saved_file(app, workspace_id, listed, chosen, 0, false);
        return;
    }
    auto media_type = std::string_view(listed).substr(5);
    auto target = save_target(app, chosen, media_type);
    auto written = write_target(app, target, std::span(reinterpret_cast<std::uint8_t const*>(bytes->data()), bytes->size()));
    if (!written)
        debug::logf("SAVEAS {} write failed: {}", downloads::INTERRUPTED, written.error());
    record_saved_file(app, workspace_id, listed, written ? *written : target.path, bytes->size(), written.has_value());
}

void fetch_and_save(App& app, std::string const& workspace_id, std::optional<std::string> const& referrer, std::string const& url,
    fs::path const& chosen)
{
    // The body goes to a hidden file beside the chosen one and takes its place once complete.
    auto pattern = (chosen.parent_path() / ".tovelin-save-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return;
    fs::path partial = pattern;
    std::FILE* out = ::fdopen(fd, "wb");
    if (!out) {
        ::close(fd);
        std::error_code ignored;
        fs::remove(partial, ignored);
        return;
    }
    auto fetched = save_http::fetch_into(url, referrer, out);
    bool closed = std::fclose(out) == 0;
    std::error_code error;
    if (!fetched || fetched->status < 200 || fetched->status > 299) {
        // Listed as failed, so the window says the save did not happen.
        fs::remove(partial, error);
        record_saved_file(app, workspace_id, url, chosen, 0, false);
        return;
    }
    auto target = save_target(app, chosen, fetched->content_type);
    bool ok = closed && !fetched->write_failed;
    if (ok) {
        auto moved = move_to_target(app, partial, target);
        ok = moved.has_value();
        if (moved)
            target.path = *moved;
    }
    if (!ok)
        fs::remove(partial, error);
    record_saved_file(app, workspace_id, url, target.path, fetched->bytes, ok);
}

} // namespace

std::string loggable_url(std::string_view url, std::size_t limit)
{
    auto cut = url.substr(0, url.find_first_of("?#"));
    return std::string(cut.substr(0, limit));
}

fs::path plan_download_path(App& app, std::string const& file_name, std::size_t max_name_bytes)
{
    std::string setting;
    with_db(app, [&](sql::Connection& db) { setting = std::string(text::trim(settings::get_str(db, "download_dir", ""))); });
    fs::path folder;
    if (!setting.empty() && is_folder(setting)) {
        folder = setting;
    } else {
        char const* home = std::getenv("HOME");
        std::error_code error;
        folder = home && *home ? downloads_folder() : fs::temp_directory_path(error);
        if (!folder.empty())
            fs::create_directories(folder, error);
    }
    auto candidate = folder / file_name_for(file_name, {}, max_name_bytes);
    return occupied(app, candidate) ? numbered(app, candidate, max_name_bytes) : candidate;
}

void ask_save_path(App& app, fs::path const& planned, std::string const& last_folder, std::function<void(std::optional<fs::path>)> chosen)
{
    shell::FileChooserSpec spec;
    spec.mode = shell::FileChooserSpec::Mode::Save;
    spec.title = "Save download as";
    spec.suggested_name = planned.filename().string();
    auto last = std::string(text::trim(last_folder));
    if (!last.empty() && is_folder(last))
        spec.initial_folder = fs::path(last);
    else if (is_folder(planned.parent_path()))
        spec.initial_folder = planned.parent_path();
    auto extension = planned.extension().string();
    if (!extension.empty())
        spec.filters = filters_for(extension.substr(1));
    app.shell().choose_files(spec, [chosen = std::move(chosen)](std::vector<fs::path> paths) {
        if (paths.empty() || paths.front().empty())
            chosen(std::nullopt);
        else
            chosen(paths.front());
    });
}

fs::path chosen_file(fs::path const& chosen, std::string const& offered_name)
{
    auto name = chosen.filename();
    if (!name.empty() && name != "." && name != ".." && !is_folder(chosen))
        return chosen;
    auto offered = fs::path(offered_name).filename();
    if (offered.empty() || offered == "." || offered == "..")
        offered = "download";
    return chosen / offered;
}

fs::path clear_for_replace(App& app, fs::path const& chosen, std::size_t max_name_bytes)
{
    auto name = chosen.filename().string();
    if (name.size() > max_name_bytes) {
        // The user never saw the shorter name, so it replaces nothing.
        auto clipped = chosen.parent_path() / workspaces::clip_file_name(name, max_name_bytes);
        return occupied(app, clipped) ? numbered(app, clipped, max_name_bytes) : clipped;
    }
    if (!taken(chosen))
        return chosen;
    if (is_folder(chosen))
        return numbered(app, chosen, max_name_bytes);
    if (move_to_trash(chosen)) {
        debug::log("DOWNLOAD replace: the older file went to the Trash");
        return chosen;
    }
    debug::log("DOWNLOAD replace: the older file could not go to the Trash - saving beside it");
    return numbered(app, chosen, max_name_bytes);
}

void on_download_requested(App& app, shell::DownloadStart const& start, shell::DownloadAnswer answer)
{
    auto tab = tab_of_webview(app, start.label);
    if (!tab) {
        // Only tab views download; anything else is refused as a view without a handler.
        answer(std::nullopt);
        return;
    }
    debug::logf("DOWNLOAD start {}", loggable_url(start.url));
    tabs::restore_url_after_download(app, tab->tab_id, start.url);
    // A navigation that became this download never finishes (the engine ends it as interrupted),
    // so the tab's spinner and Stop button go off here.
    tabs::emit_tab_loading(app, tab->tab_id, false);
    // The engine's own suggestion, not a name already numbered for another folder, is planned.
    auto name = file_name_for(start.suggested_name, start.url, ENGINE_DOWNLOAD_NAME_BYTES);
    auto planned = plan_download_path(app, name, ENGINE_DOWNLOAD_NAME_BYTES);
    bool ask = false;
    std::string last_folder;
    bool have_db = false;
    with_db(app, [&](sql::Connection& db) {
        have_db = true;
        ask = settings::get_bool_key(db, "download_ask", false);
        last_folder = settings::get_str(db, "download_last_dir", "");
    });
    if (!have_db || !ask) {
        finish_request(app, start, tab->workspace_id, name, planned, std::move(answer));
        return;
    }
    App* handle = &app;
    auto held = std::make_shared<shell::DownloadAnswer>(std::move(answer));
    ask_save_path(app, planned, last_folder,
        [handle, start, workspace_id = tab->workspace_id, name, offered = planned.filename().string(), held](std::optional<fs::path> answered) {
            if (!answered) {
                debug::log("DOWNLOAD cancelled at the save dialog");
                (*held)(std::nullopt);
                return;
            }
            auto chosen = std::optional(chosen_file(*answered, offered));
            if (chosen->has_parent_path()) {
                with_db(*handle, [&](sql::Connection& db) { settings::set_download_last_dir(db, chosen->parent_path().string()); });
            }
            finish_request(*handle, start, workspace_id, name, clear_for_replace(*handle, *chosen, ENGINE_DOWNLOAD_NAME_BYTES), std::move(*held));
        });
}

void on_download_ended(App& app, shell::DownloadEnd const& end)
{
    std::optional<web::InFlight> entry;
    {
        auto& table = app.state<web::Web>().downloads();
        std::lock_guard lock(table.mutex);
        if (auto found = table.entries.find(end.id); found != table.entries.end()) {
            entry = std::move(found->second);
            table.entries.erase(found);
        }
    }
    if (!entry) {
        debug::logf("DOWNLOAD finished (untracked) success={} {}", end.ok, loggable_url(end.url));
        return;
    }
    auto path = end.path.value_or(entry->path);
    auto size = size_on_disk(path);
    auto state = end.ok ? downloads::COMPLETED : downloads::INTERRUPTED;
    with_db(app, [&](sql::Connection& db) {
        if (auto finished = downloads::finish_download_row(db, entry->row_id, state, size, path.string()); !finished)
            debug::logf("DOWNLOAD row not finished for {}: {}", path.string(), finished.error());
    });
    debug::logf("DOWNLOAD {} bytes={} -> {}", state, size, path.string());
    if (end.ok)
        platform::quarantine::stamp(path, end.url);
    announce(app, entry->workspace_id);
}

void on_save_data(App& app, std::string const& label, std::vector<std::uint8_t> const& data, std::string const& suggested_name,
    std::string const& mime_type, std::string const& url)
{
    auto tab = tab_of_webview(app, label);
    if (!tab) {
        debug::logf("SAVEDATA from an unregistered webview (popup?) - ignored ({}, {} bytes)", suggested_name, data.size());
        return;
    }
    bool blank = text::trim(suggested_name).empty();
    auto name = file_name_for(blank ? std::string_view() : std::string_view(suggested_name), url);
    auto path = plan_download_path(app, name);
    auto filename = file_name_or(path, name);
    debug::logf("SAVEDATA {} {} bytes -> {} (from {})", mime_type, data.size(), path.string(), loggable_url(url));
    auto written = write_target(app, { path, false }, data);
    if (!written)
        debug::logf("SAVEDATA write failed: {}", written.error());
    else if (*written != path) {
        path = *written;
        filename = file_name_or(path, name);
    }
    record_finished(app, tab->workspace_id, url, filename, path, static_cast<std::int64_t>(data.size()), written.has_value());
    if (written)
        platform::quarantine::stamp(path, url);
    announce(app, tab->workspace_id);
}

void record_saved_file(App& app, std::string const& workspace_id, std::string const& url, fs::path const& path, std::uint64_t bytes, bool ok)
{
    auto count = static_cast<std::int64_t>(bytes);
    record_finished(app, workspace_id, url, path.filename().string(), path, count, ok);
    debug::logf("SAVEAS {} {} bytes -> {}", ok ? downloads::COMPLETED : downloads::INTERRUPTED, count, path.string());
    if (ok)
        platform::quarantine::stamp(path, url);
    announce(app, workspace_id);
}

void save_url_to_disk(App& app, std::string const& workspace_id, std::optional<std::string> const& referrer, std::string const& url)
{
    bool data_url = url.starts_with("data:");
    if (!data_url && !save_http::fetchable(url)) {
        debug::logf("SAVEAS refused: only http, https and data: addresses are saved ({})", loggable_url(url, 40));
        return;
    }
    auto name = file_name_for(workspaces::suggested_download_name(url), url);
    auto planned = plan_download_path(app, name);
    std::optional<fs::path> folder;
    if (planned.has_parent_path())
        folder = planned.parent_path();
    App* handle = &app;
    app.pool().spawn([handle, workspace_id, referrer, url, name, folder, data_url]() mutable {
        auto extension = workspaces::file_extension_of(name);
        if (!extension && !data_url) {
            if (auto type = save_http::probe_content_type(url, referrer, std::chrono::seconds(2))) {
                extension = workspaces::extension_for_content_type(*type);
                if (extension)
                    name = workspaces::clip_file_name(fmt::format("{}.{}", name, *extension));
            }
        }
        shell::FileChooserSpec spec;
        spec.mode = shell::FileChooserSpec::Mode::Save;
        spec.title = "Save as";
        spec.suggested_name = name;
        spec.initial_folder = folder;
        spec.filters = filters_for(extension);
        // The panel belongs to the main thread; the fetch and the write come back to the pool.
        handle->shell().post_to_main([handle, spec = std::move(spec), workspace_id, referrer, url, data_url, name] {
            handle->shell().choose_files(spec, [handle, workspace_id, referrer, url, data_url, name](std::vector<fs::path> paths) {
                if (paths.empty() || paths.front().empty())
                    return;
                auto chosen = chosen_file(paths.front(), name);
                handle->pool().spawn([handle, workspace_id, referrer, url, data_url, chosen] {
                    if (data_url)
                        save_data_url(*handle, workspace_id, url, chosen);
                    else
                        fetch_and_save(*handle, workspace_id, referrer, url, chosen);
                });
            });
        });
    });
}

void download_current(App& app, std::string const& label)
{
    if (!app.shell().is_main_thread()) {
        App* handle = &app;
        app.shell().post_to_main([handle, label] { download_current(*handle, label); });
        return;
    }
    auto& shell = app.shell();
    if (!shell.has_webview(label))
        return;
    auto url = shell.webview_url(label);
    if (!url || url->empty())
        return;
    debug::logf("download page {}: {}", label, loggable_url(*url));
    bool adopted = shell.download_uri(label, *url).has_value();
    debug::logf("download page: delegate adopted={}", adopted);
}

} // namespace tovelin::web
