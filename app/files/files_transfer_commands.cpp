// The commands that move file content: uploads, downloads, the viewer's reads, opening a file
// with the system, local folders picked or dropped, and whole-folder downloads.
#include "files/files_base64.h"
#include "files/files_commands.h"
#include "files/files_local.h"
#include "files/files_module.h"
#include "files/files_request.h"
#include "files/files_transfer.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "core/base64.h"
#include "platform/platform.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <future>

namespace tovelin::files {

namespace fs = std::filesystem;
using commands::Answer;
using commands::Call;

namespace {

    // 100 × 1024 × 1024 bytes, counted before base64. Both checks in view_bytes compare with a
    // strict "greater than", so a file of exactly this size is still shown. Its base64 text then
    // takes 139,810,136 characters, about a third more, and both copies are in memory while the
    // answer is built.
    constexpr std::uint64_t VIEW_LIMIT = 104'857'600;

    // Turns a missing session into an ordinary error, so a handler that wraps this in TV_TRY stops
    // there, before it sends a request or shows a chooser.
    Result<std::string> token_of(App& app)
    {
        auto token = sync::current_token(app);
        if (!token)
            return fail("not signed in");
        return *token;
    }

    // The name an upload is given when the user typed none. A path that ends in a slash has an
    // empty filename(), so "/home/a/" gives "file" while "/home/a/b.txt" gives "b.txt".
    std::string last_name(fs::path const& path)
    {
        auto name = path.filename().string();
        return name.empty() ? std::string("file") : name;
    }

    // Content that arrives as text goes through a temporary file, because upload_path reads from a
    // path. The caller's name is passed separately, so the remote file is not named after the
    // temporary one. The write permission is not checked here: the caller must have done it.
    Result<Answer> upload_bytes(App& app, std::string const& token, std::string const& workspace_id, std::string const& folder_id,
                                std::string const& name, std::string const& data_base64)
    {
        auto bytes = decode_base64(data_base64);
        if (!bytes)
            return fail("decode: " + bytes.error());
        // `staged` has to stay in scope until upload_path has returned, since the upload reads
        // from its path.
        auto staged = TV_TRY(TempFile::write(app, *bytes));
        return Answer(TV_TRY(upload_path(app, token, workspace_id, folder_id, staged.path(), name, std::nullopt)));
    }

    // The chosen save path as the user confirmed it (the chooser asked before replacing).
    Result<Answer> download_saving(App& app, std::string const& token, std::string const& file_id, fs::path const& path,
                                   std::optional<std::string> const& progress_id)
    {
        auto done = TV_TRY(download_to(app, token, file_id, path, Place::Replace, progress_id));
        return Answer(done.answer);
    }

    // The viewer's copy, in memory and bounded: a file announced or found larger than the limit
    // is refused, before any fetch when the size is known.
    Result<Answer> view_bytes(App& app, std::string const& token, std::string const& file_id)
    {
        auto answer = TV_TRY(req(app, "GET", "/v1/cfm/files/" + path_id(file_id) + "/download", std::nullopt, token));
        // The size is optional in the answer. When it is absent, or byte_count can't read it,
        // nothing is refused here and the running count in on_body enforces the limit instead.
        if (answer.is_object() && answer.contains("size")) {
            if (auto size = byte_count(answer["size"]); size && *size > VIEW_LIMIT)
                return fail("too_big_to_view");
        }
        auto url = TV_TRY(storage_address(answer, "downloadUrl"));
        std::string body;
        bool too_big = false;
        http::Request fetch;
        fetch.url = url;
        fetch.timeout = std::chrono::milliseconds(0);
        fetch.stall_timeout = std::chrono::seconds(120);
        // The handler holds `body` and `too_big` by reference, so both must outlive the send
        // below. Returning true lets the transfer go on, returning false stops it.
        fetch.on_body = [&](std::string_view piece, int status, std::optional<std::uint64_t>) {
            // The body of an error answer is let through but not kept. The transfer then ends
            // normally and the status check after the send can report the HTTP code.
            if (status < 200 || status > 299)
                return true;
            // Tested before the append, so `body` never grows past the limit. With 104,857,000
            // bytes held, a piece of 600 is still taken, while a piece of 601 sets the flag and
            // ends the fetch.
            if (body.size() + piece.size() > VIEW_LIMIT) {
                too_big = true;
                return false;
            }
            body.append(piece);
            return true;
        };
        auto fetched = of(app).storage().send(fetch);
        // This comes before the look at `fetched`: a fetch stopped by the handler may be reported
        // as a failed send, and that text would hide the real reason from the viewer.
        if (too_big)
            return fail("too_big_to_view");
        if (!fetched)
            return fail(fetched.error().text);
        if (fetched->status < 200 || fetched->status > 299)
            return fail(fmt::format("storage answered HTTP {}", fetched->status));
        // The command channel carries text: the bytes go as base64.
        return Answer(base64::encode(body));
    }

