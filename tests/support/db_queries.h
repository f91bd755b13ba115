#pragma once

#include "core/db_handle.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::testing {

// Runs SQL under the database lock; fails the calling test on an error.
inline void exec_sql(DbState& state, std::string const& sql)
{
    auto guard = state.db.lock_or_error();
    ASSERT_TRUE(guard);
    auto done = (*guard)->exec(sql);
    ASSERT_TRUE(done) << done.error() << "\n" << sql;
}

// Column 0 of the first row as text: "<null>" for NULL, "<none>" without a row, "<error: ...>" when
// the statement fails, "<poisoned>" when the lock is.
inline std::string cell_text(DbState& state, std::string const& sql)
{
    auto guard = state.db.lock_or_error();
    if (!guard)
        return "<poisoned>";
    auto statement = (*guard)->prepare(sql);
    if (!statement)
        return "<error: " + statement.error() + ">";
    auto row = statement->step();
    if (!row)
        return "<error: " + row.error() + ">";
    if (!*row)
        return "<none>";
    return statement->column_is_null(0) ? "<null>" : statement->column_text(0);
}

} // namespace tovelin::testing
