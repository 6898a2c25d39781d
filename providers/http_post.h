#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace stovrin::providers {

// How far one POST exchange got, with what it brought back; the chat clients turn it into a reply or a failure.
struct HttpExchange {
    bool delivered = false; // the whole request went out
    long status = 0;        // of the final response; 0 when none arrived
    std::string reason;     // its reason phrase, as UTF-8
    std::string body;       // as much of the body as arrived
    bool complete = false;  // the exchange ended normally, with the body read whole
    bool timed_out = false; // the idle limit ran out
    std::string error;      // the HTTP client's description of the failure when not complete
};

// Sends one POST on a connection of its own and waits for the reply. `idle` bounds establishing the
// connection (TLS included) and each single wait for data, not the whole exchange. `headers` are complete
// header lines ("Name: value").
HttpExchange http_post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                       std::chrono::milliseconds idle);

} // namespace stovrin::providers
