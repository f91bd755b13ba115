#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovelin::testing {

// Messages of the debug log's ring (time stamps cut off) that start with `tag`, oldest first.
std::vector<std::string> log_lines(std::string_view tag = {});

} // namespace tovelin::testing
