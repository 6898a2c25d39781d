#include "providers/http_post.h"

#include "providers/curl_library.h"
#include "text/utf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace stovrin::providers {
namespace {

using Clock = std::chrono::steady_clock;

// The libcurl of the exchange under way on this thread; everything below runs only while there is one.
thread_local const CurlLibrary* exchange_library = nullptr;

const CurlLibrary& api() {
    return *exchange_library;
}

// Why a callback stopped the transfer.
enum class Stop { None, BodyLimit, HeaderLimit, NotStored, Asked };

// The flag of the innermost StopWhen of this thread.
thread_local const std::atomic<bool>* stop_flag = nullptr;

bool stop_asked() {
    return stop_flag != nullptr && stop_flag->load(std::memory_order_relaxed);
}

// State shared with libcurl's callbacks during one transfer.
struct Transfer {
    CURL* curl = nullptr;
    std::chrono::milliseconds idle{};
    Clock::time_point start;
    Clock::time_point last_activity;
    bool connected = false;
    curl_off_t downloaded = -1;
    curl_off_t uploaded = -1;
    bool timed_out = false;
    long status = 0;
    std::string reason;
    std::string retry_after;
    bool head_ended = false; // the final response's head; what comes through on_header after it is a trailer
    std::string body;
    std::size_t header_bytes = 0;
    Stop stop = Stop::None;
};

// A reason phrase is opaque bytes; UTF-8 is taken as such, anything else as ISO-8859-1 like most HTTP stacks.
std::string decode_reason(std::string_view raw) {
    if (!text::utf8::first_invalid(raw)) {
        return std::string(raw);
    }
    std::string out;
    for (const char c : raw) {
        text::utf8::append(out, static_cast<unsigned char>(c));
    }
    return out;
}

void note_status_line(Transfer& t, std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) {
        return;
    }
    long code = 0;
    for (std::size_t k = space + 1; k < space + 4; ++k) {
        if (line[k] < '0' || line[k] > '9') {
            return;
        }
        code = code * 10 + (line[k] - '0');
    }
    // Interim 1xx responses precede the real one.
    if (code >= 100 && code < 200) {
        return;
    }
    t.status = code;
    t.reason = line.size() > space + 4 ? decode_reason(line.substr(space + 5)) : std::string();
    t.retry_after.clear();
}

// Keeps the value of a Retry-After header line of the response under way.
void note_retry_after(Transfer& t, std::string_view line) {
    constexpr std::string_view NAME = "retry-after:";
    if (line.size() < NAME.size() || api().strnequal(line.data(), NAME.data(), NAME.size()) == 0) {
        return;
    }
    line.remove_prefix(NAME.size());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    t.retry_after = std::string(line.substr(0, 64));
}

// The callbacks run inside libcurl's C code, which an exception must not cross: each one catches whatever it
// meets, and anything it cannot take in ends the transfer through a short count (or a non-zero return).

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    t.last_activity = Clock::now();
    // libcurl bounds a single header line but not how many of them come.
    t.header_bytes += line.size();
    if (t.header_bytes > REPLY_HEADER_LIMIT) {
        t.stop = Stop::HeaderLimit;
        return 0;
    }
    try {
        if (t.head_ended) {
            // A trailer of a chunked body, which has no say in the status, whatever it looks like.
        } else if (line.starts_with("HTTP/")) {
            note_status_line(t, line);
        } else if ((line == "\r\n" || line == "\n") && t.status != 0) {
            t.head_ended = true;
        } else {
            note_retry_after(t, line);
        }
    } catch (...) {
        t.stop = Stop::NotStored;
        return 0;
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    t.last_activity = Clock::now();
    if (length > REPLY_BODY_LIMIT - t.body.size()) {
        t.stop = Stop::BodyLimit;
        return 0;
    }
    try {
        // Room for an announced body at once, which growing it piece by piece would take twice over while copying.
        if (t.body.empty()) {
            curl_off_t announced = -1;
            api().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (announced > 0 && static_cast<std::size_t>(announced) <= REPLY_BODY_LIMIT) {
                t.body.reserve(static_cast<std::size_t>(announced));
            }
        }
        t.body.append(data, length);
    } catch (...) {
        t.stop = Stop::NotStored;
        return 0;
    }
    return length;
}

