#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

// The database's work, counted in steps of its virtual machine on every connection opened while a
// `CountedSteps` lives: how much a command read, whatever the machine's speed or load. A test
// makes one before its fixture opens the database (the count is read and reset by the test).
// Needs the test folder linked with the database library.
namespace tovelin::testing {

class CountedSteps {
public:
    CountedSteps() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    ~CountedSteps() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    CountedSteps(CountedSteps const&) = delete;
    CountedSteps& operator=(CountedSteps const&) = delete;

    static void reset() { steps() = 0; }
    [[nodiscard]] static std::int64_t read() { return steps(); }

private:
    static constexpr int PER_TICK = 16;

    static std::atomic<std::int64_t>& steps()
    {
        static std::atomic<std::int64_t> counted { 0 };
        return counted;
    }
    static int tick(void*)
    {
        steps() += PER_TICK;
        return 0;
    }
    static int watch(sqlite3* db, char const**, sqlite3_api_routines const*)
    {
        sqlite3_progress_handler(db, PER_TICK, &tick, nullptr);
        return SQLITE_OK;
    }
};

// The statements compiled on every connection opened while a `CountedCompiles` lives, counted by
// the authorizer SQLite asks while it compiles one (never as it runs): a statement on a table with
// triggers compiles them too, so a statement compiled a row costs far more than the row's own
// step. Made, read and reset like `CountedSteps`.
class CountedCompiles {
public:
    CountedCompiles() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    ~CountedCompiles() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&watch)); }
    CountedCompiles(CountedCompiles const&) = delete;
    CountedCompiles& operator=(CountedCompiles const&) = delete;

    static void reset() { asked() = 0; }
    [[nodiscard]] static std::int64_t read() { return asked(); }

private:
    static std::atomic<std::int64_t>& asked()
    {
        static std::atomic<std::int64_t> counted { 0 };
        return counted;
    }
    static int authorize(void*, int, char const*, char const*, char const*, char const*)
    {
        ++asked();
        return SQLITE_OK;
    }
    static int watch(sqlite3* db, char const**, sqlite3_api_routines const*)
    {
        sqlite3_set_authorizer(db, &authorize, nullptr);
        return SQLITE_OK;
    }
};

} // namespace tovelin::testing