    // Prefers the folder from the settings and falls back to the system's Downloads folder. It
    // creates nothing, and it fails only when the platform names no folder either.
    Result<fs::path> default_download_dir(App& app)
    {
        std::string setting;
        // A missing database or a lock that yields no guard is not an error here: `setting` stays
        // empty and the system folder is used.
        if (auto* state = app.try_state<DbState>()) {
            // The lock result lives in this block alone, so the database is not held during the
            // directory checks below, which can be slow on a network or removable drive.
            auto locked = state->db.lock();
            if (auto* guard = std::get_if<DbGuard>(&locked))
                setting = settings::get_str(guard->connection(), "download_dir", "");
        }
        auto trimmed = std::string(text::trim(setting));
        std::error_code error;
        // A saved folder that was since deleted or unmounted falls through to the default. The
        // error_code form makes such a path answer false instead of throwing.
        if (!trimmed.empty() && fs::is_directory(trimmed, error))
            return fs::path(trimmed);
        auto downloads = platform::user_folder("XDG_DOWNLOAD_DIR", "Downloads");
        if (downloads.empty())
            return fail("no Downloads folder: no home folder");
        return downloads;
    }

    // The first of "name", "name (2)" ... "name (99)" under `dir` that nothing occupies.
    Result<fs::path> free_folder(fs::path const& dir, std::string const& base)
    {
        for (int n = 1; n <= 99; ++n) {
            // The first try is the bare name and numbering starts at 2: with "Docs" and "Docs (2)"
            // present, n = 3 gives "Docs (3)".
            auto candidate = dir / (n == 1 ? base : fmt::format("{} ({})", base, n));
            std::error_code error;
            // symlink_status looks at the link itself, so a link whose target is gone still counts
            // as occupied. Plain exists(path) would follow it and call the name free.
            if (!fs::exists(fs::symlink_status(candidate, error)))
                return candidate;
        }
        return fail(fmt::format("create {}: every name up to \"{} (99)\" is taken", (dir / base).string(), base));
    }

    // Works in two passes: the first walks the remote tree, makes the local folders and lists the
    // files, the second fetches them. Knowing the full list first gives the progress its total. A
    // failure in the first pass ends the command, with the folders made so far left on disk; a
    // file that fails in the second is noted and the rest go on.
    Result<Answer> folder_download(App& app, std::string const& token, std::string const& workspace_id, std::string const& folder_id,
                                   std::string const& folder_name, fs::path const& dir, std::string const& progress_id)
    {
        auto root = TV_TRY(free_folder(dir, fit_local_name(safe_name(folder_name))));
        std::error_code error;
        fs::create_directories(root, error);
        if (error)
            return fail(fmt::format("create {}: {}", root.string(), error.message()));
        debug::log(fmt::format("cfm folder-download -> {}", root.string()));

        // A remote folder still to be listed. Its `local` folder already exists when the entry is
        // pushed, so its files can be written there directly.
        struct Pending {
            std::string id;
            fs::path local;
            std::uint32_t depth;
        };
        std::vector<Pending> stack { { folder_id, root, 0 } };
        std::vector<std::pair<std::string, fs::path>> downloads;
        while (!stack.empty()) {
            auto entry = std::move(stack.back());
            stack.pop_back();
            // The chosen folder has depth 0, so folders down to depth 32 are listed. One at depth
            // 33 has been created by its parent but its content is not read. The bound also ends
            // the walk if the remote folders ever form a loop.
            if (entry.depth >= 33)
                continue;
            auto children = TV_TRY(folder_children(app, token, workspace_id, entry.id));
            for (auto const& file : children.files)
                downloads.emplace_back(file.id, entry.local / safe_name(file.name));
            for (auto const& folder : children.folders) {
                // Two sibling folders whose names become the same local name share one folder,
                // because create_directories accepts one that exists. Their files then meet in it,
                // and KeepBoth below keeps them apart.
                auto local = entry.local / fit_local_name(safe_name(folder.name));
                fs::create_directories(local, error);
                if (error)
                    return fail(error.message());
                stack.push_back({ folder.id, local, entry.depth + 1 });
            }
        }

        std::uint64_t total = downloads.empty() ? 1 : downloads.size();
        std::uint64_t done = 0;
        nlohmann::ordered_json failed = nlohmann::ordered_json::array();
        for (auto const& [file_id, local] : downloads) {
            // Two remote names that read alike here keep both files rather than one replacing the other.
            auto written = download_to(app, token, file_id, local, Place::KeepBoth);
            if (!written) {
                debug::log(fmt::format("cfm folder-download failed {}: {}", local.string(), written.error()));
                failed.push_back(local.filename().string());
            }
            // Failed files count too, so the progress still reaches 100. Three files report 33, 66
            // and 100, as the division drops the fraction. An empty folder sends no progress
            // event.
            ++done;
            app.emit("cfm://download-progress", nlohmann::ordered_json { { "id", progress_id }, { "pct", done * 100 / total } });
        }
        // "files" is the number attempted, not the number written: 3 files with 1 name in "failed"
        // means 2 were saved. The failed entries are bare file names, without their subfolder.
        return Answer { { "path", root.string() }, { "files", done }, { "failed", std::move(failed) } };
    }

