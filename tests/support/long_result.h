#pragma once

#include "refine/refinement_result.h"

#include <string>

namespace stovrin::test {

// A result of about `bytes` of UTF-8 prose in parts of about `part_bytes`, in paragraphs, as a refinement in parts
// brings one back: in every sentence the model has changed a few words, taken some out or put some in, so that a
// review of it has a change every few words.
inline refine::Result long_refined_result(std::size_t bytes, std::size_t part_bytes = 48 * 1024) {
    refine::Result result;
    std::size_t size = 0;
    for (int p = 0; size < bytes; ++p) {
        std::string source;
        std::string refined;
        for (int paragraph = 0; source.size() < part_bytes; ++paragraph) {
            if (paragraph > 0) {
                source += "\n\n";
                refined += "\n\n";
            }
            for (int s = 0; s < 12; ++s) {
                const std::string number = std::to_string(p) + "." + std::to_string(paragraph * 12 + s);
                source += "The caf\u00e9 on the corner \u2014 number " + number +
                          " \u2014 stayed open late into the night, and nobody minded. ";
                switch (s % 4) {
                case 0:
                    refined += "The caf\u00e9 at the corner \u2014 number " + number +
                               " \u2014 stayed open late into the night, and nobody minded. ";
                    break;
                case 1:
                    refined += "The caf\u00e9 on the corner \u2014 number " + number +
                               " \u2014 kept its doors open deep into the night, and nobody minded. ";
                    break;
                case 2:
                    refined += "The caf\u00e9 on the corner \u2014 number " + number +
                               " \u2014 stayed open late into the night. ";
                    break;
                default:
                    refined += "The little caf\u00e9 on the corner \u2014 number " + number +
                               " \u2014 stayed open late into the quiet night, and nobody minded at all. ";
                    break;
                }
            }
            source.pop_back();
            refined.pop_back();
        }
        size += source.size() + 2;
        result.parts.push_back({std::move(source), std::move(refined), "\n\n", false});
    }
    result.parts.back().separator.clear();
    result.total = static_cast<int>(result.parts.size());
    return result;
}

} // namespace stovrin::test
