#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The saved session cookies of a workspace: the record, its JSON form, the rule that leaves some
// domains out, the log-list formatting and the list of workspaces already replayed this run.
namespace tovelin::vault::sessioncookies {

inline constexpr std::string_view FILE_NAME = "session_cookies.bin";

// One saved session cookie. same_site: 0 none or unknown, 1 lax, 2 strict.
struct CookieRec {
    std::string name;
    std::string value;
    std::string domain; // as the store gave it
    std::string path;
    bool secure { false };
    bool http_only { false };
    std::int32_t same_site { 0 };
    bool operator==(CookieRec const&) const = default;
};

// A compact JSON array with the keys "name", "value", "domain", "path", "secure", "http_only",
// "same_site" in this order.
[[nodiscard]] std::string to_json_text(std::vector<CookieRec> const&);
// Reads such an array: every key required ("missing field `<key>`"), a key given twice refused,
// unknown keys ignored.
[[nodiscard]] Result<std::vector<CookieRec>> from_json_text(std::string_view text);

// The records to keep and the names of those left out (Google's, its user content's and
// YouTube's domains and their subdomains), both in input order.
struct Split {
    std::vector<CookieRec> keep;
    std::vector<std::string> left_out;
};
[[nodiscard]] Split continuation_split(std::vector<CookieRec> const&);
// At most 200 bytes: a longer text is cut to 197 bytes on a character boundary and "..." added.
[[nodiscard]] std::string cap(std::string_view text);
// The names joined with ", " and capped.
[[nodiscard]] std::string cookie_names(std::vector<CookieRec> const&);
[[nodiscard]] std::string join_capped(std::vector<std::string> const& names);

// Workspaces whose saved cookies were replayed (or tried) in an App's run; the window layer,
// which builds the tab views that replay them, keeps the App's list.
struct Booted {
    std::mutex mutex; // guards ids
    std::vector<std::string> ids;
};
// Adds the id and answers true when it was not in the list yet.
[[nodiscard]] bool claim_boot(Booted&, std::string_view workspace_id);
[[nodiscard]] std::vector<std::string> booted_ids(Booted&);
// Removes every entry equal to the id, so the next tab view replays again.
void profile_closed(Booted&, std::string_view workspace_id);

// The sealed file's bytes for the records (platform sealing under the device key); none when
// sealing fails.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> seal(App& app, std::vector<CookieRec> const&);
enum class OpenError { Unseal, Format };
[[nodiscard]] std::expected<std::vector<CookieRec>, OpenError> open_sealed(App& app, std::vector<std::uint8_t> const& bytes);

} // namespace tovelin::vault::sessioncookies