    // Refuses a name that would run as a program: as received, and as the local copy would be
    // named (a trailing full stop or blank that the local name drops must not hide ".jar").
    Result<void> openable(std::string const& name)
    {
        if (is_unsafe_to_open(name) || is_unsafe_to_open(safe_name(name))) {
            return fail(fmt::format("\"{}\" looks like an executable or script - for safety it can't be opened in place. Use Download to save it, "
                                    "then run it yourself if you trust it.",
                                    name));
        }
        return {};
    }

    // A web page or a picture that can carry script would run inside a workspace tab from a file
    // address; such a copy opens outside the program only.
    Result<void> tab_safe(std::string const& name)
    {
        if (runs_as_page(name) || runs_as_page(safe_name(name)))
            return fail(fmt::format("\"{}\" could run scripts inside the Workspace - for safety it can't be opened in a tab. Use Open outside "
                                    "instead.",
                                    name));
        return {};
    }

    // The private copy of a cloud file in the cache folder "cfm-open", under its safe name; an
    // earlier copy of the same name is replaced.
    Result<fs::path> local_copy(App& app, std::string const& token, std::string const& file_id, std::string const& name)
    {
        auto folder = TV_TRY(cache_folder(app)) / "cfm-open";
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            return fail(fmt::format("create {}: {}", folder.string(), error.message()));
        auto done = TV_TRY(download_to(app, token, file_id, folder / safe_name(name), Place::Replace));
        // Callers must use the path download_to reports, not one they build from the name
        // themselves.
        return done.path;
    }

