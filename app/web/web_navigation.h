#pragma once

#include "shell.h"

#include <optional>
#include <string>
#include <string_view>

// The page a tab shows in place of the engine's blank failure.
namespace tovelin::web::navigation {

// "&" -> "&amp;" first, then "<", ">" and the double quote; single quotes stay.
[[nodiscard]] std::string html_escape(std::string_view text);

// The host part of an address for the title: after the first "://" up to the next "://" or "/",
// or the whole text when it holds no "://".
[[nodiscard]] std::string host_part(std::string_view url);

// The error page for a failed load, or none for a cancelled load (-999 in "NSURLErrorDomain")
// and the engine's own interruptions (102 and 204 in "WebKitErrorDomain"), which leave the page
// as it is. Every text from the failure is escaped.
[[nodiscard]] std::optional<std::string> error_page(shell::LoadFailure const& failure);

} // namespace tovelin::web::navigation
