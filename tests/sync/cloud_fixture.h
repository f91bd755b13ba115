#pragma once

#include "core/db_open.h"
#include "core/debug_log.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_push.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::testing {

// 64 hex digits for the account databases the cloud-sync tests open.
inline constexpr char const* CLOUD_TEST_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff0";

// Every module's schema steps, as the program puts them into its App at start.
inline Schema program_schema()
{
    Schema schema;
    startup::add_all_schema_steps(schema);
    return schema;
}

// A real account database (SQLCipher, keyed) with the program's full schema.
class CloudDbFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        auto opened = open_account_db(program_schema(), dir.path(), "acct-1", std::string(CLOUD_TEST_KEY));
        ASSERT_TRUE(opened) << opened.error();
        db = std::move(*opened);
    }

    void exec(std::string const& sql)
    {
        auto done = db.exec(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    // Column 0 of the first row as text: "<null>" for NULL, "<none>" without a row.
    std::string text(std::string const& sql)
    {
        auto statement = db.prepare(sql);
        if (!statement)
            return "<error: " + statement.error() + ">";
        auto row = statement->step();
        if (!row)
            return "<error: " + row.error() + ">";
        if (!*row)
            return "<none>";
        return statement->column_is_null(0) ? "<null>" : statement->column_text(0);
    }
    std::int64_t count(std::string const& sql) { return std::stoll(text(sql)); }
    bool logged(std::string const& line) { return debug::debug_dump().find(line) != std::string::npos; }

    TempDir dir;
    sql::Connection db;
};

} // namespace tovelin::testing