// libcurl's own low-speed limit averages over several seconds; the idle limit is kept here instead, as the
// time since the last byte moved in either direction. Connecting is left to CURLOPT_CONNECTTIMEOUT.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) noexcept {
    auto& t = *static_cast<Transfer*>(user);
    const auto now = Clock::now();
    if (stop_asked()) {
        t.stop = Stop::Asked;
        return 1;
    }
    if (!t.connected) {
        curl_off_t pretransfer = 0;
        api().easy_getinfo(t.curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        if (pretransfer == 0) {
            return 0;
        }
        t.connected = true;
        t.last_activity = t.start + std::chrono::microseconds(pretransfer);
    }
    if (downloaded != t.downloaded || uploaded != t.uploaded) {
        t.downloaded = downloaded;
        t.uploaded = uploaded;
        t.last_activity = now;
    }
    if (now - t.last_activity >= t.idle) {
        t.timed_out = true;
        return 1;
    }
    return 0;
}

// libcurl refuses a single header line, the status line included, of more than its own bound (100 KiB in 7.88)
// with "Out of memory" (CURLE_TOO_LARGE, 100, from 8.6 on) before the line reaches on_header. A line that long,
// met after the request went out and before the head ended, is taken as any head past the limit is.
bool header_line_refused(const Transfer& t, CURLcode code, bool delivered) {
    constexpr int TOO_LARGE = 100;
    return delivered && t.stop == Stop::None && !t.head_ended && t.body.empty() &&
           (code == CURLE_OUT_OF_MEMORY || static_cast<int>(code) == TOO_LARGE);
}

std::string size_text(std::size_t bytes) {
    return bytes % (1024 * 1024) == 0 ? std::to_string(bytes / (1024 * 1024)) + " MiB"
                                      : std::to_string(bytes / 1024) + " KiB";
}

std::string stop_text(Stop stop) {
    switch (stop) {
    case Stop::BodyLimit:
        return "The reply is larger than " + size_text(REPLY_BODY_LIMIT) + "; the transfer was stopped.";
    case Stop::HeaderLimit:
        return "The reply's headers are larger than " + size_text(REPLY_HEADER_LIMIT) + "; the transfer was stopped.";
    case Stop::Asked:
        return "The request was stopped.";
    default:
        return "The reply could not be stored; the transfer was stopped.";
    }
}

// Worded as libcurl words its own transfer time-out.
std::string timeout_text(const Transfer& t) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.start).count();
    curl_off_t expected = -1;
    api().easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    std::string text =
        "Operation timed out after " + std::to_string(elapsed) + " milliseconds with " + std::to_string(t.body.size());
    if (expected >= 0) {
        text += " out of " + std::to_string(expected);
    }
    return text + " bytes received";
}

