#include "providers/curl_library.h"

#include <atomic>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <vector>

namespace stovrin::providers {
namespace {

template <typename Function> bool resolve(void* handle, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(dlsym(handle, name));
    return slot != nullptr;
}

// The failure to load, with the dynamic loader's account of its last failure on this thread.
std::string load_failure() {
    const char* text = dlerror();
    return std::string("libcurl could not be loaded: ") + (text != nullptr ? text : "no reason given");
}

// Loads `file` into `lib` and sets libcurl up; on failure closes it again and says why.
bool load(CurlLibrary& lib, const std::string& file, std::string& why) {
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        why = load_failure();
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
    if (!found) {
        why = load_failure();
        dlclose(handle);
        return false;
    }
    // libcurl 7.84 and later (Debian 12 has 7.88) set themselves up thread-safely, so the first request's
    // worker may do it while the GUI thread runs.
    if (const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        why = "libcurl could not be initialised: curl_global_init returned " + std::to_string(static_cast<int>(code)) +
              " (" + lib.easy_strerror(code) + ")";
        dlclose(handle);
        return false;
    }
    // Never closed: libcurl keeps its set-up for the rest of the process.
    return true;
}

std::mutex loading;
std::string curl_file = CURL_SONAME;
std::atomic<const CurlLibrary*> loaded{nullptr};

// Every library loaded, kept for the rest of the process: a request on a detached thread may still use one while the
// process exits, and a test's library may be in use when the next one is loaded.
std::vector<std::unique_ptr<CurlLibrary>>& kept() {
    static auto* const libraries = new std::vector<std::unique_ptr<CurlLibrary>>;
    return *libraries;
}

} // namespace

const CurlLibrary* curl_library(std::string* why) {
    if (const CurlLibrary* lib = loaded.load(std::memory_order_acquire)) {
        return lib;
    }
    const std::lock_guard lock(loading);
    if (const CurlLibrary* lib = loaded.load(std::memory_order_relaxed)) {
        return lib;
    }
    auto lib = std::make_unique<CurlLibrary>();
    std::string reason;
    if (!load(*lib, curl_file, reason)) {
        if (why != nullptr) {
            *why = std::move(reason);
        }
        return nullptr;
    }
    kept().push_back(std::move(lib));
    loaded.store(kept().back().get(), std::memory_order_release);
    return kept().back().get();
}

void _use_curl_file(std::string file) {
    const std::lock_guard lock(loading);
    curl_file = std::move(file);
    loaded.store(nullptr, std::memory_order_release);
}

} // namespace stovrin::providers
