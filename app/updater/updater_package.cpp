#include "updater/updater_package.h"

#include "core/debug_log.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovelin::updater {

namespace {

    constexpr std::size_t BLOCK = 512;

    struct ReadDeleter {
        void operator()(archive* handle) const { archive_read_free(handle); }
    };
    struct WriteDeleter {
        void operator()(archive* handle) const { archive_write_free(handle); }
    };
    using ReadHandle = std::unique_ptr<archive, ReadDeleter>;
    using WriteHandle = std::unique_ptr<archive, WriteDeleter>;

    // Splits an entry name into components; empty and "." parts vanish.
    Result<std::vector<std::string>> components_of(std::string const& name)
    {
        if (name.starts_with('/'))
            return fail(fmt::format("the package holds an absolute name: {}", name));
        std::vector<std::string> parts;
        std::size_t start = 0;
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

    std::string errno_text(int error)
    {
        return std::strerror(error);
    }

    // The reader's complaint in the words the updater uses.
    std::string read_failure(archive* reader)
    {
        std::string said = archive_error_string(reader) ? archive_error_string(reader) : "unknown error";
        if (said.find("Truncated") != std::string::npos)
            return "the package ends early";
        if (said.find("Damaged") != std::string::npos || said.find("Unrecognized") != std::string::npos
            || said.find("checksum") != std::string::npos)
            return "the package is damaged (bad header checksum)";
        return fmt::format("the package cannot be read: {}", said);
    }

    std::string joined(std::vector<std::string> const& parts, std::size_t count)
    {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                out += '/';
            out += parts[i];
        }
        return out;
    }

    // A tar archive closes with zero blocks, which the reader consumes when it meets them; one that
    // stops right after an entry's data was cut short.
    bool ended_with_zero_block(std::filesystem::path const& archive_path, std::int64_t consumed)
    {
        if (consumed < static_cast<std::int64_t>(BLOCK))
            return false;
        std::ifstream in(archive_path, std::ios::binary);
        std::array<char, BLOCK> block {};
        in.seekg(consumed - static_cast<std::int64_t>(BLOCK));
        in.read(block.data(), BLOCK);
        return in.gcount() == static_cast<std::streamsize>(BLOCK) && std::ranges::all_of(block, [](char c) { return c == '\0'; });
    }

    // Reads the package with libarchive and writes it with libarchive's disk writer below the
    // current folder, with its secure-extraction checks on. Our own checks run first on every entry
    // so that a refusal names the entry and the reason, and so that what the writer's checks do not
    // cover (links leading outside, hard links, devices, a name used twice) is refused too.
    Result<void> unpack_here(std::filesystem::path const& archive_path, UnpackLimits const& limits)
    {
        ReadHandle reader(archive_read_new());
        WriteHandle writer(archive_write_disk_new());
        if (!reader || !writer)
            return fail("out of memory");
        archive_read_support_format_tar(reader.get());
        archive_read_support_format_gnutar(reader.get());
        if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
            return fail(read_failure(reader.get()));
        // No owners, no ACLs, no extended attributes, no times: only names, contents and modes.
        archive_write_disk_set_options(writer.get(),
            ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);

        std::set<std::string> files; // every name written so far that is not a folder
        std::set<std::string> folders;
        std::uint64_t total = 0;
        std::uint64_t entries = 0;
        while (true) {
            archive_entry* entry = nullptr;
            int status = archive_read_next_header(reader.get(), &entry);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                return fail(read_failure(reader.get()));
            if (++entries > limits.max_entries)
                return fail("the package holds too many entries");
            std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
            auto parts = TV_TRY(components_of(name));
            auto type = archive_entry_filetype(entry);
            if (archive_entry_hardlink(entry) != nullptr || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK))
                return fail(fmt::format("the package holds an unsupported entry: {}", name));
            if (type != AE_IFDIR && parts.empty())
                return fail(fmt::format("the package holds an entry without a name: {}", name));
            for (std::size_t depth = 1; depth < parts.size() + (type == AE_IFDIR ? 1 : 0); ++depth) {
                auto above = joined(parts, depth);
                if (files.contains(above))
                    return fail(fmt::format("the package writes through a link or a file: {}", name));
            }
            if (parts.empty())
                continue; // the package's own top folder: the unpack folder itself
            auto clean = joined(parts, parts.size());
            if (type == AE_IFDIR)
                folders.insert(clean);
            else if (folders.contains(clean) || !files.insert(clean).second)
                return fail(fmt::format("cannot create {}: it is in the package twice", name));
            if (type == AE_IFLNK) {
                char const* target = archive_entry_symlink(entry);
                if (archive_entry_size(entry) != 0)
                    return fail(fmt::format("the package is damaged (a link with data): {}", name));
                if (!target || !link_target_stays_inside(target, parts.size() - 1))
                    return fail(fmt::format("the package holds a link that leads outside its folder: {}", name));
            } else if (type == AE_IFDIR) {
                if (archive_entry_size(entry) != 0)
                    return fail(fmt::format("the package is damaged (a folder with data): {}", name));
                archive_entry_set_perm(entry, 0755);
            } else {
                total += static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
                if (total > limits.max_total_bytes)
                    return fail("the package unpacks to more than the allowed size");
                // Programs stay executable; nothing becomes set-id, sticky or unreadable to us.
                archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | 0600);
            }
            archive_entry_set_pathname(entry, clean.c_str());
            if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
                return fail(fmt::format("cannot create {}: {}", name, archive_error_string(writer.get())));
            if (type == AE_IFREG) {
                void const* block = nullptr;
                std::size_t length = 0;
                la_int64_t offset = 0;
                while ((status = archive_read_data_block(reader.get(), &block, &length, &offset)) == ARCHIVE_OK) {
                    if (archive_write_data_block(writer.get(), block, length, offset) != ARCHIVE_OK)
                        return fail(fmt::format("cannot write {}: {}", name, archive_error_string(writer.get())));
                }
                if (status != ARCHIVE_EOF)
                    return fail(read_failure(reader.get()));
            }
            if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
                return fail(fmt::format("cannot write {}: {}", name, archive_error_string(writer.get())));
        }
        if (!ended_with_zero_block(archive_path, archive_filter_bytes(reader.get(), 0)))
            return fail("the package ends early");
        // Folder modes are set last, once nothing more is written into them.
        if (archive_write_close(writer.get()) != ARCHIVE_OK)
            return fail(fmt::format("cannot finish unpacking: {}", archive_error_string(writer.get())));
        return {};
    }

    std::string random_suffix()
    {
        std::random_device device;
        return fmt::format("{:08x}", device());
    }

} // namespace

