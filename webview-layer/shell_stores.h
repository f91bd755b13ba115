#pragma once

#include "shell_basics.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The data-stores role of the shell: the web data stores the views browse in (cookies, site data,
// whole stores). Main thread only; completions run later on the main thread.
namespace tovelin::shell {

// One cookie of a web data store.
enum class SameSite { None, Lax, Strict };
struct Cookie {
    std::string name;
    std::string value;
    std::string domain; // as the store gives it, for example with a leading dot
    std::string path;
    bool secure { false };
    bool http_only { false };
    SameSite same_site { SameSite::None };
    bool session { true }; // no expiry date: discarded when the session ends
    bool operator==(Cookie const&) const = default;
};

class Stores {
public:
    virtual ~Stores() = default;

    // Web data stores. A store is named by its profile folder (WebViewSpec::data_folder); a
    // private tab's store belongs to its view alone. Completions run later on the main thread.
    // All cookies of the store the view browses in.
    virtual void read_cookies(std::string_view view_label, std::function<void(Expected<std::vector<Cookie>>)> done) = 0;
    // Adds the cookies to the folder's store as session cookies (opening the store when no view
    // uses it yet); answers how many the store accepted.
    virtual Expected<std::size_t> add_session_cookies(std::filesystem::path const& data_folder, std::vector<Cookie> const& cookies) = 0;
    // Removes every kind of data of the site `host` (records named by the host or by one of its
    // parent domains) from the view's store, then reloads the view; answers how many records went.
    virtual void clear_site_data(std::string_view view_label, std::string_view host, std::function<void(Expected<std::size_t>)> done) = 0;
    // Throws the folder's store away: its data and its folder. Fails while a view still uses it.
    virtual void remove_data_store(std::filesystem::path const& data_folder, std::function<void(Expected<void>)> done) = 0;
};

} // namespace tovelin::shell
