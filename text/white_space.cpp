/*
 * Trims white space off both ends of a UTF-8 text, one code point at a time, copying nothing: the
 * result points into the caller's bytes.
 */
#include "text/white_space.h"

#include "text/utf8.h"

namespace stovrin::text {

std::string_view strip(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        const utf8::Step step = utf8::decode_one(utf8.substr(begin));
        if (!step.code_point || !is_white_space(*step.code_point)) {
            break;
        }
        begin += step.length;
    }
    std::size_t end = utf8.size();
    while (end > begin) {
        // The floor `begin` keeps the walk back out of the stripped front.
        const utf8::StepBack step = utf8::decode_before(utf8, end, begin);
        if (!step.code_point || !is_white_space(*step.code_point)) {
            break;
        }
        end = step.start;
    }
    return utf8.substr(begin, end - begin);
}

} // namespace stovrin::text
