#pragma once

#include <curl/curl.h>

#include <string>

namespace stovrin::providers {

// The libcurl functions that the HTTP client calls, taken from the shared library when the first request needs
// them rather than when the program starts: libcurl brings its TLS, LDAP, Kerberos, SSH and RTMP libraries
// along, whose loading and set-up would hold up the first frame and add several MiB to a session that never
// refines.
struct CurlLibrary {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_easy_strerror) easy_strerror = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_free) free = nullptr;
    decltype(&::curl_strequal) strequal = nullptr;
    decltype(&::curl_strnequal) strnequal = nullptr;
};

// libcurl, loaded and set up (curl_global_init) on the first call, from whichever thread makes it; null when the
// library or one of its functions cannot be found or it cannot be set up, with the reason in `why` where given
// ("libcurl could not be loaded: " and the dynamic loader's words, or "libcurl could not be initialised: " and
// libcurl's code). A load that failed is tried again at the next call; once loaded, libcurl stays for the process.
const CurlLibrary* curl_library(std::string* why = nullptr);

// The soname of the libcurl ABI that the program is built against (libcurl4 in Debian).
inline constexpr const char* CURL_SONAME = "libcurl.so.4";

// Points curl_library() at another file (a name or a path, as dlopen() takes it), which its next call loads; the
// library loaded before stays in the process. For tests: a library that is missing, incomplete or cannot be set up.
void _use_curl_file(std::string file);

} // namespace stovrin::providers
