// Cutting any text into parts: the first two bytes give the budget (2 to 4,097 tokens), the rest is the text. The
// parts joined with their separators give the text back byte for byte, none is empty or over its budget, and each
// part halved and joined again gives the part back.
#include "fuzz_check.h"
#include "text/text_parts.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stovrin::text;
    using stovrin::fuzz::require;
    if (size < 2) {
        return -1;
    }
    const std::size_t budget = 2 + ((std::size_t{data[0]} << 8 | data[1]) % 4096);
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    const SplitText split = split_text(text, budget);
    std::vector<std::string> texts;
    for (const TextPart& part : split.parts) {
        require(!part.text.empty(), "no part is empty");
        require(estimate_tokens(part.text) <= budget, "no part is over its budget");
        texts.emplace_back(part.text);
        if (const auto halves = halve(part)) {
            require(!halves->first.text.empty() && !halves->second.text.empty(), "both halves hold text");
            const std::string again = join_parts({}, {halves->first, halves->second},
                                                 {std::string(halves->first.text), std::string(halves->second.text)});
            require(again == std::string(part.text) + std::string(part.separator), "the halves join back");
        }
    }
    require(join_parts(split.leading, split.parts, texts) == text, "the parts join back into the text");
    return 0;
}
