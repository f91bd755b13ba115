#include "web/web_auth.h"

#include <string>

namespace tovelin::web {

bool is_auth_popup_url(std::string_view url)
{
    // Tested in this order; the same pieces are in the link-open page script.
    static constexpr std::string_view PIECES[] = {
        "accounts.google.com",
        "/gsi/",
        "oauth",
        "login.microsoftonline.",
        "login.live.com",
        "appleid.apple.com",
        "facebook.com/dialog/",
        "github.com/login",
        "/authorize",
    };
    std::string lower(url);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto piece : PIECES) {
        if (lower.find(piece) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace tovelin::web
