#pragma once

#include "shell.h"

#include <cstdint>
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

// What a person reads about a failure the network layer reports in its own terms (a name that
// does not resolve, a refused or timed-out connection, no route, a failed secure handshake), with
// the host named; none for other failures, whose engine text is shown as it is.
[[nodiscard]] std::optional<std::string> plain_description(std::string_view domain, std::int64_t code, std::string_view host);

// Marks the error page's document, so a script can tell it from the page that replaces it.
inline constexpr std::string_view ERROR_PAGE_MARK = "tovelin-error-page";

// Empties the error page's body (its background stays) and leaves any other document alone.
[[nodiscard]] std::string clear_error_page_script();

// The error page for a failed load, or none for a cancelled load (-999 in "NSURLErrorDomain")
// and the engine's own interruptions (102 and 204 in "WebKitErrorDomain"), which leave the page
// as it is. Every text from the failure is escaped.
[[nodiscard]] std::optional<std::string> error_page(shell::LoadFailure const& failure);

} // namespace tovelin::web::navigation
