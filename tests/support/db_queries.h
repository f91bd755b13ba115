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

} // namespace tovelin::testing
