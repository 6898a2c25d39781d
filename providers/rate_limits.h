#pragma once

#include <chrono>
#include <optional>

namespace stovrin::providers {

class ServiceError;

// The bounds of a wait for a service's rate limit: a service that asks for less is given a second, and one that asks
// for more is asked again after a minute.
inline constexpr std::chrono::milliseconds LEAST_RATE_WAIT{1000};
inline constexpr std::chrono::milliseconds MOST_RATE_WAIT{60000};

// How long to wait before sending a request again that the service turned down for now: a 429 for its rate limit,
// a 529 (Anthropic's overloaded_error) or a 503. The wait is the one the service gives, in its Retry-After header
// (seconds) or, failing that, in OpenAI's message ("Please try again in 20s", "in 1.5s", "in 120ms", "in 1m30s"),
// held within LEAST_RATE_WAIT and MOST_RATE_WAIT; one that gives none waits LEAST_RATE_WAIT doubled for each
// earlier `attempt` (from 1). Nothing for every other answer, among them a 429 for a quota or a bill (OpenAI's
// "insufficient_quota", Anthropic's "billing_error" or "enforced_spend_limit_reached"), which waiting does not mend.
std::optional<std::chrono::milliseconds> rate_limit_wait(const ServiceError& error, int attempt = 1);

} // namespace stovrin::providers
