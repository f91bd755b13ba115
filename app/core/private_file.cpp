#include "core/private_file.h"

#include "core/random.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tovelin {

namespace {

// "<name>.tmp.<pid>.<random>": the process id tells a live writer's file from one a kill left.
std::string temporary_prefix(std::filesystem::path const& path) { return path.filename().string() + ".tmp."; }

std::filesystem::path temporary_name(std::filesystem::path const& path)
{
    std::uint8_t random[8];
    fill_random(random);
    std::string suffix;
    for (auto byte : random)
        suffix += fmt::format("{:02x}", byte);
    return path.parent_path() / fmt::format("{}{}.{}", temporary_prefix(path), ::getpid(), suffix);
}

// Removes the temporary files of this key file whose writer is gone.
void remove_leftovers(std::filesystem::path const& path)
{
    auto prefix = temporary_prefix(path);
    std::error_code error;
    std::filesystem::directory_iterator entries(path.parent_path().empty() ? "." : path.parent_path(), error);
    for (auto it = entries; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        auto rest = name.substr(prefix.size());
        auto dot = rest.find('.');
        long pid = 0;
        try {
            pid = std::stol(rest.substr(0, dot));
        } catch (...) {
            continue;
        }
        if (pid > 0 && (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
            continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

int write_all_synced(int fd, std::span<std::uint8_t const> bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return put < 0 ? errno : EIO;
        written += static_cast<std::size_t>(put);
    }
    return ::fsync(fd) == 0 ? 0 : errno;
}

// Moves `from` to `to`; with `keep_existing`, fails with EEXIST rather than replace a file there.
int move_into_place(std::filesystem::path const& from, std::filesystem::path const& to, bool keep_existing)
{
    if (!keep_existing)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // A file system without the no-replace rename: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

void sync_folder(std::filesystem::path const& path)
{
    auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd); // best effort: the file itself is synced; a folder that cannot sync keeps the old name on a crash
    ::close(fd);
}

int write_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes, bool keep_existing)
{
    remove_leftovers(path);
    auto temporary = temporary_name(path);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    int error = write_all_synced(fd, bytes);
    ::close(fd);
    if (error == 0)
        error = move_into_place(temporary, path, keep_existing);
    if (error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    sync_folder(path);
    return 0;
}

} // namespace

int write_new_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    return write_private_file(path, bytes, true);
}

int replace_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    return write_private_file(path, bytes, false);
}

} // namespace tovelin