struct CurlDeleter {
    void operator()(CURL* curl) const { api().easy_cleanup(curl); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { api().multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { api().slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { api().url_cleanup(url); }
};

std::string url_part(CURLU* url, CURLUPart which) {
    char* value = nullptr;
    std::string part;
    if (api().url_get(url, which, &value, 0) == CURLUE_OK && value) {
        part = value;
    }
    api().free(value);
    return part;
}

// The length of `prefix` when the text starts with it in any letter case, else 0.
std::size_t prefix_length(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && api().strnequal(text.c_str(), prefix.data(), prefix.size()) != 0
               ? prefix.size()
               : 0;
}

// Puts `text` into `url` when it is a URL to send: http:// or https:// in any letter case, then a host. libcurl
// on its own would guess a scheme where there is none, and reads "http:/host" or "http:///host" as naming a
// host; the text has to spell both out, and libcurl has to read it the same way.
bool set_sendable_url(CURLU* url, const std::string& text) {
    const std::size_t authority = std::max(prefix_length(text, "http://"), prefix_length(text, "https://"));
    if (authority == 0 || authority == text.size() || text[authority] == '/') {
        return false;
    }
    if (api().url_set(url, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    const std::string scheme = url_part(url, CURLUPART_SCHEME);
    const bool web = api().strequal(scheme.c_str(), "http") != 0 || api().strequal(scheme.c_str(), "https") != 0;
    return web && !url_part(url, CURLUPART_HOST).empty();
}

// Confines the transfer to HTTP and HTTPS, through the option that this libcurl takes; false when it takes
// neither.
bool allow_only_http(CURL* c) {
    if (api().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK) {
        return true;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // The older option, for a libcurl from before CURLOPT_PROTOCOLS_STR.
    return api().easy_setopt(c, CURLOPT_PROTOCOLS, long{CURLPROTO_HTTP | CURLPROTO_HTTPS}) == CURLE_OK;
#pragma GCC diagnostic pop
}

// How long the transfer may sleep before the idle limit has to be looked at again.
int next_wait_ms(const Transfer& t) {
    // A transfer that may be stopped looks at its flag often enough for a stop to feel immediate.
    const int LONGEST = stop_flag != nullptr ? 100 : 1000;
    if (!t.connected) {
        return LONGEST;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.idle - (Clock::now() - t.last_activity));
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 1, LONGEST));
}

// curl_easy_perform sleeps up to a second between looks at the transfer, which would let the idle limit run
// over by as much; driving the transfer here wakes it when the limit is due.
CURLcode perform(Transfer& t, const std::unique_ptr<CURLM, MultiDeleter>& multi) {
    if (api().multi_add_handle(multi.get(), t.curl) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        if (api().multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (const CURLMsg* message = api().multi_info_read(multi.get(), &left)) {
                if (message->msg == CURLMSG_DONE) {
                    result = message->data.result;
                }
            }
            break;
        }
        if (api().multi_poll(multi.get(), nullptr, 0, next_wait_ms(t), nullptr) != CURLM_OK) {
            result = CURLE_RECV_ERROR;
            break;
        }
        if (stop_asked()) {
            t.stop = Stop::Asked;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    api().multi_remove_handle(multi.get(), t.curl);
    return result;
}

// Makes `library` the one that api() gives on this thread while it lives.
class UsingLibrary final {
public:
    explicit UsingLibrary(const CurlLibrary* library) : _outer(exchange_library) { exchange_library = library; }
    ~UsingLibrary() { exchange_library = _outer; }
    UsingLibrary(const UsingLibrary&) = delete;
    UsingLibrary& operator=(const UsingLibrary&) = delete;

private:
    const CurlLibrary* _outer;
};

// One exchange: a POST of `body`, or a GET when there is none.
HttpExchange http_exchange(const std::string& url, const std::vector<std::string>& headers, const std::string* body,
                           std::chrono::milliseconds idle, std::optional<std::chrono::milliseconds> total) {
    HttpExchange result;
    if (stop_asked()) {
        result.error = stop_text(Stop::Asked);
        return result;
    }
    const CurlLibrary* const library = curl_library(&result.error);
    if (library == nullptr) {
        return result;
    }
    const UsingLibrary using_library(library);
    const std::unique_ptr<CURL, CurlDeleter> curl(api().easy_init());
    const std::unique_ptr<CURLU, UrlDeleter> parsed_url(api().url());
    const std::unique_ptr<CURLM, MultiDeleter> multi(api().multi_init());
    if (!curl || !parsed_url || !multi) {
        result.error = std::string("libcurl could not be initialised: ") +
                       (!curl         ? "curl_easy_init"
                        : !parsed_url ? "curl_url"
                                      : "curl_multi_init") +
                       " failed";
        return result;
    }
    CURL* const c = curl.get();
    if (!set_sendable_url(parsed_url.get(), url)) {
        result.url_refused = true;
        return result;
    }
    // libcurl is handed the URL as checked, not the text to parse again.
    if (api().easy_setopt(c, CURLOPT_CURLU, parsed_url.get()) != CURLE_OK || !allow_only_http(c)) {
        result.error = "libcurl cannot be held to HTTP and HTTPS, so the request was not sent";
        return result;
    }

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    const auto add_header = [&](const char* line) {
        curl_slist* grown = api().slist_append(header_list.get(), line);
        if (grown) {
            static_cast<void>(header_list.release());
            header_list.reset(grown);
        }
    };
    for (const auto& line : headers) {
        add_header(line.c_str());
    }
    // Without this libcurl would add "Expect: 100-continue" to larger bodies and wait for an interim reply.
    add_header("Expect:");

    Transfer t;
    t.curl = c;
    t.idle = idle;
    char error_buffer[CURL_ERROR_SIZE] = {};

    api().easy_setopt(c, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}); // HTTP/2 carries no reason phrase
    // A proxy's answer to CONNECT is a head of its own; only the server's reaches on_header.
    api().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (body != nullptr) {
        api().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        api().easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    } else {
        api().easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    api().easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    api().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api().easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    api().easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    api().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle.count()));
    if (total) {
        // libcurl wakes the transfer when it is due, whatever the wait that next_wait_ms asks for.
        api().easy_setopt(c, CURLOPT_TIMEOUT_MS,
                          static_cast<long>(std::max<std::chrono::milliseconds::rep>(total->count(), 1)));
    }
    api().easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    // Refuses a body whose announced length is over the limit before any of it arrives; the body callback
    // holds the limit for the others.
    api().easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(REPLY_BODY_LIMIT));
    api().easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    api().easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api().easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    api().easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    api().easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    api().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    t.start = Clock::now();
    result.attempted = true;
    const CURLcode code = perform(t, multi);

    // The request went out when libcurl got as far as sending and all of the body left.
    long request_size = 0;
    curl_off_t uploaded = 0;
    api().easy_getinfo(c, CURLINFO_REQUEST_SIZE, &request_size);
    api().easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    result.delivered =
        request_size > 0 && uploaded == static_cast<curl_off_t>(body != nullptr ? body->size() : std::size_t{0});

    result.complete = code == CURLE_OK;
    result.timed_out = t.timed_out || code == CURLE_OPERATION_TIMEDOUT;
    if (t.timed_out) {
        result.error = timeout_text(t);
    } else if (t.stop != Stop::None) {
        result.error = stop_text(t.stop);
    } else if (code == CURLE_FILESIZE_EXCEEDED) {
        result.error = stop_text(Stop::BodyLimit);
    } else if (header_line_refused(t, code, result.delivered)) {
        result.error = stop_text(Stop::HeaderLimit);
    } else if (code != CURLE_OK) {
        result.error = error_buffer[0] != '\0' ? error_buffer : api().easy_strerror(code);
    }
    // libcurl's code is the final response's; the status line noted is the fallback for a transfer cut off before
    // libcurl took its code in.
    long response_code = 0;
    api().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response_code);
    result.status = response_code >= 200 ? response_code : t.status;
    if (result.status == t.status) {
        result.reason = std::move(t.reason);
    }
    result.body = std::move(t.body);
    result.retry_after = std::move(t.retry_after);
    return result;
}

} // namespace

StopWhen::StopWhen(const std::atomic<bool>& stop) : _outer(stop_flag) {
    stop_flag = &stop;
}

StopWhen::~StopWhen() {
    stop_flag = _outer;
}

HttpExchange http_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                       std::chrono::milliseconds idle, std::optional<std::chrono::milliseconds> total) {
    return http_exchange(url, headers, &body, idle, total);
}

HttpExchange http_get(const std::string& url, const std::vector<std::string>& headers, std::chrono::milliseconds idle,
                      std::optional<std::chrono::milliseconds> total) {
    return http_exchange(url, headers, nullptr, idle, total);
}

} // namespace stovrin::providers
