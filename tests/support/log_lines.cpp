/*
 * Reads the debug log's text dump back as separate messages a test can compare.
 */
#include "support/log_lines.h"

#include "core/debug_log.h"

#include <sstream>

namespace tovelin::testing {

std::vector<std::string> log_lines(std::string_view tag)
{
    std::vector<std::string> lines;
    std::istringstream dump(debug::debug_dump());
    std::string line;
    std::getline(dump, line); // the dump's header
    while (std::getline(dump, line)) {
        auto space = line.find(' ');
        // Cuts at the first space only, so later spaces stay; without one, the line stays whole.
        std::string message = space == std::string::npos ? line : line.substr(space + 1);
        if (message.starts_with(tag))
            lines.push_back(message);
    }
    return lines;
}

} // namespace tovelin::testing
