#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

// The device's chat preferences in `app_settings`: "chat.notifications" ("0" = off) and
// "chat.mute.<conversation>" ("1" = muted, unmuting writes "0"), and the open conversation.
// Reads that cannot be made give the defaults; a write that cannot be made is an error of the
// command that asked for it, so a setting that did not stick is never reported as saved.
namespace tovelin::contacts::chat {

[[nodiscard]] std::optional<std::string> kv_get(App&, std::string_view key);
[[nodiscard]] Result<void> kv_set(App&, std::string_view key, std::string_view value);
[[nodiscard]] std::set<std::string> muted_conversations(App&);
[[nodiscard]] bool notifications_on(App&);
// {"notificationsOn": bool, "muted": [ids]}.
[[nodiscard]] nlohmann::ordered_json chat_prefs(App&);
[[nodiscard]] Result<void> chat_set_mute(App&, std::string const& conversation_id, bool muted);
void chat_set_active(App&, std::optional<std::string> conversation_id);
[[nodiscard]] std::optional<std::string> active_conversation(App&);

} // namespace tovelin::contacts::chat
