/*
 * Copies the account database and the timer journal into a folder named after the local time, then
 * deletes the oldest folders beyond the limit. The first file error ends the run with a log line.
 * Pruning comes only after the copies have succeeded, so a run that fails deletes no older
 * snapshot.
 */
#include "core/backups.h"

#include "core/debug_log.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace tovelin::backups {

namespace {

// A -wal file can hold committed changes that are not yet in its .db file, so the side files are
// copied along. Those that do not exist are passed over.
constexpr char const* SOURCES[] = {
    "tovelin.db", "tovelin.db-wal", "tovelin.db-shm", "timer-journal.db", "timer-journal.db-wal", "timer-journal.db-shm",
};

// Fixed-width fields from year down to second make name order follow the local clock, which prune
// relies on.
std::string snapshot_name()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

void skipped(std::error_code const& error) { debug::logf("backup: skipped — {}", error.message()); }

} // namespace

void run(std::filesystem::path const& data_dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The timer journal alone is worth a copy too: it holds the time not yet sent, whatever
    // layout the account data has. Ten snapshots bound what the copies take.
    if (!fs::exists(data_dir / "tovelin.db", ec) && !fs::exists(data_dir / "timer-journal.db", ec))
        return;

    auto backup_dir = data_dir / "backups";
    fs::create_directories(backup_dir, ec);
    if (ec)
        return skipped(ec);
    auto snapshot = backup_dir / snapshot_name();
    fs::create_directories(snapshot, ec);
    if (ec)
        return skipped(ec);

    for (auto const* name : SOURCES) {
        auto source = data_dir / name;
        if (!fs::exists(source, ec))
            continue;
        // Two runs within the same second share a folder name; overwriting lets the later one
        // succeed.
        fs::copy_file(source, snapshot / name, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return skipped(ec);
    }

    // Opened only to learn whether the folder can be listed: an error is logged here, while prune
    // would pass over it silently.
    fs::directory_iterator listing(backup_dir, ec);
    if (ec)
        return skipped(ec);
    prune(backup_dir);
    debug::logf("backup: snapshot -> {}", snapshot.string());
}

void prune(std::filesystem::path const& backup_dir)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> folders;
    for (fs::directory_iterator it(backup_dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_error;
        if (it->is_directory(type_error))
            folders.push_back(it->path());
    }
    // Directory iteration has no set order, so sorting is what puts the oldest first.
    std::sort(folders.begin(), folders.end(), [](fs::path const& a, fs::path const& b) { return a.filename().string() < b.filename().string(); });
    // Compared before subtracting because the sizes are unsigned: 13 folders give an excess of 3,
    // while 8 minus 10 would wrap to a huge count.
    std::size_t excess = folders.size() > KEEP_SNAPSHOTS ? folders.size() - KEEP_SNAPSHOTS : 0;
    for (std::size_t i = 0; i < excess; ++i) {
        std::error_code ignored;
        fs::remove_all(folders[i], ignored);
    }
}

} // namespace tovelin::backups
