/*
 * Moves file content between local disk and storage addresses obtained from the product API. A
 * transfer first asks the API with `req`, checks the address in the answer with `storage_address`,
 * and then streams the bytes through callbacks that the HTTP client runs while `send` is working.
 * The callbacks share locals with the function that started them and leave their own failure
 * there, so that cause is looked at before the client's error. Downloads collect in a temporary
 * file that `place_file` names at the end; uploads promise a length up front and hold the file to
 * it.
 */
#include "files/files_transfer.h"

#include "core/random.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace tovelin::files {

namespace fs = std::filesystem;

namespace {

    constexpr std::size_t CHUNK = 262'144;
    // A storage transfer has no limit as a whole; one that stalls this long is given up.
    constexpr std::chrono::seconds STALL { 120 };

    // Eight random bytes become 16 hex digits, the leading zero of each kept by `02x`. The callers
    // open the resulting name with O_EXCL, so even a repeated value could not overwrite an
    // existing file.
    std::string random_suffix()
    {
        std::array<std::uint8_t, 8> bytes {};
        fill_random(bytes);
        std::string out;
        for (auto byte : bytes)
            out += fmt::format("{:02x}", byte);
        return out;
    }

    std::string system_error(int code) { return std::strerror(code); }

    // A file descriptor closed when it goes.
    struct Descriptor {
        // -1 means there is nothing to close; code that closes the descriptor itself sets it back
        // to -1 so the destructor does not close the number a second time.
        int fd { -1 };
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };

    // `write` may take fewer bytes than asked, so the loop advances by what was taken until
    // nothing is left. On false, errno still holds the cause, and callers read it for their
    // message.
    bool write_all(int fd, char const* data, std::size_t size)
    {
        while (size > 0) {
            auto step = ::write(fd, data, size);
            if (step < 0) {
                // A signal interrupted the call before any byte was written, so the same range is
                // tried again.
                if (errno == EINTR)
                    continue;
                return false;
            }
            data += step;
            size -= static_cast<std::size_t>(step);
        }
        return true;
    }

    // Where the extension starts ("" for none); a name that starts with its only full stop keeps it whole.
    std::size_t extension_at(std::string const& name)
    {
        // Leading full stops are not an extension: ".bashrc" has `lead` 1 and `dot` 0 and stays
        // whole, while ".a.txt" splits before ".txt". An ending longer than 32 bytes, its full
        // stop included, counts as part of the name, which bounds what `fit_local_name` must
        // preserve.
        auto lead = name.find_first_not_of('.');
        auto dot = name.rfind('.');
        if (dot == std::string::npos || lead == std::string::npos || dot < lead || name.size() - dot > 32)
            return name.size();
        return dot;
    }

    // "name (n).ext" for n >= 2.
    fs::path numbered(fs::path const& destination, int n)
    {
        auto name = destination.filename().string();
        auto dot = extension_at(name);
        // Only the last extension moves behind the number: "archive.tar.gz" with n = 2 becomes
        // "archive.tar (2).gz".
        return destination.parent_path() / fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
    }

    // Local file names hold at most 255 bytes: a longer one is cut before its extension, at a
    // character boundary, leaving room for a " (n)" suffix.
    constexpr std::size_t NAME_MAX_BYTES = 255;
    // Seven bytes is the length of " (9999)", the longest suffix `place_file` tries; raising its
    // limit to five digits needs more room here.
    constexpr std::size_t SUFFIX_ROOM = 7;
    fs::path fitted(fs::path const& destination) { return destination.parent_path() / fit_local_name(destination.filename().string()); }

    // Gives the finished temporary file its final name. KeepBoth never replaces anything: link()
    // fails when the name exists, so two downloads racing for one name both keep their bytes.
    Result<fs::path> place_file(fs::path const& temporary, fs::path const& destination, Place place)
    {
        if (place == Place::Replace) {
            // `rename` swaps the name in one step, so another process sees either the old file or
            // the complete new one.
            if (::rename(temporary.c_str(), destination.c_str()) != 0)
                return fail(fmt::format("write {}: {}", destination.string(), system_error(errno)));
            return destination;
        }
        for (int n = 1; n <= 9999; ++n) {
            // The first try is the plain name; numbering starts at 2.
            auto candidate = n == 1 ? destination : numbered(destination, n);
            // `link` gives the same file a second name, and removing the temporary one then leaves
            // just the final name. Both names must be on one file system, which holds because the
            // temporary file sits in the destination's folder.
            if (::link(temporary.c_str(), candidate.c_str()) == 0) {
                ::unlink(temporary.c_str());
                return candidate;
            }
            // Only a taken name is worth another number. Any other error ends the search, and the
            // caller removes the temporary file.
            if (errno != EEXIST)
                return fail(fmt::format("write {}: {}", candidate.string(), system_error(errno)));
        }
        return fail(fmt::format("write {}: no free name", destination.string()));
    }