Result<void> unpack_tar(std::filesystem::path const& archive, std::filesystem::path const& into, UnpackLimits const& limits)
{
    if (::access(archive.c_str(), R_OK) != 0)
        return fail("the downloaded package cannot be read");
    int root = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return fail(fmt::format("cannot open the unpack folder: {}", errno_text(errno)));
    auto absolute = std::filesystem::absolute(archive);
    // The disk writer works below the current folder, and its checks want relative names. The
    // unpacking runs on a thread of its own with a working folder of its own (unshare), so no
    // other thread of the program ever sees that folder change.
    Result<void> result = fail("the package could not be unpacked");
    std::thread worker([&] {
        if (::unshare(CLONE_FS) != 0) {
            result = fail(fmt::format("cannot give the unpacking its own folder: {}", errno_text(errno)));
            return;
        }
        if (::fchdir(root) != 0) {
            result = fail(fmt::format("cannot open the unpack folder: {}", errno_text(errno)));
            return;
        }
        result = unpack_here(absolute, limits);
    });
    worker.join();
    ::close(root);
    return result;
}

Result<void> install_package(std::filesystem::path const& archive, std::filesystem::path const& install_dir)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(install_dir, error) || !fs::is_regular_file(install_dir / INSTALL_MARKER, error))
        return fail(fmt::format(
            "{} is not a program folder the updater may replace; update Tovelin the way it was installed", install_dir.string()));
    auto folder = install_dir.lexically_normal();
    if (!folder.has_filename())
        folder = folder.parent_path();
    auto parent = folder.parent_path();
    auto name = folder.filename().string();
    auto suffix = random_suffix();
    auto staging = parent / fmt::format(".{}.update-{}", name, suffix);
    auto old = parent / fmt::format(".{}.old-{}", name, suffix);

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
    if (!fs::is_regular_file(staging / INSTALL_MARKER, error)) {
        discard_staging();
        return fail("the package is not a Tovelin program folder");
    }
    if (::rename(folder.c_str(), old.c_str()) != 0) {
        auto why = errno_text(errno);
        discard_staging();
        return fail(fmt::format("cannot move {} aside: {}", folder.string(), why));
    }
    if (::rename(staging.c_str(), folder.c_str()) != 0) {
        auto why = errno_text(errno);
        if (::rename(old.c_str(), folder.c_str()) != 0)
            debug::logf("updater: could not put {} back from {}: {}", folder.string(), old.string(), errno_text(errno));
        discard_staging();
        return fail(fmt::format("cannot move the new version into {}: {}", folder.string(), why));
    }
    // The running process keeps its open files; the old folder is no longer needed.
    fs::remove_all(old, error);
    if (error)
        debug::logf("updater: could not remove the old program folder {}: {}", old.string(), error.message());
    return {};
}

} // namespace tovelin::updater
