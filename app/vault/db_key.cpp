#include "vault/db_key.h"

#include "core/debug_log.h"
#include "core/private_file.h"
#include "core/sql.h"
#include "platform/device_key.h"
#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>

namespace tovelin::vault::db_key {

namespace {

constexpr std::size_t KEY_BYTES = 32;

struct FileRead {
    enum class Status { Missing, Failed, Read };
    Status status { Status::Missing };
    std::string error;
    std::vector<std::uint8_t> bytes;
};

FileRead read_key_file(std::filesystem::path const& file)
{
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        if (error == ENOENT)
            return FileRead { FileRead::Status::Missing, {}, {} };
        return FileRead { FileRead::Status::Failed, std::strerror(error), {} };
    }
    FileRead answer { FileRead::Status::Read, {}, {} };
    std::uint8_t chunk[4096];
    for (;;) {
        auto got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            answer = FileRead { FileRead::Status::Failed, std::strerror(errno), {} };
            break;
        }
        if (got == 0)
            break;
        answer.bytes.insert(answer.bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    return answer;
}

Locked wrong_length(std::size_t length)
{
    debug::logf("db: key file unwrapped to {} bytes, not 32", length);
    return Locked { "wrong-length" };
}

Locked not_unlockable(std::string reason)
{
    debug::logf("db: KEY FILE PRESENT BUT NOT UNLOCKABLE ({}) - opening nothing, the file is left as it is", reason);
    return Locked { std::move(reason) };
}

// Puts a path inside an SQL string literal: quotes doubled, backslashes as slashes.
std::string sql_string_path(std::filesystem::path const& path)
{
    std::string out;
    for (char c : path.string()) {
        if (c == '\\')
            out += '/';
        else if (c == '\'')
            out += "''";
        else
            out += c;
    }
    return out;
}

// The first sealed database of the data folder: data that only the present key file opens.
std::optional<std::string> sealed_database(std::filesystem::path const& data_dir)
{
    std::error_code error;
    std::filesystem::directory_iterator entries(data_dir, error);
    for (auto it = entries; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        // Only the ASCII ending matters, so the name is compared as raw bytes.
        auto name = it->path().filename().string();
        if (!name.ends_with(".db"))
            continue;
        auto first_bytes = header(it->path());
        if (first_bytes && *first_bytes != PLAINTEXT_HEADER)
            return name;
    }
    return std::nullopt;
}

// Makes, seals and stores a new database key; with `replace`, in place of an unusable key file.
DbKeyOutcome make_key(platform::DeviceKeyStore& store, std::filesystem::path const& key_file, bool replace)
{
    auto key = platform::random_secret(KEY_BYTES);
    auto sealed = platform::dpapi_protect(store, key.span());
    if (!sealed)
        return NoKey {};

    // 0600 rather than 0666 less the umask: the file holds the sealed database key.
    int error = replace ? replace_private_file(key_file, *sealed) : write_new_private_file(key_file, *sealed);
    if (error == 0) {
        debug::log(replace ? "db: replaced the unusable key file with a new encryption key"
                           : "db: created a new encryption key (first run on this device)");
        return Key { to_hex(key.span()) };
    }
    if (error == EEXIST && !replace) {
        // Another process made the key file at the same moment: use the winner's key.
        auto winner = read_existing(store, key_file);
        return winner ? *winner : DbKeyOutcome { NoKey {} };
    }
    debug::logf("db: could not store a new key file - {} (no database is created without a key)", std::strerror(error));
    return NoKey {};
}

} // namespace

std::string to_hex(std::span<std::uint8_t const> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

bool is_key_hex(std::string_view text)
{
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<std::array<std::uint8_t, 16>> header(std::filesystem::path const& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::array<std::uint8_t, 16> bytes {};
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()))
        return std::nullopt;
    return bytes;
}

std::optional<DbKeyOutcome> read_existing(platform::DeviceKeyStore& store, std::filesystem::path const& key_file,
                                          std::chrono::milliseconds retry_pause)
{
    auto first = read_key_file(key_file);
    if (first.status == FileRead::Status::Missing)
        return std::nullopt;
    if (first.status == FileRead::Status::Failed) {
        debug::logf("db: key file could not be read - {}", first.error);
    } else if (auto opened = platform::dpapi_unprotect(store, first.bytes)) {
        if (opened->size() != KEY_BYTES)
            return wrong_length(opened->size());
        return Key { to_hex(opened->span()) };
    }

    // A secret service that is still starting up can refuse the first lookup: try once more.
    std::this_thread::sleep_for(retry_pause);
    auto second = read_key_file(key_file);
    if (second.status == FileRead::Status::Missing)
        return std::nullopt;
    if (second.status == FileRead::Status::Failed) {
        debug::logf("db: key file could not be read - {}", second.error);
        return not_unlockable("read-failed");
    }
    auto opened = platform::dpapi_unprotect(store, second.bytes);
    if (!opened)
        return not_unlockable("unwrap-failed");
    if (opened->size() != KEY_BYTES)
        return wrong_length(opened->size());
    debug::log("db: key file unlocked on the retry");
    return Key { to_hex(opened->span()) };
}

DbKeyOutcome resolve(platform::DeviceKeyStore& store, std::filesystem::path const& data_dir, std::chrono::milliseconds retry_pause)
{
    auto const key_file = data_dir / KEY_FILE;
    auto existing = read_existing(store, key_file, retry_pause);
    if (existing && std::holds_alternative<Key>(*existing))
        return *existing;

    // A sealed database must never get a fresh key: it would never open again. Its key file, even
    // one that does not open now, is left as it is.
    if (auto sealed = sealed_database(data_dir)) {
        if (existing)
            return *existing;
        debug::logf("db: no key file, but {} is sealed - not making a new key", *sealed);
        return Locked { "key-missing" };
    }

    // Nothing depends on the keys yet. A key file that does not open (an empty one left by a start
    // killed while writing it) is replaced, never trusted; so is a device key that cannot be used.
    if (existing)
        debug::logf("db: the key file cannot be used ({}) and no sealed database depends on it - making a new key",
                    std::get<Locked>(*existing).reason);
    platform::replace_unusable_device_key(store);
    return make_key(store, key_file, existing.has_value());
}

Result<void> migrate_if_plaintext(std::filesystem::path const& database, std::string const& key_hex)
{
    if (!is_key_hex(key_hex))
        return fail("the database key is not 64 hex digits");
    auto first_bytes = header(database);
    if (!first_bytes || *first_bytes != PLAINTEXT_HEADER)
        return {};

    auto temporary = database;
    temporary.replace_extension("encrypting");
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);

    {
        auto connection = TV_TRY(sql::Connection::open(database));
        auto batch = fmt::format("ATTACH DATABASE '{}' AS enc KEY \"x'{}'\";\nSELECT sqlcipher_export('enc');\nDETACH DATABASE enc;",
                                 sql_string_path(temporary), key_hex);
        TV_TRY_VOID(connection.exec(batch));
    }

    std::filesystem::remove(database, ignored);
    std::filesystem::remove(std::filesystem::path(database.string() + "-wal"), ignored);
    std::filesystem::remove(std::filesystem::path(database.string() + "-shm"), ignored);

    std::error_code rename_error;
    std::filesystem::rename(temporary, database, rename_error);
    if (rename_error)
        return fail(rename_error.message());
    debug::logf("db: migrated {} to encrypted at rest", database.string());
    return {};
}

} // namespace tovelin::vault::db_key
