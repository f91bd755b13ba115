/*
 * Moves an item into the Trash by claiming a record file, writing it and then renaming the item.
 * Names are tried in turn until one is free in both folders; once a record is claimed, a failure
 * ends the call and does not try another name. The record therefore exists before the item arrives
 * and is removed again if the move fails.
 */
#include "platform/trash.h"

#include "core/percent.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace tovelin::platform::trash {

namespace fs = std::filesystem;

namespace {

    // Past this many taken names the Trash is not a place to keep trying.
    constexpr std::uint64_t MAX_ATTEMPTS = 10000;

    std::optional<std::string> env(char const* name)
    {
        char const* value = std::getenv(name);
        if (!value || !*value)
            return std::nullopt;
        return std::string(value);
    }

    bool taken(fs::path const& path)
    {
        // Looks at the link itself, so a dangling symlink still counts as taken. When the status
        // cannot be read, the name counts as free.
        std::error_code error;
        return fs::exists(fs::symlink_status(path, error));
    }

    bool write_all(int fd, std::string const& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            auto written = ::write(fd, text.data() + done, text.size() - done);
            if (written < 0) {
                // A signal interrupted the write before any byte went out, so the same remainder
                // is tried again.
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += static_cast<std::size_t>(written);
        }
        return true;
    }

} // namespace

std::optional<fs::path> home_trash()
{
    if (auto data = env("XDG_DATA_HOME"); data && fs::path(*data).is_absolute())
        return fs::path(*data) / "Trash";
    if (auto home = env("HOME"))
        return fs::path(*home) / ".local" / "share" / "Trash";
    return std::nullopt;
}

Result<fs::path> move_to(fs::path const& item, fs::path const& trash, NameFor const& name_for)
{
    std::error_code error;
    for (auto const* folder : { "files", "info" }) {
        fs::create_directories(trash / folder, error);
        if (error)
            return fail(fmt::format("cannot create the Trash folder {}: {}", (trash / folder).string(), error.message()));
    }
    auto original = fs::absolute(item, error);
    if (error)
        return fail(error.message());
    for (std::uint64_t attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
        auto name = name_for(attempt);
        auto target = trash / "files" / name;
        // A skipped name still uses up an attempt, so a name_for that keeps returning empty text
        // ends the loop too.
        if (name.empty() || taken(target))
            continue;
        auto info = trash / "info" / (name + ".trashinfo");
        // O_EXCL makes the claim atomic: if another move takes the name after the check above,
        // open fails with EEXIST and the next name is tried.
        int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(fmt::format("cannot write the Trash record: {}", std::strerror(errno)));
        }
        auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        auto record = fmt::format("[Trash Info]\nPath={}\nDeletionDate={:%Y-%m-%dT%H:%M:%S}\n",
            percent::encode(original.string(), percent::Keep::UnreservedAndSlash), fmt::localtime(now));
        bool written = write_all(fd, record);
        ::close(fd);
        if (written) {
            // A rename cannot cross file systems, so an item on another mount fails here and stays
            // in place.
            fs::rename(item, target, error);
            if (!error)
                return target;
        }
        std::error_code ignored;
        // Uses its own error code so that the rename's message in `error` survives for the answer
        // below.
        fs::remove(info, ignored);
        return fail(written ? error.message() : "cannot write the Trash record");
    }
    return fail("every name in the Trash is taken");
}

} // namespace tovelin::platform::trash
