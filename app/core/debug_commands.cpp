/*
 * Connects the log to the command registry: debug_note passes its required "line" argument to the
 * log, and the other three commands hand back what the log functions return.
 */
#include "core/debug_commands.h"

#include "core/commands.h"
#include "core/debug_log.h"

namespace tovelin::debug {

void register_commands(commands::Registry& registry)
{
    registry.add("debug_note", [](commands::Call& call) -> Result<nlohmann::json> {
        auto line = TV_TRY(call.required<std::string>("line"));
        debug_note(line);
        return nlohmann::json(nullptr);
    });
    registry.add("debug_log_path", [](commands::Call&) -> Result<nlohmann::json> { return nlohmann::json(debug_log_path()); });
    registry.add("debug_dump", [](commands::Call&) -> Result<nlohmann::json> { return nlohmann::json(debug_dump()); });
    registry.add("debug_dump_previous", [](commands::Call&) -> Result<nlohmann::json> {
        // A missing previous log is a normal answer, sent as null and not as an error.
        auto previous = debug_dump_previous();
        return previous ? nlohmann::json(*previous) : nlohmann::json(nullptr);
    });
}

} // namespace tovelin::debug
