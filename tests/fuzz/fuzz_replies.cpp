// The readers of a success body from a hostile server: the three chat replies and the Responses API's, the three
// checks of an error body (the second form, a missing model, the Responses API) and the three shapes of a model
// list. The first byte picks the reader, the rest is the body. Each reader returns or throws a std::exception (the
// failure the user sees); nothing else may happen, and what it returns is well-formed UTF-8 without C0 control
// characters but tab, line feed and carriage return. The readers take what they keep of the body as it is parsed
// (json_shape.h): kept whole, a body gives what the whole-text parse gives, with those control characters replaced,
// or fails with the same exception.
#include "fuzz_check.h"
#include "providers/chat_clients.h"
#include "providers/errors.h"
#include "providers/json_shape.h"
#include "providers/model_directory.h"
#include "providers/provider_catalogue.h"
#include "text/utf8.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

using namespace stovrin::providers;
using stovrin::fuzz::require;

void check_text(const std::string& text) {
    require(!stovrin::text::utf8::first_invalid(text), "what a reader returns is well-formed UTF-8");
    require(stovrin::text::utf8::replace_controls(text) == text,
            "what a reader returns holds no C0 control but tab, LF and CR");
}

// The value with the control characters of its strings replaced as json_shape::read replaces them (not in names).
void replace_controls(nlohmann::json& value) {
    if (value.is_string()) {
        value = stovrin::text::utf8::replace_controls(value.get<std::string>());
    } else if (value.is_structured()) {
        for (auto& element : value) {
            replace_controls(element);
        }
    }
}

void check_shaped_reading(const std::string& body) {
    using nlohmann::json;
    json whole;
    std::string whole_failure;
    try {
        whole = json::parse(body);
        replace_controls(whole);
    } catch (const json::exception& e) {
        whole_failure = e.what();
    }
    json shaped;
    std::string shaped_failure;
    try {
        shaped = json_shape::read(body, json_shape::WHOLE);
    } catch (const json::exception& e) {
        shaped_failure = e.what();
    }
    require(shaped_failure == whole_failure, "a body fails to be read as the whole-text parse fails");
    require(shaped == whole, "a body kept whole is the whole-text parse's value");
    require(json_shape::read(body, json_shape::WHOLE, false).is_discarded() == !whole_failure.empty(),
            "a body read without throwing is discarded exactly when it fails");
}

void read(std::uint8_t which, const std::string& body) {
    switch (which % 8) {
    case 0:
        check_text(_anthropic_reply(body).text);
        break;
    case 1:
        // OpenAI's two forms of reply: the Responses API's and the chat's.
        try {
            check_text(_responses_reply(body).text);
        } catch (const std::exception&) {
        }
        check_text(_openai_reply(body).text);
        break;
    case 2:
        check_text(_ollama_reply(body).text);
        break;
    case 3:
    case 4: {
        const ServiceError error(_read_error(which % 2 == 0 ? 400 : 404, "Bad", body), which % 2 == 0 ? 400 : 404,
                                 stovrin::text::utf8::decode_replacing(body));
        static_cast<void>(_refuses_max_tokens(error));
        static_cast<void>(_model_not_found(error, "m"));
        static_cast<void>(_answers_only_on_responses(error));
        break;
    }
    default: {
        const auto kind = static_cast<ModelListKind>(which % 8 - 5);
        const ModelPage page = _model_page(kind, body);
        require(page.models.size() <= stovrin::providers::MOST_LISTED_MODELS, "a page keeps at most the listed models");
        for (const ModelInfo& model : page.models) {
            require(!model.id.empty(), "a listed model has an id");
            check_text(model.id);
        }
        check_text(_with_model_list("HTTP 404: gone", kind, "m", page.models));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return -1;
    }
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A body the clients would refuse before reading it.
    if (stovrin::text::utf8::first_invalid(body)) {
        return -1;
    }
    try {
        read(data[0], body);
    } catch (const std::exception&) {
    }
    check_shaped_reading(body);
    return 0;
}