    http::Request storage_request(std::string const& url)
    {
        http::Request request;
        request.url = url;
        request.stall_timeout = STALL;
        // Zero switches off the limit on the whole transfer, leaving the stall limit as the one
        // that ends a hanging one.
        request.timeout = std::chrono::milliseconds(0);
        return request;
    }

} // namespace

std::string fit_local_name(std::string const& name)
{
    if (name.size() <= NAME_MAX_BYTES - SUFFIX_ROOM)
        return name;
    auto dot = extension_at(name);
    auto extension = name.substr(dot);
    // Cannot go below zero, since the extension is at most 32 bytes. A 300-byte name ending in
    // ".pdf" gets 255 - 7 - 4 = 244 bytes before the extension, 248 in all.
    auto keep = NAME_MAX_BYTES - SUFFIX_ROOM - extension.size();
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Stepping back until the first dropped
    // byte is not one of them keeps the cut from splitting a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep) + extension;
}

Result<std::string> storage_address(Json const& answer, std::string const& key)
{
    // The presence check must come first: `answer` is const, and nlohmann's const `operator[]` is
    // undefined for a missing key.
    if (!answer.is_object() || !answer.contains(key) || !answer[key].is_string())
        return fail("API returned no " + key);
    auto url = answer[key].get<std::string>();
    if (auto usable = http::check_address(url); !usable)
        return fail(fmt::format("refused storage address: {}", usable.error()));
    return url;
}

Result<Downloaded> download_to(App& app, std::string const& token, std::string const& file_id, fs::path const& destination, Place place,
                               std::optional<std::string> const& progress_id)
{
    auto answer = TV_TRY(req(app, "GET", "/v1/cfm/files/" + path_id(file_id) + "/download", std::nullopt, token));
    auto url = TV_TRY(storage_address(answer, "downloadUrl"));
    // A missing or unusable size counts as 0, which only affects the progress figure; the bytes
    // are still written as they arrive.
    std::uint64_t size = answer.contains("size") ? byte_count(answer["size"]).value_or(0) : 0;

    // The temporary name sits beside the final one, so the last step is a rename on one disk.
    auto temporary = destination.parent_path() / fmt::format(".tovelin-download.part-{}", random_suffix());
    Descriptor out;
    std::optional<std::string> write_error;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> last_pct;
    auto request = storage_request(url);
    request.on_body = [&](std::string_view piece, int status, std::optional<std::uint64_t>) -> bool {
        if (status < 200 || status > 299)
            return true; // the status fails the download below; the error page is never written
        // The file is created at the first piece of a successful reply, so an error status never
        // makes one.
        if (out.fd < 0) {
            out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (out.fd < 0) {
                write_error = fmt::format("create {}: {}", destination.string(), system_error(errno));
                return false;
            }
        }
        if (piece.empty())
            return true;
        if (!write_all(out.fd, piece.data(), piece.size())) {
            write_error = fmt::format("write {}: {}", destination.string(), system_error(errno));
            return false;
        }
        received += piece.size();
        if (progress_id) {
            // With no known size the percent stays 0 and is announced once. `last_pct` starts
            // empty, so a first value of 0 still counts as a change.
            std::uint64_t pct = size > 0 ? received * 100 / size : 0;
            if (pct != last_pct) {
                last_pct = pct;
                app.emit("cfm://download-progress", nlohmann::ordered_json { { "id", *progress_id }, { "pct", pct } });
            }
        }
        return true;
    };
    auto sent = files::of(app).storage().send(request);
    auto cleanup = [&] {
        if (out.fd >= 0) {
            ::close(out.fd);
            out.fd = -1;
        }
        ::unlink(temporary.c_str());
    };
    // Returning false from the callback makes `send` stop too, so the disk error is reported first
    // as the real cause.
    if (write_error) {
        cleanup();
        return fail(*write_error);
    }
    if (!sent) {
        cleanup();
        return fail(sent.error().text);
    }
    if (sent->status < 200 || sent->status > 299) {
        cleanup();
        return fail(fmt::format("storage answered HTTP {}", sent->status));
    }
    if (out.fd < 0) {
        // An empty body: the file is made now.
        out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out.fd < 0)
            return fail(fmt::format("create {}: {}", destination.string(), system_error(errno)));
    }
    // The data is flushed to disk before the final name appears. `exchange` clears the descriptor
    // before `close` reports, so `cleanup` closes it after a failed `fsync` but not again after a
    // failed `close`.
    if (::fsync(out.fd) != 0 || ::close(std::exchange(out.fd, -1)) != 0) {
        // Saved first, because the calls in `cleanup` may overwrite errno.
        auto code = errno;
        cleanup();
        return fail(fmt::format("write {}: {}", destination.string(), system_error(code)));
    }
    // The name is shortened only here, and KeepBoth may number it, so callers must use the
    // returned path and not the one they passed in.
    auto placed = place_file(temporary, fitted(destination), place);
    if (!placed) {
        ::unlink(temporary.c_str());
        return fail(placed.error());
    }
    return Downloaded { std::move(answer), std::move(*placed) };
}

