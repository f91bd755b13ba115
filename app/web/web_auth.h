#pragma once

#include <string_view>

namespace tovelin::web {

// A sign-in page of an identity provider (the address in any letter case, query included): such
// pages open as popup windows and get more time before a silent load counts as stalled.
[[nodiscard]] bool is_auth_popup_url(std::string_view url);

} // namespace tovelin::web
