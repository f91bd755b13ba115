#pragma once

#include "core/expected.h"

#include <curl/curl.h>

// libcurl, opened the first time a request or an address check needs it rather than by the
// loader at every start. The library and what it brings along (a second TLS stack, LDAP, SASL,
// SSH, RTMP) cost each start 8-13 ms before main, most of it their set-up code, while a start
// reaches the network only after its first window is shown. Only the code that speaks to libcurl
// (the HTTP client, the address parts of the workspace store) includes this header.
namespace tovelin::http {

// The library's functions the program calls, looked up by name in the opened library.
struct Curl {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_share_init) share_init;
    decltype(&::curl_share_setopt) share_setopt;
    decltype(&::curl_share_cleanup) share_cleanup;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_url) url;
    decltype(&::curl_url_set) url_set;
    decltype(&::curl_url_get) url_get;
    decltype(&::curl_url_strerror) url_strerror;
    decltype(&::curl_url_cleanup) url_cleanup;
    decltype(&::curl_free) free;
};

// The file the loader is asked for: the library's ABI name, what the runtime package installs.
inline constexpr char const* CURL_LIBRARY = "libcurl.so.4";

// The library, opened and set up (curl_global_init) once per process on the first call, from any
// thread; later calls answer at once. When it cannot be opened, lacks a function or fails its
// set-up, every call answers the same message naming the library and why: the network is then
// unreachable, the rest of the program unaffected.
[[nodiscard]] Result<Curl const*> curl();

// The library as curl() gives it once a handle of it exists: a handle is only ever made through
// the functions curl() answered, so the library is open by then.
[[nodiscard]] Curl const& curl_opened();

// Opens `file` and looks up every function, without setting the library up; the library stays
// open for the process's life. Fails with a message naming the file and what is missing.
[[nodiscard]] Result<Curl> open_curl(char const* file);

} // namespace tovelin::http