Result<void> put_file(App& app, std::string const& url, fs::path const& path, std::uint64_t size, std::optional<std::string> const& progress_id,
                      std::string const& failure_prefix)
{
    Descriptor in;
    in.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        return fail(fmt::format("read {}: {}", path.string(), system_error(errno)));
    auto& files = files::of(app);
    std::vector<char> chunk(CHUNK);
    std::size_t chunk_length = 0;
    std::size_t chunk_offset = 0;
    std::uint64_t sent_bytes = 0;
    // No percent can equal this value, so the first chunk always produces an event.
    std::uint64_t last_pct = std::numeric_limits<std::uint64_t>::max();
    bool cancelled = false;
    std::optional<std::string> read_error;

    // The next chunk of the file, through the per-chunk step: the cancel check, the count and the
    // progress event. The file may not grow past the announced size: the length is fixed.
    auto next_chunk = [&]() -> bool {
        // Capping each read at what remains keeps `size - sent_bytes` from wrapping. A
        // 600,000-byte file goes as 262,144, 262,144 and 75,712 bytes, with percents 43, 87 and
        // 100. An empty file ends here, before the division by `size` below.
        auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, size - sent_bytes));
        if (wanted == 0) {
            chunk_length = 0;
            return true;
        }
        // Asked once per chunk, before reading. After the last chunk has been read, a cancel no
        // longer stops the transfer.
        if (progress_id && files.cancel_asked(*progress_id)) {
            cancelled = true;
            return false;
        }
        std::size_t filled = 0;
        while (filled < wanted) {
            auto step = ::read(in.fd, chunk.data() + filled, wanted - filled);
            if (step < 0 && errno == EINTR)
                continue;
            // A result of 0 is the end of the file before the announced length, which cannot be
            // met any more, so it fails like a read error.
            if (step <= 0) {
                read_error = step < 0 ? fmt::format("read {}: {}", path.string(), system_error(errno))
                                      : fmt::format("read {}: the file became shorter while it was sent", path.string());
                return false;
            }
            filled += static_cast<std::size_t>(step);
        }
        chunk_length = filled;
        chunk_offset = 0;
        sent_bytes += filled;
        if (progress_id) {
            auto pct = sent_bytes * 100 / size;
            if (pct != last_pct) {
                last_pct = pct;
                app.emit("cfm://upload-progress",
                         nlohmann::ordered_json { { "id", *progress_id }, { "pct", pct }, { "sent", sent_bytes }, { "total", size } });
            }
        }
        return true;
    };

    auto request = storage_request(url);
    request.method = "PUT";
    request.body_length = size;
    request.body_source = [&](char* buffer, std::size_t capacity) -> std::optional<std::size_t> {
        // Both start at 0, so the first call loads a chunk. The client's buffer may be smaller
        // than a chunk, and later calls then continue from `chunk_offset` before more is read.
        if (chunk_offset == chunk_length) {
            if (!next_chunk())
                return std::nullopt;
            if (chunk_length == 0)
                return 0;
        }
        auto given = std::min(capacity, chunk_length - chunk_offset);
        std::memcpy(buffer, chunk.data() + chunk_offset, given);
        chunk_offset += given;
        return given;
    };
    auto answered = files.storage().send(request);
    // Cleared whatever the outcome, so an old request cannot cancel a later transfer with the same
    // id.
    if (progress_id)
        files.forget_cancel(*progress_id);
    // `upload_path` compares this exact text to tell a cancel from other failures; change both
    // together.
    if (cancelled)
        return fail("__cancelled__");
    if (read_error)
        return fail(*read_error);
    if (!answered)
        return fail(answered.error().text);
    if (answered->status < 200 || answered->status > 299)
        return fail(fmt::format("{}: HTTP {}", failure_prefix, answered->status));
    return {};
}

