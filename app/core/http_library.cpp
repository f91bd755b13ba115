#include "core/http_library.h"

#include "core/debug_log.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <string>

namespace tovelin::http {

namespace {

// Looks `name` up in `library` into `slot`; the first name not found is kept in `missing`.
template<typename Function>
void look_up(void* library, char const* name, Function& slot, std::string& missing)
{
    void* found = ::dlsym(library, name);
    if (!found && missing.empty())
        missing = name;
    slot = reinterpret_cast<Function>(found);
}

} // namespace

Result<Curl> open_curl(char const* file)
{
    // Bound now: a function missing from an older library fails here, not at its first call.
    void* library = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        char const* why = ::dlerror();
        return fail(fmt::format("the network library {} could not be loaded: {}", file, why ? why : "no reason given"));
    }
    Curl api {};
    std::string missing;
    look_up(library, "curl_global_init", api.global_init, missing);
    look_up(library, "curl_easy_init", api.easy_init, missing);
    look_up(library, "curl_easy_setopt", api.easy_setopt, missing);
    look_up(library, "curl_easy_perform", api.easy_perform, missing);
    look_up(library, "curl_easy_getinfo", api.easy_getinfo, missing);
    look_up(library, "curl_easy_strerror", api.easy_strerror, missing);
    look_up(library, "curl_easy_cleanup", api.easy_cleanup, missing);
    look_up(library, "curl_share_init", api.share_init, missing);
    look_up(library, "curl_share_setopt", api.share_setopt, missing);
    look_up(library, "curl_share_cleanup", api.share_cleanup, missing);
    look_up(library, "curl_slist_append", api.slist_append, missing);
    look_up(library, "curl_slist_free_all", api.slist_free_all, missing);
    look_up(library, "curl_url", api.url, missing);
    look_up(library, "curl_url_set", api.url_set, missing);
    look_up(library, "curl_url_get", api.url_get, missing);
    look_up(library, "curl_url_strerror", api.url_strerror, missing);
    look_up(library, "curl_url_cleanup", api.url_cleanup, missing);
    look_up(library, "curl_free", api.free, missing);
    if (!missing.empty()) {
        ::dlclose(library);
        return fail(fmt::format("the network library {} could not be used: it has no {}", file, missing));
    }
    // Never closed: the library's global state and its handles live as long as the process.
    return api;
}

Result<Curl const*> curl()
{
    // Made once by whichever thread asks first (a static's initialisation runs once even when
    // several threads meet it); curl_global_init runs inside it, so it too runs once, before any
    // handle of the library exists. That is after other threads have started, unlike the other
    // libraries' set-up: no other code of the process calls libcurl, and what its set-up starts
    // beneath it (OpenSSL 3) sets itself up safely from any thread.
    static Result<Curl> const opened = []() -> Result<Curl> {
        auto api = open_curl(CURL_LIBRARY);
        if (!api)
            return api;
        if (auto code = api->global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            return fail(fmt::format("the network library {} could not be set up: {}", CURL_LIBRARY, api->easy_strerror(code)));
        // Where in a start the library's opening falls, beside start-up's own steps.
        debug::trace("network library opened");
        return api;
    }();
    if (!opened)
        return fail(opened.error());
    return &*opened;
}

Curl const& curl_opened()
{
    auto api = curl();
    TV_VERIFY(api.has_value());
    return **api;
}

} // namespace tovelin::http
