#include "core/debug_log.h"

#include <gtest/gtest.h>

// The log ring is process-wide: every test of this program starts with it empty, so a repeated
// or reordered test sees what it did itself only.
namespace {

class FreshRun : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override
    {
        tovelin::debug::testing::reset();
    }
};

bool const INSTALLED = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
    return true;
}();

} // namespace
