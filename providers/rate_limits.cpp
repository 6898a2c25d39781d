/*
 * Works out how many milliseconds to wait before a refused request may be sent again, or gives
 * nullopt when waiting would not help. The status code decides first, then the error's codes in
 * the JSON body can rule out a retry. After that three sources are tried in order: the Retry-After
 * header, the wait written in the message, and a delay that doubles with the attempt number.
 * Whichever gives the wait, it passes through the same clamp at the end.
 */
#include "providers/rate_limits.h"

#include "providers/errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>

namespace stovrin::providers {
namespace {

using std::chrono::milliseconds;

// The codes and types of an error that a wait does not mend: money or a monthly cap ran out.
constexpr std::array<std::string_view, 5> NOT_FOR_NOW = {"insufficient_quota", "billing_error",
                                                         "enforced_spend_limit_reached", "billing_hard_limit_reached",
                                                         "credit_balance_exhausted"};

// The type check comes first because get_ref throws when the value is not a string, for instance a
// null code.
bool names_a_bill(const nlohmann::json& value) {
    return value.is_string() &&
           std::find(NOT_FOR_NOW.begin(), NOT_FOR_NOW.end(), value.get_ref<const std::string&>()) != NOT_FOR_NOW.end();
}

// A number at the start of `text` (digits, with a fraction or not) and what follows it.
std::optional<double> leading_number(std::string_view& text) {
    std::size_t end = 0;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
        ++end;
    }
    // A leading point is refused, so ".5" is no number here, and neither is the full stop that
    // ends a sentence.
    if (end == 0 || text[0] == '.') {
        return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // A run such as "1.2.3" is refused because the conversion stops before its end; `text` then
    // stays as it was.
    if (ec != std::errc() || ptr != text.data() + end) {
        return std::nullopt;
    }
    text.remove_prefix(end);
    return value;
}

// Retry-After in seconds; an HTTP date is not read.
std::optional<milliseconds> header_wait(std::string_view value) {
    std::optional<double> seconds = leading_number(value);
    // leading_number has moved `value` past the number, so anything left over, as in "20s", makes
    // the header unreadable.
    if (!seconds || !value.empty()) {
        return std::nullopt;
    }
    // The cap of 1e6 seconds keeps the product well inside the range of long long; "1.5" gives
    // 1500.
    return milliseconds(static_cast<long long>(std::min(*seconds, 1e6) * 1000));
}

// The wait that OpenAI's message names after "try again in ": a run of numbers with "h", "m", "s" or "ms".
std::optional<milliseconds> message_wait(std::string_view message) {
    constexpr std::string_view AFTER = "try again in ";
    const auto at = message.find(AFTER);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = message.substr(at + AFTER.size());
    double total = 0;
    bool any = false;
    // "1m30s" takes two rounds, 60000 and then 30000, for a total of 90000.
    while (const std::optional<double> number = leading_number(rest)) {
        double unit = 0;
        // Tested before "m" and "s", or "120ms" would count as 120 minutes.
        if (rest.starts_with("ms")) {
            unit = 1;
            rest.remove_prefix(2);
        } else if (rest.starts_with("s")) {
            unit = 1000;
            rest.remove_prefix(1);
        } else if (rest.starts_with("m")) {
            unit = 60000;
            rest.remove_prefix(1);
        } else if (rest.starts_with("h")) {
            unit = 3600000;
            rest.remove_prefix(1);
        } else {
            break;
        }
        total += std::min(*number, 1e6) * unit;
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return milliseconds(static_cast<long long>(total));
}

} // namespace

std::optional<milliseconds> rate_limit_wait(const ServiceError& error, int attempt) {
    if (error.status != 429 && error.status != 529 && error.status != 503) {
        return std::nullopt;
    }
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // header and the doubling still apply.
    const nlohmann::json body = nlohmann::json::parse(error.body, nullptr, false);
    std::string message;
    if (body.is_object() && body.contains("error") && body["error"].is_object()) {
        const nlohmann::json& detail = body["error"];
        for (const char* member : {"type", "code"}) {
            if (detail.contains(member) && names_a_bill(detail[member])) {
                return std::nullopt;
            }
        }
        if (detail.contains("details") && detail["details"].is_object() && detail["details"].contains("error_code") &&
            names_a_bill(detail["details"]["error_code"])) {
            return std::nullopt;
        }
        if (detail.contains("message") && detail["message"].is_string()) {
            message = detail["message"].get<std::string>();
        }
    }
    std::optional<milliseconds> wait = header_wait(error.retry_after);
    if (!wait) {
        wait = message_wait(message);
    }
    if (!wait) {
        // Attempt 1 gives 1 s, attempt 4 gives 8 s and attempt 7 gives 64 s, which the last line
        // cuts to 60 s. The clamp also keeps the shift within 0 to 6 for any attempt number.
        wait = LEAST_RATE_WAIT * (1 << std::clamp(attempt - 1, 0, 6));
    }
    return std::clamp(*wait, LEAST_RATE_WAIT, MOST_RATE_WAIT);
}

} // namespace stovrin::providers
