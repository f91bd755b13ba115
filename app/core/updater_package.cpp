/*
 * Unpacks a tar package and swaps the result in for an installed program folder. install_package
 * unpacks into a fresh sibling folder through unpack_tar, looks for the marker file, then renames
 * the old folder aside and the new one into its place. unpack_tar walks the archive through
 * Reader, keeps names and sizes from extension records until the entry they describe, and creates
 * that entry relative to an open folder descriptor. Reader must consume an entry's data and
 * padding in full, because the next header is read from wherever the stream then stands.
 */
#include "core/updater_package.h"

#include "core/debug_log.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tovelin::updater {

namespace {

    constexpr std::size_t BLOCK = 512;
    constexpr std::uint64_t MAX_META_BYTES = 1 << 16;

    // Owns one descriptor. A move leaves -1 behind, so the moved-from object closes nothing and
    // the descriptor is closed once.
    class Fd {
    public:
        explicit Fd(int fd = -1) : m_fd(fd) { }
        Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }
        Fd& operator=(Fd&& other) noexcept
        {
            if (this != &other) {
                reset();
                m_fd = std::exchange(other.m_fd, -1);
            }
            return *this;
        }
        Fd(Fd const&) = delete;
        Fd& operator=(Fd const&) = delete;
        ~Fd() { reset(); }
        [[nodiscard]] int get() const { return m_fd; }
        [[nodiscard]] bool valid() const { return m_fd >= 0; }

