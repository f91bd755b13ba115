#pragma once

#include "active_timer.h"
#include "journal.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tovelin::timer_core::testing {

// Both clocks move only when told to; the wall clock can also be set back on its own.
class FakeClock final : public Clock {
public:
    std::chrono::nanoseconds monotonic() const override { return std::chrono::nanoseconds(m_mono.load()); }
    std::int64_t wall_unix_ms() const override { return m_wall_ms.load(); }
    void advance(std::chrono::nanoseconds span)
    {
        m_mono += span.count();
        m_wall_ms += std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
    }
    void set_wall_unix(std::int64_t seconds) { m_wall_ms = seconds * 1000; }

private:
    std::atomic<std::int64_t> m_mono { 5'000'000'000'000 };
    std::atomic<std::int64_t> m_wall_ms { 1'700'000'000'000 };
};

inline constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A second, raw connection to the journal file for looking and for writing what the library never
// writes itself (old schemas, stray rows).
class Raw {
public:
    Raw(std::filesystem::path const& path, std::optional<std::string> const& key)
    {
        sqlite3_open(path.c_str(), &m_db);
        if (key)
            exec("PRAGMA key = \"x'" + *key + "'\";");
    }
    ~Raw() { sqlite3_close(m_db); }
    Raw(Raw const&) = delete;
    Raw& operator=(Raw const&) = delete;

    // Runs a batch; "" on success, else the error.
    std::string exec(std::string const& sql)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
            return "";
        std::string error = message ? message : "error";
        sqlite3_free(message);
        return error;
    }
    // Column 0 of the first row as text: "<null>", "<none>" or "<error: ...>".
    std::string text(std::string const& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::string("<error: ") + sqlite3_errmsg(m_db) + ">";
        std::string out = "<none>";
        int rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW)
            out = sqlite3_column_type(statement, 0) == SQLITE_NULL ? "<null>" : reinterpret_cast<char const*>(sqlite3_column_text(statement, 0));
        else if (rc != SQLITE_DONE)
            out = std::string("<error: ") + sqlite3_errmsg(m_db) + ">";
        sqlite3_finalize(statement);
        return out;
    }
    std::int64_t count(std::string const& sql) { return std::stoll(text(sql)); }
    // The steps of the statement's query plan, joined by " | ".
    std::string plan(std::string const& sql)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(m_db, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return std::string("<error: ") + sqlite3_errmsg(m_db) + ">";
        std::string out;
        while (sqlite3_step(statement) == SQLITE_ROW)
            out += (out.empty() ? "" : " | ") + std::string(reinterpret_cast<char const*>(sqlite3_column_text(statement, 3)));
        sqlite3_finalize(statement);
        return out;
    }

private:
    sqlite3* m_db { nullptr };
};

// A fresh encrypted journal in a temp folder, on a fake clock.
class JournalTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }

    void open()
    {
        journal.reset();
        auto opened = Journal::open_keyed(path(), std::string(KEY), clock);
        ASSERT_TRUE(opened) << opened.error();
        journal = std::make_unique<Journal>(std::move(*opened));
    }
    std::filesystem::path path() const { return dir / "timer-journal.db"; }
    Raw raw() { return Raw(path(), std::string(KEY)); }
    Journal& j() { return *journal; }

    // A closed entry inserted through the library; answers its id.
    std::string closed(std::string const& ws, std::string const& cat, std::int64_t start, std::int64_t dur,
        std::optional<std::string> account = std::nullopt, std::string const& reason = "manual")
    {
        auto id = j().add_closed_segment(ws, cat, start, dur, std::nullopt, account, std::nullopt, reason);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    tovelin::testing::TempDir dir;
    FakeClock clock;
    std::unique_ptr<Journal> journal;
};

} // namespace tovelin::timer_core::testing
