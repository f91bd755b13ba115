// The commands that read and change the cloud file store: listings, folders, and one request per
// file or folder operation.
#include "files/files_commands.h"
#include "files/files_request.h"
#include "files/files_transfer.h"

#include "sync/sync_session.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tovelin::files {

using commands::Answer;
using commands::Call;

namespace {

    // The signed-in session's token, else "not signed in" before anything is sent.
    Result<std::string> token_of(App& app)
    {
        auto token = sync::current_token(app);
        if (!token)
            return fail("not signed in");
        return *token;
    }

    // The id becomes the only query parameter, so `path` must not carry a query of its own.
    std::string with_workspace(std::string path, std::optional<std::string> const& workspace_id)
    {
        if (workspace_id)
            path += "?workspaceId=" + urlencoding(*workspace_id);
        return path;
    }

    // One GET whose answer goes to the front end as it came.
    void add_listing(commands::Registry& registry, std::string_view name, std::string path)
    {
        // The handler runs after this function has returned, so it holds its own copy of the path.
        registry.add(name, [path](Call& call) -> Result<Answer> {
            auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
            auto token = TV_TRY(token_of(call.app()));
            return Answer(TV_TRY(req(call.app(), "GET", with_workspace(path, workspace_id), std::nullopt, token)));
        });
    }

    // Sums over one folder tree. The starting folder is not counted in `folders`, and a file whose
    // listing gives no usable size adds 0 to `bytes` but still 1 to `files`.
    struct Totals {
        std::uint64_t bytes { 0 };
        std::uint64_t files { 0 };
        std::uint64_t folders { 0 };
    };

    // Depth first, at most 32 levels below the start: a folder structure that refers back to an
    // ancestor still ends.
    Result<Totals> folder_size(App& app, std::string const& token, std::string const& workspace_id, std::string const& folder_id)
    {
        Totals totals;
        // Folders still to be listed, with their distance from the start, which has depth 0.
        std::vector<std::pair<std::string, std::uint32_t>> stack { { folder_id, 0 } };
        while (!stack.empty()) {
            auto [id, depth] = std::move(stack.back());
            stack.pop_back();
            // Depths 0 to 32 are listed. A folder at depth 33 was already counted by its parent's
            // listing, but its contents are left out. Folders that form a loop are counted again
            // at each level until then.
            if (depth >= 33)
                continue;
            // One request per folder; the first that fails fails the whole count, so partial
            // totals are never returned.
            auto children = TV_TRY(folder_children(app, token, workspace_id, id));
            for (auto const& file : children.files) {
                totals.bytes += file.size;
                totals.files += 1;
            }
            for (auto const& folder : children.folders) {
                totals.folders += 1;
                stack.emplace_back(folder.id, depth + 1);
            }
        }
        return totals;
    }

    // A thin operation: the path is made from the id argument, the body from the others.
    struct Operation {
        std::string_view command;
        std::string_view method;
        std::string_view id_key;
        std::string_view path; // "{}" stands for the encoded id
        std::string_view body_key; // "" for no body; text unless `boolean`
        bool boolean { false };
        // Sends the identity from holder() as the body, in place of one made from `body_key`.
        bool with_holder { false };
    };

    // cfm_star called with fileId "f1" and starred true sends PATCH /v1/cfm/files/f1/star with
    // {"starred": true}. Rows that stop after the body key leave both flags false. The registered
    // handlers keep references to these rows, so the table must outlive them; at namespace scope
    // it does.
    constexpr Operation OPERATIONS[] = {
        { "cfm_lock", "POST", "fileId", "/v1/cfm/files/{}/lock", "", false, true },
        { "cfm_unlock", "POST", "fileId", "/v1/cfm/files/{}/unlock", "", false, true },
        { "cfm_star", "PATCH", "fileId", "/v1/cfm/files/{}/star", "starred", true, false },
        { "cfm_rename_file", "PATCH", "id", "/v1/cfm/files/{}", "name" },
        { "cfm_rename_folder", "PATCH", "id", "/v1/cfm/folders/{}", "name" },
        { "cfm_move_file", "PATCH", "fileId", "/v1/cfm/files/{}", "folderId" },
        { "cfm_move_folder", "PATCH", "folderId", "/v1/cfm/folders/{}", "parentId" },
        { "cfm_delete_file", "DELETE", "id", "/v1/cfm/files/{}", "" },
        { "cfm_delete_folder", "DELETE", "id", "/v1/cfm/folders/{}", "" },
        { "cfm_restore_file", "POST", "fileId", "/v1/cfm/files/{}/restore", "" },
        { "cfm_restore_folder", "POST", "folderId", "/v1/cfm/folders/{}/restore", "" },
        { "cfm_purge_file", "DELETE", "fileId", "/v1/cfm/files/{}/purge", "" },
        { "cfm_purge_folder", "DELETE", "folderId", "/v1/cfm/folders/{}/purge", "" },
    };