    private:
        void reset()
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = -1;
        }
        int m_fd;
    };

    // Reads a fixed-width header field. A name that fills its whole field has no closing NUL, so
    // the width ends the scan as well.
    std::string field(char const* data, std::size_t length)
    {
        std::size_t used = 0;
        while (used < length && data[used] != '\0')
            ++used;
        return std::string(data, used);
    }

    // Parses a numeric header field: leading spaces and NULs are skipped, the first one after a
    // digit ends the number, and a field without digits gives 0. "0000644" followed by a NUL gives
    // 420, which is 0644. The widest field read here has 12 digits, at most 36 bits, so the value
    // cannot overflow.
    std::optional<std::uint64_t> octal(char const* data, std::size_t length)
    {
        if (static_cast<unsigned char>(data[0]) & 0x80)
            return std::nullopt; // base-256 sizes are far beyond what a package may hold
        std::uint64_t value = 0;
        bool any = false;
        for (std::size_t i = 0; i < length; ++i) {
            char c = data[i];
            if (c == '\0' || c == ' ') {
                if (any)
                    break;
                continue;
            }
            if (c < '0' || c > '7')
                return std::nullopt;
            value = value * 8 + static_cast<std::uint64_t>(c - '0');
            any = true;
        }
        return value;
    }

    bool checksum_ok(std::array<char, BLOCK> const& header)
    {
        auto stored = octal(header.data() + 148, 8);
        if (!stored)
            return false;
        std::uint64_t sum = 0;
        // The checksum was computed with its own eight bytes taken as spaces, so they add 8 * 32 =
        // 256 here whatever they hold. The other bytes count as unsigned; a plain char could be
        // negative and spoil the sum for names outside ASCII.
        for (std::size_t i = 0; i < BLOCK; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        return sum == *stored;
    }

    // Splits an entry name into components; empty and "." parts vanish.
    Result<std::vector<std::string>> components_of(std::string const& name)
    {
        if (name.starts_with('/'))
            return fail(fmt::format("the package holds an absolute name: {}", name));
        std::vector<std::string> parts;
        std::size_t start = 0;
        // The bound includes size() so that a trailing slash yields one last empty part, which is
        // dropped: "./a//b/" gives "a" and "b". An empty name or "./" gives no parts at all, which
        // callers have to expect.
        while (start <= name.size()) {
            auto slash = name.find('/', start);
            auto part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part == "..")
                return fail(fmt::format("the package holds a name that leaves its folder: {}", name));
            if (!part.empty() && part != ".")
                parts.push_back(part);
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        return parts;
    }

    // A link may climb out of its own folder only as far as the package's top and only at its
    // start; after the first real name no ".." may follow. Because every folder on the way to a link
    // is a real folder (nothing is written through a link), this keeps every link inside.
    bool link_target_stays_inside(std::string const& target, std::size_t depth_of_parent)
    {
        if (target.empty() || target.starts_with('/'))
            return false;
        // For a link "bin/tool" the parent depth is 1: "../lib/tool" climbs once and passes,
        // "../../lib" climbs twice and is refused. "a/../b" is refused whatever the depth.
        std::size_t climbs = 0;
        bool named = false;
        std::size_t start = 0;
        while (start <= target.size()) {
            auto slash = target.find('/', start);
            auto part = target.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part == "..") {
                if (named)
                    return false;
                ++climbs;
            } else if (!part.empty() && part != ".") {
                named = true;
            }
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        return climbs <= depth_of_parent;
    }

    // Reads the archive strictly forward and borrows the stream, which must outlive it. A short
    // read is an error in each method, so a truncated package is never taken for a complete one.
    class Reader {
    public:
        explicit Reader(std::ifstream& in) : m_in(in) { }

        Result<bool> header(std::array<char, BLOCK>& block)
        {
            m_in.read(block.data(), BLOCK);
            if (m_in.gcount() != static_cast<std::streamsize>(BLOCK))
                return fail("the package ends early");
            return true;
        }

        // Reads `size` bytes of entry data in pieces, then skips the padding.
        template<typename Consumer> Result<void> data(std::uint64_t size, Consumer&& consume)
        {
            // The buffer has a fixed size, so memory use does not follow the size the header
            // claims. An entry of 150000 bytes arrives as 65536, 65536 and 18928 bytes.
            std::vector<char> buffer(1 << 16);
            std::uint64_t left = size;
            while (left > 0) {
                auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
                m_in.read(buffer.data(), want);
                if (m_in.gcount() != want)
                    return fail("the package ends early");
                TV_TRY_VOID(consume(buffer.data(), static_cast<std::size_t>(want)));
                left -= static_cast<std::uint64_t>(want);
            }
            // Data fills whole blocks: 1000 bytes are followed by 24 bytes of padding. The outer
            // remainder turns 512 into 0 for sizes that already end on a block, such as 1024.
            auto padding = (BLOCK - size % BLOCK) % BLOCK;
            if (padding > 0) {
                m_in.ignore(static_cast<std::streamsize>(padding));
                if (m_in.gcount() != static_cast<std::streamsize>(padding))
                    return fail("the package ends early");
            }
            return {};
        }

        Result<std::string> small_data(std::uint64_t size)
        {
            // The whole record is held in memory, so the claimed size is checked before anything
            // is read.
            if (size > MAX_META_BYTES)
                return fail("the package holds an oversized name record");
            std::string out;
            TV_TRY_VOID(data(size, [&](char const* bytes, std::size_t length) -> Result<void> {
                out.append(bytes, length);
                return {};
            }));
            return out;
        }

    private:
        std::ifstream& m_in;
    };

    struct PaxRecords {
        std::optional<std::string> path;
        std::optional<std::string> linkpath;
        std::optional<std::uint64_t> size;
    };

    // Each record reads "length key=value" plus a newline, and the length counts the whole record,
    // its own digits included. "12 path=a/b" with its newline is 12 bytes; the space is at 2, so
    // the 8 bytes from 3 on are the pair. Values may therefore contain newlines. Unknown keys are
    // skipped, and a repeated key keeps its last value.
    Result<PaxRecords> parse_pax(std::string const& text)
    {
        PaxRecords out;
        std::size_t at = 0;
        while (at < text.size()) {
            auto space = text.find(' ', at);
            if (space == std::string::npos)
                return fail("the package holds a malformed pax record");
            std::uint64_t length = 0;
            for (std::size_t i = at; i < space; ++i) {
                // Stopping once the length exceeds the text keeps the multiplication below from
                // overflowing on a long run of digits.
                if (text[i] < '0' || text[i] > '9' || length > text.size())
                    return fail("the package holds a malformed pax record");
                length = length * 10 + static_cast<std::uint64_t>(text[i] - '0');
            }
            // Refuses a length that leaves no room after the space, which includes 0 from a
            // missing number. This also keeps the subtraction below from wrapping and makes the
            // loop advance.
            if (length <= space - at + 1 || at + length > text.size() || text[at + length - 1] != '\n')
                return fail("the package holds a malformed pax record");
            auto record = text.substr(space + 1, at + length - 1 - (space + 1));
            auto equals = record.find('=');
            if (equals == std::string::npos)
                return fail("the package holds a malformed pax record");
            auto key = record.substr(0, equals);
            auto value = record.substr(equals + 1);
            if (key == "path") {
                out.path = value;
            } else if (key == "linkpath") {
                out.linkpath = value;
            } else if (key == "size") {
                std::uint64_t size = 0;
                // Eighteen decimal digits always fit in 64 bits, so the loop below needs no
                // overflow check.
                if (value.empty() || value.size() > 18)
                    return fail("the package holds a malformed pax size");
                for (char c : value) {
                    if (c < '0' || c > '9')
                        return fail("the package holds a malformed pax size");
                    size = size * 10 + static_cast<std::uint64_t>(c - '0');
                }
                out.size = size;
            }
            at += length;
        }
        return out;
    }

    std::string errno_text(int error)
    {
        return std::strerror(error);
    }

    // Opens (creating when missing) each folder of `parts` below `root`, never following a link.
    Result<Fd> open_folders(int root, std::vector<std::string> const& parts, std::size_t count, std::string const& name)
    {
        // Works on a duplicate because each step closes the folder it leaves, while the caller's
        // root must stay open for later entries.
        Fd current(::dup(root));
        if (!current.valid())
            return fail(fmt::format("cannot open the unpack folder: {}", errno_text(errno)));
        for (std::size_t i = 0; i < count; ++i) {
            char const* part = parts[i].c_str();
            int fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) {
                // EEXIST is accepted because the folder may have appeared since the first attempt;
                // the second open then decides whether it really is a folder and not a link.
                if (::mkdirat(current.get(), part, 0755) != 0 && errno != EEXIST)
                    return fail(fmt::format("cannot create {}: {}", name, errno_text(errno)));
                fd = ::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (fd < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return fail(fmt::format("the package writes through a link or a file: {}", name));
                return fail(fmt::format("cannot open a folder for {}: {}", name, errno_text(errno)));
            }
            current = Fd(fd);
        }
        return current;
    }

    std::string random_suffix()
    {
        std::random_device device;
        return fmt::format("{:08x}", device());
    }

} // namespace

