#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace tovelin::shell {

// True when a stored site record's `name` is the host itself or one of its parent domains
// ("a.b.example.com" and "example.com"), never a mere suffix without a dot boundary. Both shells
// clear one site's data by this rule.
inline bool site_names_host(std::string_view name, std::string_view host)
{
    auto lower = [](std::string_view text) {
        std::string out(text);
        for (auto& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    auto n = lower(name);
    while (!n.empty() && n.front() == '.')
        n.erase(0, 1);
    auto h = lower(host);
    if (n.empty())
        return false;
    return n == h || (h.size() > n.size() && h.ends_with(n) && h[h.size() - n.size() - 1] == '.');
}

} // namespace tovelin::shell
