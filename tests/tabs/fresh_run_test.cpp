#include "core/debug_log.h"
#include "tabs/tabs_guards.h"

#include <gtest/gtest.h>

// The guards and the log ring are process-wide: every test of this program starts with both
// empty, so a repeated or reordered test sees what it did itself only.
namespace {

class FreshRun : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override
    {
        tovelin::debug::testing::reset();
        tovelin::tabs::reset_guards();
    }
};

bool const INSTALLED = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshRun);
    return true;
}();

} // namespace
