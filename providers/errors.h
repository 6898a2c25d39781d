#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace stovrin::providers {

// The user-facing failures of the chat clients ("HTTP …", "Connection failed: …") are plain
// std::runtime_error. The classes below carry the failures that pass untranslated, in the words of the layer
// that failed; JSON failures on a reply are the JSON library's own exceptions.

// An error status from the service. The message is the user's text (_read_error's); the status and the body
// stay with it for the clients that act on them (a second request form, a list of the service's models).
class ServiceError : public std::runtime_error {
public:
    ServiceError(const std::string& message, int status, std::string body)
        : std::runtime_error(message), status(status), body(std::move(body)) {}
    int status;
    std::string body; // as read and decoded; empty when it could not be read
    // The reply's Retry-After header, as sent; empty when it had none.
    std::string retry_after;
};

// The connection broke, or the server sent something that is not HTTP, after the request went out.
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The idle limit ran out while waiting for the reply or reading it.
class TimeoutError : public TransferError {
public:
    using TransferError::TransferError;
};

// A success reply whose body is not well-formed UTF-8.
class UnicodeDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A short readable name for the kind of a failure that can reach the refinement worker ("RuntimeError",
// "TimeoutError", "JSONDecodeError", "KeyError", ...; "Error" for any other std::exception).
std::string error_kind_name(const std::exception& e);

} // namespace stovrin::providers
