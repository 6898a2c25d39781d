/*
 * Trims white space from both ends of UTF-16 and UTF-8 text, with is_white_space as the shared
 * test. The UTF-16 forms test single code units, while the UTF-8 form measures one character at a
 * time from either end, stopping at the first length of 0.
 */
#include "settings/text_strip.h"

#include <cstdint>

namespace stovrin {
namespace {

// Length of the white-space character that ends at `end` in UTF-8, or 0 when the text there is not white space.
std::size_t trailing_space_length(std::string_view s, std::size_t end) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    if (end >= 1 && at(end - 1) < 0x80) {
        return is_white_space(at(end - 1)) ? 1 : 0;
    }
    // After lead byte C2 the second byte equals the code point, so C2 A0 is U+00A0.
    if (end >= 2 && at(end - 2) == 0xC2) {
        const auto c = at(end - 1);
        return c == 0x85 || c == 0xA0 ? 2 : 0;
    }
    if (end >= 3 && (at(end - 3) & 0xF0) == 0xE0) {
        // For example, E2 80 89 gives 0x2000 | 0 | 9 = U+2009, a space of three bytes.
        const char32_t c =
            (char32_t(at(end - 3) & 0x0F) << 12) | (char32_t(at(end - 2) & 0x3F) << 6) | char32_t(at(end - 1) & 0x3F);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;
}

// Needs begin < s.size(), as the lead byte is read unchecked; a sequence cut short by the end
// counts as 0.
std::size_t leading_space_length(std::string_view s, std::size_t begin) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = at(begin);
    if (lead < 0x80) {
        return is_white_space(lead) ? 1 : 0;
    }
    if (lead == 0xC2 && begin + 1 < s.size()) {
        const auto c = at(begin + 1);
        return c == 0x85 || c == 0xA0 ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0 && begin + 2 < s.size()) {
        const char32_t c =
            (char32_t(lead & 0x0F) << 12) | (char32_t(at(begin + 1) & 0x3F) << 6) | char32_t(at(begin + 2) & 0x3F);
        return is_white_space(c) ? 3 : 0;
    }
    return 0;
}

} // namespace

QStringView strip(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_white_space(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && is_white_space(text[end - 1].unicode())) {
        --end;
    }
    // The result points into the caller's characters, so it must not outlive them.
    return text.sliced(begin, end - begin);
}

QString strip(const QString& text) {
    const QStringView view = strip(QStringView(text));
    // Equal sizes mean nothing was trimmed, so the string is returned sharing its data.
    return view.size() == text.size() ? text : view.toString();
}

std::string strip(std::string_view utf8) {
    std::size_t begin = 0;
    std::size_t end = utf8.size();
    while (begin < end) {
        const std::size_t n = leading_space_length(utf8, begin);
        if (n == 0) {
            break;
        }
        begin += n;
    }
    while (end > begin) {
        const std::size_t n = trailing_space_length(utf8.substr(0, end), end);
        // The view still includes the stripped head, so a match reaching back before begin is
        // refused.
        if (n == 0 || end - n < begin) {
            break;
        }
        end -= n;
    }
    return std::string(utf8.substr(begin, end - begin));
}

} // namespace stovrin