namespace {
    Result<std::uint64_t> local_size(fs::path const& path)
    {
        std::error_code error;
        if (fs::is_directory(path, error))
            return fail(fmt::format("read {}: Is a directory", path.string()));
        // A missing path also gets this far, since `is_directory` just answers false for it, and
        // is reported from here.
        auto size = fs::file_size(path, error);
        if (error)
            return fail(fmt::format("read {}: {}", path.string(), error.message()));
        return size;
    }

    Json file_of(Json const& answer) { return answer.is_object() && answer.contains("file") ? answer["file"] : Json(nullptr); }
} // namespace

Result<Json> upload_path(App& app, std::string const& token, std::string const& workspace_id, std::string const& folder_id, fs::path const& path,
                         std::string const& name, std::optional<std::string> const& progress_id)
{
    // Measured once: the same number goes to the API and to `put_file` as the body length.
    auto size = TV_TRY(local_size(path));
    Json body { { "contentType", guess_content_type(name) }, { "folderId", folder_id }, { "name", name }, { "size", size },
                { "workspaceId", workspace_id } };
    auto answer = TV_TRY(req(app, "POST", "/v1/cfm/files", body, token));
    auto url = TV_TRY(storage_address(answer, "uploadUrl"));
    auto stored = put_file(app, url, path, size, progress_id, "bucket upload failed");
    if (!stored && stored.error() == "__cancelled__") {
        auto record = file_of(answer);
        if (record.is_object() && record.contains("id") && record["id"].is_string())
            // The failure of the transfer is what the user hears; a record left behind is harmless.
            (void)req(app, "DELETE", "/v1/cfm/files/" + path_id(record["id"].get<std::string>()), std::nullopt, token);
        return fail("upload cancelled");
    }
    if (!stored)
        return fail(stored.error());
    return file_of(answer);
}

Result<Json> replace_version(App& app, std::string const& token, std::string const& file_id, fs::path const& path, std::string const& name)
{
    auto size = TV_TRY(local_size(path));
    Json body { { "contentType", guess_content_type(name) }, { "size", size } };
    auto answer = TV_TRY(req(app, "POST", "/v1/cfm/files/" + path_id(file_id) + "/version", body, token));
    auto url = TV_TRY(storage_address(answer, "uploadUrl"));
    // Without a progress id nothing can ask for a cancel, so that special answer does not occur
    // here.
    TV_TRY_VOID(put_file(app, url, path, size, std::nullopt, "bucket upload failed"));
    return file_of(answer);
}

Result<fs::path> cache_folder(App&)
{
    fs::path base;
    // A relative XDG_CACHE_HOME is ignored in favour of HOME, so the folder does not depend on the
    // working directory. An empty HOME counts as unset.
    if (char const* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (char const* home = std::getenv("HOME"); home && *home)
        base = fs::path(home) / ".cache";
    else
        return fail("no cache folder: HOME is not set");
    auto folder = base / "com.tovelin.app";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return fail(fmt::format("create {}: {}", folder.string(), error.message()));
    return folder;
}

TempFile::TempFile(fs::path path)
    : m_path(std::move(path))
{
}

// The source is left with an empty path, which its destructor skips, so exactly one object removes
// the file.
TempFile::TempFile(TempFile&& other) noexcept
    : m_path(std::exchange(other.m_path, fs::path()))
{
}

TempFile::~TempFile()
{
    if (!m_path.empty())
        ::unlink(m_path.c_str());
}

Result<TempFile> TempFile::reserve(App& app)
{
    auto folder = TV_TRY(cache_folder(app));
    auto path = folder / fmt::format(".transfer-{}", random_suffix());
    // Creating the file at once claims the name, and mode 0600 keeps other users from reading it.
    // The descriptor is closed again because holders work through the path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(fmt::format("create {}: {}", path.string(), system_error(errno)));
    ::close(fd);
    return TempFile(path);
}

Result<TempFile> TempFile::write(App& app, std::string_view bytes)
{
    auto file = TV_TRY(reserve(app));
    Descriptor out;
    // No O_CREAT: the file from `reserve` is reused with its private mode. If writing fails,
    // `file` goes out of scope and removes it.
    out.fd = ::open(file.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (out.fd < 0 || !write_all(out.fd, bytes.data(), bytes.size()))
        return fail(fmt::format("write {}: {}", file.path().string(), system_error(errno)));
    return file;
}

} // namespace tovelin::files
