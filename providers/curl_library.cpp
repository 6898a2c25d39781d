#include "providers/curl_library.h"

#include <dlfcn.h>
#include <mutex>

namespace stovrin::providers {
namespace {

// The soname of the libcurl ABI that the program is built against (libcurl4 in Debian).
constexpr const char* CURL_SONAME = "libcurl.so.4";

template <typename Function> bool resolve(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    return slot != nullptr;
}

bool load(CurlLibrary& lib) {
    // Never closed: libcurl keeps its set-up for the rest of the process.
    void* handle = dlopen(CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    const bool found =
        resolve(handle, "curl_global_init", lib.global_init) && resolve(handle, "curl_easy_init", lib.easy_init) &&
        resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
        resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
        resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
        resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) && resolve(handle, "curl_multi_init", lib.multi_init) &&
        resolve(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
        resolve(handle, "curl_multi_perform", lib.multi_perform) &&
        resolve(handle, "curl_multi_info_read", lib.multi_info_read) &&
        resolve(handle, "curl_multi_poll", lib.multi_poll) &&
        resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
        resolve(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
        resolve(handle, "curl_slist_append", lib.slist_append) &&
        resolve(handle, "curl_slist_free_all", lib.slist_free_all) && resolve(handle, "curl_url", lib.url) &&
        resolve(handle, "curl_url_set", lib.url_set) && resolve(handle, "curl_url_get", lib.url_get) &&
        resolve(handle, "curl_url_cleanup", lib.url_cleanup) && resolve(handle, "curl_free", lib.free) &&
        resolve(handle, "curl_strequal", lib.strequal) && resolve(handle, "curl_strnequal", lib.strnequal);
    // libcurl 7.84 and later (Debian 12 has 7.88) set themselves up thread-safely, so the first request's
    // worker may do it while the GUI thread runs.
    return found && lib.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

} // namespace

const CurlLibrary* curl_library() {
    static CurlLibrary lib;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] { loaded = load(lib); });
    return loaded ? &lib : nullptr;
}

} // namespace stovrin::providers