    // Opens a cloud file with the system's application for its type, from a private copy.
    Result<Answer> open_file(App& app, std::string const& token, std::string const& file_id, std::string const& name)
    {
        auto path = TV_TRY(local_copy(app, token, file_id, name));
        // A std::promise can't be copied, so the posted closure shares it through a pointer.
        auto opened = std::make_shared<std::promise<Result<void>>>();
        auto result = opened->get_future();
        auto uri = "file://" + http::encode_path_segment(path.string());
        // The encoded slashes go back: the path keeps its folders.
        std::string readable;
        for (std::size_t at = 0; at < uri.size(); ++at) {
            if (uri.compare(at, 3, "%2F") == 0) {
                readable.push_back('/');
                // Together with the loop's own step this passes the three characters of "%2F".
                at += 2;
            } else {
                readable.push_back(uri[at]);
            }
        }
        if (!app.shell().post_to_main([&app, readable, opened] {
                auto launched = app.shell().open_uri(readable);
                opened->set_value(launched ? Result<void> {} : fail(launched.error()));
            }))
            return fail("the program is closing");
        try {
            TV_TRY_VOID(result.get());
        } catch (std::future_error const&) {
            return fail("the program is closing");
        }
        return Answer(nullptr);
    }

} // namespace

// Every handler that needs a token reads its arguments first, then fetches the token, and shows a
// chooser only after that. TV_TRY returns at the first failure, so this order decides which error
// the user sees and keeps a signed-out user from picking a file in vain.
void register_transfer_commands(commands::Registry& registry)
{
    registry.add("cfm_upload", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto local_path = TV_TRY(call.required<std::string>("localPath"));
        auto progress_id = TV_TRY(call.required<std::string>("progressId"));
        auto token = TV_TRY(token_of(call.app()));
        // Comes before upload_path, so a user without the right to change the workspace's files is
        // refused before anything is sent.
        TV_TRY_VOID(check_files_write(call.app(), workspace_id));
        fs::path path(local_path);
        return Answer(TV_TRY(upload_path(call.app(), token, workspace_id, folder_id, path, last_name(path), progress_id)));
    });
    registry.add("cfm_upload_bytes", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto data = TV_TRY(call.required<std::string>("dataBase64"));
        auto token = TV_TRY(token_of(call.app()));
        TV_TRY_VOID(check_files_write(call.app(), workspace_id));
        return upload_bytes(call.app(), token, workspace_id, folder_id, name, data);
    });
    registry.add("cfm_upload_dialog", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto token = TV_TRY(token_of(call.app()));
        TV_TRY_VOID(check_files_write(call.app(), workspace_id));
        Answer records = Answer::array();
        auto chosen = choose(call.app(), call.from(), Choose::Files);
        // A closed chooser is not an error: the answer is an empty list.
        if (!chosen)
            return records;
        // Files go up one after another and the first failure ends the command. With three chosen
        // and the second failing, the first is already uploaded, the third is not tried, and the
        // answer is the error instead of the records.
        for (auto const& path : *chosen)
            records.push_back(Answer(TV_TRY(upload_path(call.app(), token, workspace_id, folder_id, path, last_name(path), std::nullopt))));
        return records;
    });
    registry.add("cfm_upload_new_version", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto data = TV_TRY(call.required<std::string>("dataBase64"));
        auto token = TV_TRY(token_of(call.app()));
        auto bytes = decode_base64(data);
        if (!bytes)
            return fail("decode: " + bytes.error());
        auto staged = TV_TRY(TempFile::write(call.app(), *bytes));
        return Answer(TV_TRY(replace_version(call.app(), token, file_id, staged.path(), name)));
    });
    registry.add("cfm_replace_dialog", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto token = TV_TRY(token_of(call.app()));
        // Asks for one file, and the code below takes front(), which relies on an answered chooser
        // holding at least one path.
        auto chosen = choose(call.app(), call.from(), Choose::OneFile, "Choose a file to replace \"" + name + "\"");
        if (!chosen)
            return Answer(nullptr);
        auto replaced = replace_version(call.app(), token, file_id, chosen->front(), name);
        // Drops the local path from a read error: "read /home/a/b.txt: denied" becomes "read:
        // denied". The prefix must match the wording replace_version uses, and any other error
        // passes unchanged.
        if (!replaced && replaced.error().starts_with("read " + chosen->front().string() + ": "))
            return fail("read: " + replaced.error().substr(("read " + chosen->front().string() + ": ").size()));
        return Answer(TV_TRY(std::move(replaced)));
    });
    registry.add("cfm_cancel_upload", [](Call& call) -> Result<Answer> {
        auto progress_id = TV_TRY(call.required<std::string>("progressId"));
        of(call.app()).ask_cancel(progress_id);
        return Answer(nullptr);
    });

    registry.add("cfm_download", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto save_path = TV_TRY(call.required<std::string>("savePath"));
        auto token = TV_TRY(token_of(call.app()));
        return download_saving(call.app(), token, file_id, save_path, std::nullopt);
    });
    registry.add("cfm_download_into", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto dir = TV_TRY(call.required<std::string>("dir"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto progress_id = TV_TRY(call.required<std::string>("progressId"));
        auto token = TV_TRY(token_of(call.app()));
        // Nobody confirmed a replacement for this path, so an existing file of that name is kept
        // beside the new one. The name goes through safe_name before it is joined to the folder.
        auto done = TV_TRY(download_to(call.app(), token, file_id, fs::path(dir) / safe_name(name), Place::KeepBoth, progress_id));
        return Answer(done.answer);
    });
    registry.add("cfm_download_dir", [](Call& call) -> Result<Answer> {
        auto file_ids = TV_TRY(call.required<std::vector<std::string>>("fileIds"));
        auto names = TV_TRY(call.required<std::vector<std::string>>("names"));
        auto token = TV_TRY(token_of(call.app()));
        auto chosen = choose(call.app(), call.from(), Choose::Folder);
        if (!chosen)
            return Answer(0);
        std::uint64_t written = 0;
        // Ids and names are paired by position and the shorter list decides: 3 ids with 2 names
        // download 2 files. A failure ends the command, and the files written before it stay.
        for (std::size_t i = 0; i < std::min(file_ids.size(), names.size()); ++i) {
            TV_TRY(download_to(call.app(), token, file_ids[i], chosen->front() / safe_name(names[i]), Place::KeepBoth));
            ++written;
        }
        return Answer(written);
    });
    registry.add("cfm_download_dialog", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto progress_id = TV_TRY(call.required<std::string>("progressId"));
        auto token = TV_TRY(token_of(call.app()));
        // The name is only the chooser's suggestion; the file goes where the user finally chose,
        // replacing what is there. The answer false means the chooser was closed, while a failed
        // download is an error.
        auto chosen = choose(call.app(), call.from(), Choose::SaveAs, {}, name);
        if (!chosen)
            return Answer(false);
        TV_TRY(download_saving(call.app(), token, file_id, chosen->front(), progress_id));
        return Answer(true);
    });
    registry.add("cfm_view_bytes", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto token = TV_TRY(token_of(call.app()));
        return view_bytes(call.app(), token, file_id);
    });
    // Makes the same request as view_bytes but hands back the storage address without fetching the
    // content, so the viewing limit is not applied.
    registry.add("cfm_image_url", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto token = TV_TRY(token_of(call.app()));
        auto answer = TV_TRY(req(call.app(), "GET", "/v1/cfm/files/" + path_id(file_id) + "/download", std::nullopt, token));
        return Answer(TV_TRY(storage_address(answer, "downloadUrl")));
    });
    registry.add("cfm_default_download_dir", [](Call& call) -> Result<Answer> {
        return Answer(TV_TRY(default_download_dir(call.app())).string());
    });

    registry.add("cfm_open", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        // Runs before the token and the download, so a refused name costs no request and leaves no
        // copy in the cache folder.
        TV_TRY_VOID(openable(name));
        auto token = TV_TRY(token_of(call.app()));
        return open_file(call.app(), token, file_id, name);
    });
    registry.add("cfm_open_in_tab", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        TV_TRY_VOID(openable(name));
        // A second, separate test: a page that may be opened outside the program passes openable
        // and is still refused here.
        TV_TRY_VOID(tab_safe(name));
        auto token = TV_TRY(token_of(call.app()));
        auto path = TV_TRY(local_copy(call.app(), token, file_id, name));
        TV_TRY_VOID(of(call.app()).tabs().open_copy(workspace_id, path));
        return Answer(nullptr);
    });
    registry.add("cfm_walk_paths", [](Call& call) -> Result<Answer> {
        auto paths = TV_TRY(call.required<std::vector<std::string>>("paths"));
        Answer files = Answer::array();
        Answer folders = Answer::array();
        for (auto const& text : paths) {
            std::error_code error;
            // A path that does not exist, or can't be examined, answers false and is listed among
            // the files. A folder that picked_folder can't handle ends the whole command, dropping
            // what was gathered before it.
            if (fs::is_directory(text, error))
                folders.push_back(TV_TRY(picked_folder(text)));
            else
                files.push_back(text);
        }
        return Answer { { "files", std::move(files) }, { "folders", std::move(folders) } };
    });
    registry.add("cfm_pick_folder", [](Call& call) -> Result<Answer> {
        auto chosen = choose(call.app(), call.from(), Choose::Folder);
        if (!chosen)
            return Answer(nullptr);
        return picked_folder(chosen->front());
    });
    // Answers the bare path, or null when the chooser is closed, where cfm_pick_folder answers
    // what picked_folder makes of the folder.
    registry.add("cfm_pick_dir", [](Call& call) -> Result<Answer> {
        auto chosen = choose(call.app(), call.from(), Choose::Folder);
        return chosen ? Answer(chosen->front().string()) : Answer(nullptr);
    });
    registry.add("cfm_pick_files", [](Call& call) -> Result<Answer> {
        Answer out = Answer::array();
        if (auto chosen = choose(call.app(), call.from(), Choose::Files)) {
            for (auto const& path : *chosen)
                out.push_back(path.string());
        }
        return out;
    });
    registry.add("cfm_folder_download", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto folder_name = TV_TRY(call.required<std::string>("folderName"));
        auto dir = TV_TRY(call.required<std::string>("dir"));
        auto progress_id = TV_TRY(call.required<std::string>("progressId"));
        auto token = TV_TRY(token_of(call.app()));
        return folder_download(call.app(), token, workspace_id, folder_id, folder_name, dir, progress_id);
    });
}

void register_module(commands::Registry& registry)
{
    register_store_commands(registry);
    register_transfer_commands(registry);
}

} // namespace tovelin::files
