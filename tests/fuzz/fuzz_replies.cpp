// The readers of a success body from a hostile server: the three chat replies, the two stop-reason checks of an
// error body and the three shapes of a model list. The first byte picks the reader, the rest is the body. Each
// reader returns or throws a std::exception (the failure the user sees); nothing else may happen, and what it
// returns is well-formed UTF-8.
#include "fuzz_check.h"
#include "providers/chat_clients.h"
#include "providers/errors.h"
#include "providers/model_directory.h"
#include "providers/provider_catalogue.h"
#include "providers/utf8.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace {

using namespace stovrin::providers;
using stovrin::fuzz::require;

void check_text(const std::string& text) {
    require(!utf8::first_invalid(text), "what a reader returns is well-formed UTF-8");
}

void read(std::uint8_t which, const std::string& body) {
    switch (which % 8) {
    case 0:
        check_text(_anthropic_reply(body).text);
        break;
    case 1:
        check_text(_openai_reply(body).text);
        break;
    case 2:
        check_text(_ollama_reply(body).text);
        break;
    case 3:
    case 4: {
        const ServiceError error(_read_error(which % 2 == 0 ? 400 : 404, "Bad", body), which % 2 == 0 ? 400 : 404,
                                 utf8::decode_replacing(body));
        static_cast<void>(_refuses_max_tokens(error));
        static_cast<void>(_model_not_found(error, "m"));
        break;
    }
    default: {
        const auto kind = static_cast<ModelListKind>(which % 8 - 5);
        const ModelPage page = _model_page(kind, body);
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
    if (utf8::first_invalid(body)) {
        return -1;
    }
    try {
        read(data[0], body);
    } catch (const std::exception&) {
    }
    return 0;
}
