#pragma once

#include "core/app.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The chat poll: sends the outbox, fetches the messages that arrived since the stored cursor
// (at most 5 pages), raises one alert for the latest message from someone else in a conversation
// that is neither muted nor open, and tells the views with "chat-updates". Run by the sync cycle
// and by `chat_poll_now`; polls never overlap.
namespace tovelin::contacts::chat {

inline constexpr int MAX_PAGES = 5;
inline constexpr std::size_t PREVIEW_CHARS = 120;

// Answers how many messages the feed returned, or 0 when another poll runs or nobody is signed in.
std::uint64_t poll_chat_updates(App&);

// The first `count` characters (Unicode scalar values) of UTF-8 text, never a broken character.
[[nodiscard]] std::string first_chars(std::string const& text, std::size_t count);

} // namespace tovelin::contacts::chat