Result<void> unpack_tar(std::filesystem::path const& archive, std::filesystem::path const& into, UnpackLimits const& limits)
{
    std::ifstream in(archive, std::ios::binary);
    if (!in)
        return fail("the downloaded package cannot be read");
    Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.valid())
        return fail(fmt::format("cannot open the unpack folder: {}", errno_text(errno)));

    Reader reader(in);
    // These carry over from extension records to the next real entry, and are cleared there.
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    PaxRecords pax;
    std::uint64_t total = 0;
    std::uint64_t entries = 0;
    std::array<char, BLOCK> block {};
    while (true) {
        TV_TRY_VOID(reader.header(block));
        // One block of zeros ends the archive. This is the only successful way out, so a package
        // cut off between two entries fails in header() instead.
        bool zero = std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
        if (zero)
            return {};
        if (!checksum_ok(block))
            return fail("the package is damaged (bad header checksum)");
        // Extension records count as entries too, so a long chain of them also runs into the
        // limit.
        if (++entries > limits.max_entries)
            return fail("the package holds too many entries");
        char type = block[156];
        auto header_size = octal(block.data() + 124, 12);
        if (!header_size)
            return fail("the package is damaged (bad size)");
        std::uint64_t size = pax.size.value_or(*header_size);

        // These records describe what follows and create nothing themselves. 'L' and 'K' hold a
        // long name and a long link target, 'x' holds pax records; a 'g' record is read only to
        // move past it, and its settings are not applied.
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            auto text = TV_TRY(reader.small_data(size));
            if (type == 'L')
                long_name = field(text.data(), text.size());
            else if (type == 'K')
                long_link = field(text.data(), text.size());
            else if (type == 'x')
                pax = TV_TRY(parse_pax(text));
            continue;
        }

        std::string name;
        // A pax path wins over a long name, and that over the header's own field. Only the header
        // form is joined with its prefix: "share/icons" and "a.png" give "share/icons/a.png".
        if (pax.path)
            name = *pax.path;
        else if (long_name)
            name = *long_name;
        else {
            name = field(block.data(), 100);
            auto prefix = field(block.data() + 345, 155);
            if (std::memcmp(block.data() + 257, "ustar", 5) == 0 && !prefix.empty())
                name = prefix + "/" + name;
        }
        std::string link = pax.linkpath ? *pax.linkpath : long_link ? *long_link : field(block.data() + 157, 100);
        // The name, link and size are already copied out. Without the reset, the next entry would
        // inherit them.
        long_name.reset();
        long_link.reset();
        pax = {};

        auto parts = TV_TRY(components_of(name));
        auto mode = octal(block.data() + 100, 8).value_or(0644);

        if (type == '5') {
            if (size != 0)
                return fail(fmt::format("the package is damaged (a folder with data): {}", name));
            // A folder entry for the top itself, such as "./", has no parts and just opens the
            // root. Folders that already exist are accepted, and the mode in the header is not
            // used.
            TV_TRY(open_folders(root.get(), parts, parts.size(), name));
            continue;
        }
        if (parts.empty())
            return fail(fmt::format("the package holds an entry without a name: {}", name));
        auto parent = TV_TRY(open_folders(root.get(), parts, parts.size() - 1, name));
        char const* leaf = parts.back().c_str();

        if (type == '2') {
            if (size != 0)
                return fail(fmt::format("the package is damaged (a link with data): {}", name));
            if (!link_target_stays_inside(link, parts.size() - 1))
                return fail(fmt::format("the package holds a link that leads outside its folder: {}", name));
            if (::symlinkat(link.c_str(), parent.get(), leaf) != 0)
                return fail(fmt::format("cannot create {}: {}", name, errno_text(errno)));
            continue;
        }
        // Regular files only from here on. Hard links, devices and pipes end the unpacking.
        if (type != '0' && type != '\0' && type != '7')
            return fail(fmt::format("the package holds an unsupported entry: {}", name));

        // Adds the declared size, so an entry that exceeds the budget is refused before its file
        // is created.
        total += size;
        if (total > limits.max_total_bytes)
            return fail("the package unpacks to more than the allowed size");
        // Drops write access for group and others along with the set-id and sticky bits, and keeps
        // the owner able to read and write: 0777 becomes 0755, 04755 becomes 0755, 0444 becomes
        // 0644.
        auto file_mode = static_cast<mode_t>(mode & 0755) | S_IRUSR | S_IWUSR;
        // O_EXCL makes a second entry of the same name fail instead of overwriting the first or
        // writing through a link placed there.
        Fd out(::openat(parent.get(), leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
        if (!out.valid())
            return fail(fmt::format("cannot create {}: {}", name, errno_text(errno)));
        TV_TRY_VOID(reader.data(size, [&](char const* bytes, std::size_t length) -> Result<void> {
            // write may take only part of the bytes or be interrupted by a signal, so it is
            // repeated until the piece is out.
            while (length > 0) {
                auto written = ::write(out.get(), bytes, length);
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    return fail(fmt::format("cannot write {}: {}", name, errno_text(errno)));
                }
                bytes += written;
                length -= static_cast<std::size_t>(written);
            }
            return {};
        }));
        // The umask may have narrowed the mode at creation; programs must stay executable.
        ::fchmod(out.get(), file_mode);
    }
}

