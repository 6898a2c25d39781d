// Stand-ins for a libcurl that cannot serve, loaded by the client in place of the real one (providers::_use_curl_file):
// FAKE_CURL_INCOMPLETE has curl_global_init and nothing else, as a library of another ABI might; the others have
// every function the client takes, and FAKE_CURL_FAILING_INIT cannot be set up, FAKE_CURL_NO_HANDLE gives no
// handles. No function here is meant to do a transfer.
// The functions are defined here under their own names, which the type-checking macros would take over.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

extern "C" {

CURLcode curl_global_init(long) {
#ifdef FAKE_CURL_FAILING_INIT
    return CURLE_FAILED_INIT;
#else
    return CURLE_OK;
#endif
}

#ifndef FAKE_CURL_INCOMPLETE
const char* curl_easy_strerror(CURLcode code) {
    return code == CURLE_FAILED_INIT ? "Failed initialization" : "Unknown error";
}
CURL* curl_easy_init() {
    return nullptr;
}
CURLcode curl_easy_setopt(CURL*, CURLoption, ...) {
    return CURLE_FAILED_INIT;
}
CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
    return CURLE_FAILED_INIT;
}
void curl_easy_cleanup(CURL*) {}
CURLM* curl_multi_init() {
    return nullptr;
}
CURLMcode curl_multi_add_handle(CURLM*, CURL*) {
    return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_perform(CURLM*, int*) {
    return CURLM_BAD_HANDLE;
}
CURLMsg* curl_multi_info_read(CURLM*, int*) {
    return nullptr;
}
CURLMcode curl_multi_poll(CURLM*, curl_waitfd[], unsigned int, int, int*) {
    return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_remove_handle(CURLM*, CURL*) {
    return CURLM_BAD_HANDLE;
}
CURLMcode curl_multi_cleanup(CURLM*) {
    return CURLM_BAD_HANDLE;
}
curl_slist* curl_slist_append(curl_slist*, const char*) {
    return nullptr;
}
void curl_slist_free_all(curl_slist*) {}
CURLU* curl_url() {
    return nullptr;
}
CURLUcode curl_url_set(CURLU*, CURLUPart, const char*, unsigned int) {
    return CURLUE_BAD_HANDLE;
}
CURLUcode curl_url_get(CURLU*, CURLUPart, char**, unsigned int) {
    return CURLUE_BAD_HANDLE;
}
void curl_url_cleanup(CURLU*) {}
void curl_free(void*) {}
int curl_strequal(const char*, const char*) {
    return 0;
}
int curl_strnequal(const char*, const char*, size_t) {
    return 0;
}
#endif
}
