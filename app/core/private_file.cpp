#include "core/private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovelin {

int write_new_private_file(std::filesystem::path const& path, std::span<std::uint8_t const> bytes)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return errno;
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        auto put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    ::close(fd);
    if (error != 0)
        ::unlink(path.c_str());
    return error;
}

} // namespace tovelin
