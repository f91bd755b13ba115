#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tovelin {
class App;
}

// The device's chat preferences in `app_settings`: "chat.notifications" ("0" = off) and
// "chat.mute.<conversation>" ("1" = muted, unmuting writes "0"), and the open conversation.
// Reads that cannot be made give the defaults; writes that cannot be made are dropped.
namespace tovelin::contacts::chat {

[[nodiscard]] std::optional<std::string> kv_get(App&, std::string_view key);
void kv_set(App&, std::string_view key, std::string_view value);
[[nodiscard]] std::set<std::string> muted_conversations(App&);
[[nodiscard]] bool notifications_on(App&);
// {"notificationsOn": bool, "muted": [ids]}.
[[nodiscard]] nlohmann::ordered_json chat_prefs(App&);
void chat_set_mute(App&, std::string const& conversation_id, bool muted);
void chat_set_active(App&, std::optional<std::string> conversation_id);
[[nodiscard]] std::optional<std::string> active_conversation(App&);

} // namespace tovelin::contacts::chat
