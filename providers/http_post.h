#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace stovrin::providers {

// The most a reply may bring: its body (error bodies included) and all of its header lines together. A server
// that sends more is cut off at once, so that an endless reply cannot grow the process without bound. The header
// limit stays below the 300 KiB that newer libcurl versions hold to on their own, so that it is met in the same
// words whichever libcurl runs.
inline constexpr std::size_t REPLY_BODY_LIMIT = std::size_t{8} * 1024 * 1024;
inline constexpr std::size_t REPLY_HEADER_LIMIT = std::size_t{256} * 1024;

// How far one POST exchange got, with what it brought back; the chat clients turn it into a reply or a failure.
struct HttpExchange {
    bool url_refused = false; // the URL is not http:// or https:// with a host; nothing was sent (no `error`)
    bool attempted = false;   // libcurl set out for the URL: no failure of the library or a stop came first
    bool delivered = false;   // the whole request went out
    long status = 0;          // of the final response; 0 when none arrived
    std::string reason;       // its reason phrase, as UTF-8
    std::string body;         // as much of the body as arrived
    std::string retry_after;  // the final response's Retry-After header, as sent; empty when it has none
    bool complete = false;    // the exchange ended normally, with the body read whole
    bool timed_out = false;   // the idle limit ran out
    std::string error;        // the HTTP client's description of the failure when not complete
};

// While one lives on a thread, every exchange that thread makes ends as soon as `stop` is true: one under way is
// cut off (a transfer failure) within the next look at the transfer, and a later one is not sent at all.
class StopWhen final {
public:
    explicit StopWhen(const std::atomic<bool>& stop);
    ~StopWhen();
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;

private:
    const std::atomic<bool>* _outer;
};

// Sends one POST on a connection of its own and waits for the reply. `idle` bounds establishing the
// connection (TLS included) and each single wait for data, not the whole exchange; `total`, where given, bounds the
// whole exchange from its start, connecting included, and one that runs past it ends timed out, in libcurl's words
// ("Operation timed out after ..."). `headers` are complete header lines ("Name: value"). Only a URL that starts
// with http:// or https:// and names a host is sent; libcurl would guess a scheme for anything else, plain HTTP for
// most. A reply past one of the limits above ends the exchange incomplete, with `error` naming the limit.
HttpExchange http_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                       std::chrono::milliseconds idle, std::optional<std::chrono::milliseconds> total = std::nullopt);
// The same exchange as a GET, with no body.
HttpExchange http_get(const std::string& url, const std::vector<std::string>& headers, std::chrono::milliseconds idle,
                      std::optional<std::chrono::milliseconds> total = std::nullopt);

} // namespace stovrin::providers