    // Arguments named in the table are read before the token, so a malformed call is reported as
    // such even when nobody is signed in.
    Result<Answer> run_operation(Call& call, Operation const& operation)
    {
        auto id = TV_TRY(call.required<std::string>(operation.id_key));
        std::optional<Json> body;
        if (!operation.body_key.empty()) {
            if (operation.boolean)
                body = Json { { std::string(operation.body_key), TV_TRY(call.required<bool>(operation.body_key)) } };
            else
                body = Json { { std::string(operation.body_key), TV_TRY(call.required<std::string>(operation.body_key)) } };
        }
        auto token = TV_TRY(token_of(call.app()));
        // Replaces any body built above; the rows that set this flag have no body key, so nothing
        // is lost. holder() may create its file, which happens only once a token is there.
        if (operation.with_holder)
            body = Json { { "holder", TV_TRY(holder(call.app())) } };
        auto path = fmt::format(fmt::runtime(operation.path), path_id(id));
        return Answer(TV_TRY(req(call.app(), operation.method, path, body, token)));
    }

    // The copy moves the bytes itself, through a temporary file so that memory stays flat; a
    // failed transfer removes the record the API made for it.
    Result<Answer> copy_file(App& app, std::string const& token, std::string const& file_id, std::string const& workspace_id,
                             std::string const& folder_id)
    {
        // The API makes the record of the copy first and answers with it and two storage
        // addresses, one to read from and one to write to; the bytes are moved afterwards.
        auto answer = TV_TRY(req(app, "POST", "/v1/cfm/files/" + path_id(file_id) + "/copy",
                                 Json { { "folderId", folder_id }, { "workspaceId", workspace_id } }, token));
        auto source = TV_TRY(storage_address(answer, "srcUrl"));
        auto target = TV_TRY(storage_address(answer, "dstUrl"));
        std::optional<std::string> new_id;
        if (answer.contains("file") && answer["file"].is_object() && answer["file"].contains("id") && answer["file"]["id"].is_string())
            new_id = answer["file"]["id"].get<std::string>();
        // Called on the spot: the lambda gathers the several ways to fail into one result, so the
        // cleanup below is written once. It also keeps `staging` alive until the upload from it
        // has ended.
        auto transferred = [&]() -> Result<void> {
            auto staging = TV_TRY(TempFile::reserve(app));
            std::FILE* out = std::fopen(staging.path().c_str(), "wb");
            if (!out)
                return fail(fmt::format("create {}: {}", staging.path().string(), std::strerror(errno)));
            http::Request fetch;
            fetch.url = source;
            // 0 lifts the limit on the whole transfer; one that stalls for 120 seconds is given up
            // instead.
            fetch.timeout = std::chrono::milliseconds(0);
            fetch.stall_timeout = std::chrono::seconds(120);
            std::uint64_t size = 0;
            bool write_failed = false;
            // Pieces of an answer outside 2xx are skipped, so an error page never reaches the
            // temporary file; the status itself is judged after the transfer. `size` adds up the
            // content bytes, for the upload.
            fetch.on_body = [&](std::string_view piece, int status, std::optional<std::uint64_t>) {
                if (status < 200 || status > 299)
                    return true;
                size += piece.size();
                write_failed = std::fwrite(piece.data(), 1, piece.size(), out) != piece.size();
                return !write_failed;
            };
            auto fetched = of(app).storage().send(fetch);
            // Closed before anything is judged, so that no return leaks the handle. fclose also
            // writes out what is still buffered: a full disk may show only here, and the upload
            // reads the file by its path, so the bytes must be there by then.
            bool closed = std::fclose(out) == 0;
            if (!fetched)
                return fail(fetched.error().text);
            // An error page is never stored as the copy's content.
            if (fetched->status < 200 || fetched->status > 299)
                return fail(fmt::format("bucket copy failed: source HTTP {}", fetched->status));
            if (write_failed || !closed)
                return fail(fmt::format("write {}: {}", staging.path().string(), std::strerror(errno)));
            return put_file(app, target, staging.path(), size, std::nullopt, "bucket copy failed");
        }();
        if (!transferred) {
            if (new_id)
                // The failure of the transfer is what the user hears; a record left behind is harmless.
                (void)req(app, "DELETE", "/v1/cfm/files/" + path_id(*new_id), std::nullopt, token);
            return fail(transferred.error());
        }
        // The caller gets the new record alone, without the storage addresses; null when the
        // answer has no record.
        return answer.contains("file") ? Answer(answer["file"]) : Answer(nullptr);
    }

} // namespace

