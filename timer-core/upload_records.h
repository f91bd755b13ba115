#pragma once

#include "journal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The records in which entries and integrity events travel to the account's cloud store: the
// payload of one entry (the journal's column names) and the six-key change envelope of the sync
// push. Objects are written with their keys in ascending order.
namespace tovelin::timer_core {

// The eleven-key payload of one entry; push bookkeeping and `synced` are never sent.
[[nodiscard]] nlohmann::json segment_to_json(Segment const&);
// Reads a pulled payload; none when a required key is missing or of the wrong type.
[[nodiscard]] std::optional<Segment> json_to_segment(nlohmann::json const&);

// Readers of one member of a pulled record: a text, or an integer (no fraction, no exponent)
// within the signed 64-bit range; none when missing or of another type.
[[nodiscard]] std::optional<std::string> read_optional_text(nlohmann::json const& object, char const* key);
[[nodiscard]] std::optional<std::int64_t> read_i64(nlohmann::json const& object, char const* key);

// The change carrying one entry, with its ordering stamp. An entry without an account of its own
// goes up under the pushing account.
[[nodiscard]] nlohmann::json segment_change(Segment const&, std::int64_t stamp_ms, std::string const& push_account);
// The change carrying one integrity event; every event of a batch carries the batch time.
[[nodiscard]] nlohmann::json integrity_change(IntegrityEvent const&, std::int64_t batch_ms);

} // namespace tovelin::timer_core