Result<void> install_package(std::filesystem::path const& archive, std::filesystem::path const& install_dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(install_dir, error) || !fs::is_regular_file(install_dir / INSTALL_MARKER, error))
        return fail(fmt::format(
            "{} is not a program folder the updater may replace; update Tovelin the way it was installed", install_dir.string()));
    auto folder = install_dir.lexically_normal();
    // A trailing slash leaves an empty last component: "/opt/app/" becomes "/opt/app", so that the
    // parent is "/opt" and the name "app".
    if (!folder.has_filename())
        folder = folder.parent_path();
    auto parent = folder.parent_path();
    auto name = folder.filename().string();
    auto suffix = random_suffix();
    // Both working folders sit beside the program folder, because rename cannot move a folder to
    // another file system.
    auto staging = parent / fmt::format(".{}.update-{}", name, suffix);
    auto old = parent / fmt::format(".{}.old-{}", name, suffix);

    // create_directory answers false without an error when the folder exists. That also fails, so
    // nothing is unpacked over, or later deleted from, a folder that this run did not create.
    if (!fs::create_directory(staging, error) || error)
        return fail(fmt::format("cannot create {}: {}", staging.string(), error ? error.message() : "it exists"));
    auto discard_staging = [&] {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    };
    if (auto unpacked = unpack_tar(archive, staging); !unpacked) {
        discard_staging();
        return unpacked;
    }
    // Checked while the old folder is still in place, so a wrong package costs only the staging
    // folder. Without the marker, the next update would also refuse this folder.
    if (!fs::is_regular_file(staging / INSTALL_MARKER, error)) {
        discard_staging();
        return fail("the package is not a Tovelin program folder");
    }
    // From here until the second rename succeeds, nothing stands at the program's path, so the
    // slow work is all done beforehand.
    if (::rename(folder.c_str(), old.c_str()) != 0) {
        // Taken before the cleanup, which may overwrite errno.
        auto why = errno_text(errno);
        discard_staging();
        return fail(fmt::format("cannot move {} aside: {}", folder.string(), why));
    }
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        auto why = errno_text(errno);
        // Puts the old folder back under its own name. If that fails too, it stays under its
        // ".old-" name, and the log line tells where to find it.
        if (::rename(old.c_str(), folder.c_str()) != 0)
            debug::logf("updater: could not put {} back from {}: {}", folder.string(), old.string(), errno_text(errno));
        discard_staging();
        return fail(fmt::format("cannot move the new version into {}: {}", folder.string(), why));
    }
    // The running process keeps its open files; the old folder is no longer needed.
    fs::remove_all(old, error);
    // The new version is already in place, so a leftover old folder is only logged and the update
    // still counts as done.
    if (error)
        debug::logf("updater: could not remove the old program folder {}: {}", old.string(), error.message());
    return {};
}

} // namespace tovelin::updater
