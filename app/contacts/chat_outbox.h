#pragma once

#include "core/app.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Chat messages that could not reach the product API wait in `chat_outbox` (local to the device,
// never synchronised) and are sent, in queue order, by the next chat poll. Each row carries the
// key its first attempt was sent with, so a message whose reply was lost is stored once.
namespace tovelin::contacts::chat {

inline constexpr std::size_t DRAIN_BATCH = 50;

// A fresh idempotency key: 32 hexadecimal digits from the system's secure random source.
[[nodiscard]] std::string new_client_key();

// Inserts one row; answers its id, or none when the database cannot take it.
[[nodiscard]] std::optional<std::int64_t> queue_outbox(App&, std::string const& conversation_id, std::optional<std::string> const& kind,
                                                       std::string const& body, std::string const& client_key);

// Sends up to 50 queued rows in id order. A row the server takes (any 2xx) or refuses for itself
// (a 4xx other than 401/408/425/429: logged "chat: outbox message dropped ({})") is deleted;
// no reply or a busy server stops the drain with this row and the later ones kept. Answers the
// rows sent or dropped.
std::size_t drain_outbox(App&, std::string const& token);

// A queued message as the chat screen shows it: id "outbox-{row}", seq 0, kind "text" when none.
[[nodiscard]] nlohmann::ordered_json pending_message(std::int64_t row_id, std::string const& conversation_id, std::string const& sender_id,
                                                     std::optional<std::string> const& kind, std::string const& body, std::int64_t unix_seconds);

} // namespace tovelin::contacts::chat
