/*
 * Names an exception by its dynamic type: the casts run from top to bottom and the first match
 * wins, so a class must be tested before any of its bases.
 */
#include "providers/errors.h"

#include <nlohmann/json.hpp>

#include <new>

namespace stovrin::providers {

std::string error_kind_name(const std::exception& e) {
    using nlohmann::json;
    if (dynamic_cast<const TimeoutError*>(&e)) {
        return "TimeoutError";
    }
    if (dynamic_cast<const TransferError*>(&e)) {
        return "TransferError";
    }
    if (dynamic_cast<const UnicodeDecodeError*>(&e)) {
        return "UnicodeDecodeError";
    }
    // The JSON library's exceptions derive from std::exception, not std::runtime_error, so without
    // their own tests they would end as "Error".
    if (dynamic_cast<const json::parse_error*>(&e)) {
        return "JSONDecodeError";
    }
    if (const auto* range = dynamic_cast<const json::out_of_range*>(&e)) {
        // 401 is an array index past the end; the other range errors are missing object members.
        return range->id == 401 ? "IndexError" : "KeyError";
    }
    if (dynamic_cast<const json::type_error*>(&e)) {
        return "TypeError";
    }
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        return "MemoryError";
    }
    if (dynamic_cast<const std::runtime_error*>(&e)) {
        return "RuntimeError";
    }
    // Also reached by std::logic_error and by the JSON library's invalid_iterator and other_error.
    return "Error";
}

} // namespace stovrin::providers