void register_store_commands(commands::Registry& registry)
{
    registry.add("cfm_list", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        auto parent_id = TV_TRY(call.optional<std::string>("parentId"));
        auto token = TV_TRY(token_of(call.app()));
        std::vector<std::string> parts;
        if (workspace_id)
            parts.push_back("workspaceId=" + urlencoding(*workspace_id));
        if (parent_id)
            parts.push_back("parentId=" + urlencoding(*parent_id));
        // A page of the folder's files (the folders come whole) for callers that ask for one.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        auto offset = TV_TRY(call.optional<std::int64_t>("offset"));
        // The offset counts only together with a limit; alone it is neither checked nor sent.
        if (limit) {
            if (*limit < 1 || *limit > 10'000 || offset.value_or(0) < 0)
                return fail(call.shape_message("limit", "a page needs a limit from 1 to 10000 and an offset of 0 or more"));
            parts.push_back(fmt::format("offset={}&limit={}", offset.value_or(0), *limit));
        }
        std::string path = "/v1/cfm/list";
        // The parts are joined with "?" before the first and "&" before the others: workspaceId w1
        // with a limit of 50 gives /v1/cfm/list?workspaceId=w1&offset=0&limit=50.
        for (std::size_t i = 0; i < parts.size(); ++i)
            path += (i == 0 ? "?" : "&") + parts[i];
        return Answer(TV_TRY(req(call.app(), "GET", path, std::nullopt, token)));
    });
    add_listing(registry, "cfm_trash", "/v1/cfm/trash");
    add_listing(registry, "cfm_starred", "/v1/cfm/starred");
    add_listing(registry, "cfm_recent", "/v1/cfm/recent");
    registry.add("cfm_usage", [](Call& call) -> Result<Answer> {
        // A workspace named: the usage of the store its files are in, which for a workspace shared
        // with the caller is its owner's, the one the caller's uploads there fill.
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        auto token = TV_TRY(token_of(call.app()));
        std::string path = "/v1/cfm/usage";
        if (workspace_id)
            path += "?workspaceId=" + urlencoding(*workspace_id);
        return Answer(TV_TRY(req(call.app(), "GET", path, std::nullopt, token)));
    });
    registry.add("cfm_folder_size", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto token = TV_TRY(token_of(call.app()));
        auto totals = TV_TRY(folder_size(call.app(), token, workspace_id, folder_id));
        return Answer { { "bytes", totals.bytes }, { "files", totals.files }, { "folders", totals.folders } };
    });
    registry.add("cfm_ensure_root", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto token = TV_TRY(token_of(call.app()));
        return Answer(TV_TRY(req(call.app(), "POST", "/v1/cfm/folders/ensure-root", Json { { "workspaceId", workspace_id }, { "name", name } }, token)));
    });
    registry.add("cfm_create_folder", [](Call& call) -> Result<Answer> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto parent_id = TV_TRY(call.optional<std::string>("parentId"));
        auto name = TV_TRY(call.required<std::string>("name"));
        auto token = TV_TRY(token_of(call.app()));
        // The call names its workspace, so a refusal can be given before sending. The operations
        // of the table know only a file or folder id and leave that judgement to the service.
        TV_TRY_VOID(check_files_write(call.app(), workspace_id));
        // `parentId` is sent even when none was given, as an explicit null.
        Json body { { "workspaceId", workspace_id }, { "parentId", parent_id ? Json(*parent_id) : Json(nullptr) }, { "name", name } };
        return Answer(TV_TRY(req(call.app(), "POST", "/v1/cfm/folders", body, token)));
    });

    // Answers with the identity that cfm_lock and cfm_unlock send as `holder`, read by the same
    // function.
    registry.add("cfm_holder", [](Call& call) -> Result<Answer> { return Answer(TV_TRY(holder(call.app()))); });
    // The loop variable must be a reference to the table's row: with a copy, the captured
    // reference would dangle after its iteration.
    for (auto const& operation : OPERATIONS)
        registry.add(operation.command, [&operation](Call& call) { return run_operation(call, operation); });
    registry.add("cfm_copy_file", [](Call& call) -> Result<Answer> {
        auto file_id = TV_TRY(call.required<std::string>("fileId"));
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto folder_id = TV_TRY(call.required<std::string>("folderId"));
        auto token = TV_TRY(token_of(call.app()));
        // Judged for the workspace that receives the copy, and before copy_file, whose first
        // request already makes a record.
        TV_TRY_VOID(check_files_write(call.app(), workspace_id));
        return copy_file(call.app(), token, file_id, workspace_id, folder_id);
    });
}

} // namespace tovelin::files
