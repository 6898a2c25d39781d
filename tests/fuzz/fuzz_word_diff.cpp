// Comparing any two texts word by word: the first byte picks the cost limit (0 the default, otherwise a small one
// that makes the comparison give up on all but small differences), the rest is `before`, up to the first NUL, and
// `after`. The pieces cover both texts end to end, shared pieces hold equal bytes, no piece starts inside a
// character or a grapheme cluster, no change (of a comparison that did not give up) holds a line break beside
// anything but white space or starts or ends with white space that both its sides hold, taking every change
// gives `after`, leaving every change gives `before`, and any mix of choices gives a text in which each change
// reads as the side chosen for it.
#include "fuzz_check.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "text/word_diff.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace stovrin::text;
using stovrin::fuzz::require;

struct CodePoint {
    std::size_t start;
    char32_t value; // U+FFFD for each maximal ill-formed subpart
};

std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const utf8::Step step = utf8::decode_one(text.substr(i));
        out.push_back({i, step.code_point.value_or(0xFFFD)});
        i += step.length;
    }
    return out;
}

bool is_line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Code points that never start a grapheme cluster after anything but a control character: combining marks, the
// joiners, variation selectors, keycaps, skin tones, tags, Hangul vowel and final jamo.
bool extends(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F) ||
           (c >= 0x1160 && c <= 0x11FF);
}

// Controls and format characters, after which Unicode lets a cluster end whatever follows.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B ||
           c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF0 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE001F) || (c >= 0xE0080 && c <= 0xE00FF) ||
           (c >= 0xE01F0 && c <= 0xE0FFF);
}

bool is_pictograph(char32_t c) {
    return (c >= 0x2600 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF);
}

bool is_regional(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// Whether a piece may start at code point `k` of the text: not inside CR LF, not before a mark or joiner that
// extends what stands before it, not after a joiner before a pictograph, not between the two halves of a flag.
bool cluster_boundary(const std::vector<CodePoint>& points, std::size_t k) {
    if (k == 0 || k == points.size()) {
        return true;
    }
    const char32_t previous = points[k - 1].value;
    const char32_t next = points[k].value;
    if (previous == '\r' && next == '\n') {
        return false;
    }
    if (extends(next) && !is_control(previous)) {
        return false;
    }
    if (previous == 0x200D && is_pictograph(next)) {
        return false;
    }
    if (is_regional(previous) && is_regional(next)) {
        std::size_t run = 0;
        while (run < k && is_regional(points[k - 1 - run].value)) {
            ++run;
        }
        return run % 2 == 0;
    }
    return true;
}

// Whether both texts start (or end) with the same run of white space that is surely a token of its own: not
// followed by a code point beyond Latin-1, which may be a mark that the last space carries (the marks of every
// script are more than this check knows), nor preceded by a sign that joins what follows it.
bool shares_white_space(const std::u32string& one, const std::u32string& other, bool at_end) {
    const auto run = [at_end](const std::u32string& text, bool& known) {
        std::size_t n = 0;
        while (n < text.size() && is_white_space(text[at_end ? text.size() - 1 - n : n])) {
            ++n;
        }
        if (at_end) {
            const char32_t before = n < text.size() ? text[text.size() - 1 - n] : 0;
            known =
                !((before >= 0x0600 && before <= 0x0605) || before == 0x06DD || before == 0x070F || before == 0x0890 ||
                  before == 0x0891 || before == 0x08E2 || before == 0x110BD || before == 0x110CD || before == 0x111C2 ||
                  before == 0x111C3 || before == 0x1193F || before == 0x11941 || before == 0x11A3A ||
                  (before >= 0x11A84 && before <= 0x11A89) || before == 0x11D46);
            return text.substr(text.size() - n);
        }
        known = n == text.size() || text[n] < 0x0300;
        return text.substr(0, n);
    };
    bool one_known = false;
    bool other_known = false;
    const std::u32string space = run(one, one_known);
    return one_known && !space.empty() && space == run(other, other_known) && other_known;
}

// The code point index of every byte offset that starts one, and one past the last.
std::vector<std::size_t> index_of_starts(const std::vector<CodePoint>& points, std::size_t size) {
    std::vector<std::size_t> index(size + 1, SIZE_MAX);
    for (std::size_t k = 0; k < points.size(); ++k) {
        index[points[k].start] = k;
    }
    index[size] = points.size();
    return index;
}

void require_boundary(const std::vector<CodePoint>& points, const std::vector<std::size_t>& index, std::size_t at) {
    require(index[at] != SIZE_MAX, "no piece starts inside a character");
    require(cluster_boundary(points, index[at]), "no piece starts inside a grapheme cluster");
}

std::u32string code_points(std::string_view text) {
    std::u32string out;
    for (const CodePoint& point : decode(text)) {
        out += point.value;
    }
    return out;
}

std::string_view before_of(std::string_view text, const DiffPiece& piece) {
    return text.substr(piece.before_begin, piece.before_end - piece.before_begin);
}

std::string_view after_of(std::string_view text, const DiffPiece& piece) {
    return text.substr(piece.after_begin, piece.after_end - piece.after_begin);
}

void require_mix(std::string_view before, std::string_view after, const Comparison& comparison,
                 const std::vector<bool>& take) {
    const std::string mixed = compose(before, after, comparison, take);
    std::size_t at = 0;
    std::size_t change = 0;
    for (const DiffPiece& piece : comparison.pieces) {
        const bool taken = piece.changed && take[change];
        change += piece.changed ? 1 : 0;
        const std::string_view side = taken ? after_of(after, piece) : before_of(before, piece);
        require(std::string_view(mixed).substr(at, side.size()) == side, "each change reads as the side chosen");
        at += side.size();
    }
    require(at == mixed.size(), "the mix holds nothing more");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return -1;
    }
    const std::size_t cost_limit = data[0] == 0 ? COMPARISON_COST_LIMIT : std::size_t{data[0]} * data[0] * 4;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t cut = input.find('\0');
    const std::string_view before = input.substr(0, cut);
    const std::string_view after = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);

    const Comparison comparison = compare_words(before, after, cost_limit);

    const std::vector<CodePoint> before_points = decode(before);
    const std::vector<CodePoint> after_points = decode(after);
    const std::vector<std::size_t> before_index = index_of_starts(before_points, before.size());
    const std::vector<std::size_t> after_index = index_of_starts(after_points, after.size());
    std::size_t at_before = 0;
    std::size_t at_after = 0;
    std::size_t changes = 0;
    for (const DiffPiece& piece : comparison.pieces) {
        require(piece.before_begin == at_before && piece.after_begin == at_after, "the pieces follow each other");
        require(piece.before_end >= piece.before_begin && piece.after_end >= piece.after_begin, "ranges are ordered");
        require(piece.before_end <= before.size() && piece.after_end <= after.size(), "ranges lie in the texts");
        require_boundary(before_points, before_index, piece.before_begin);
        require_boundary(after_points, after_index, piece.after_begin);
        at_before = piece.before_end;
        at_after = piece.after_end;
        if (!piece.changed) {
            require(piece.before_end > piece.before_begin, "no shared piece is empty");
            require(before_of(before, piece) == after_of(after, piece), "shared pieces hold equal bytes");
            continue;
        }
        ++changes;
        require(piece.before_end > piece.before_begin || piece.after_end > piece.after_begin, "no change is empty");
        if (!comparison.gave_up) {
            const std::u32string from = code_points(before_of(before, piece));
            const std::u32string to = code_points(after_of(after, piece));
            bool line_break = false;
            bool other = false;
            for (const char32_t c : from + to) {
                line_break = line_break || is_line_break(c);
                other = other || !is_white_space(c);
            }
            require(!(line_break && other), "no change holds a line break beside words");
            if (!from.empty() && !to.empty()) {
                require(!shares_white_space(from, to, false) && !shares_white_space(from, to, true),
                        "no change starts or ends with white space that both its sides hold");
            }
        }
    }
    require(at_before == before.size() && at_after == after.size(), "the pieces cover both texts");

    require(compose(before, after, comparison, std::vector<bool>(changes, true)) == after,
            "taking every change gives the after text");
    require(compose(before, after, comparison, std::vector<bool>(changes, false)) == before,
            "leaving every change gives the before text");
    std::vector<bool> alternate(changes);
    std::vector<bool> scattered(changes);
    std::uint32_t seed = static_cast<std::uint32_t>(size) * 2654435761U;
    for (std::size_t k = 0; k < changes; ++k) {
        alternate[k] = k % 2 == 0;
        seed = seed * 1103515245U + 12345U;
        scattered[k] = (seed >> 16 & 1) != 0;
    }
    require_mix(before, after, comparison, alternate);
    require_mix(before, after, comparison, scattered);
    return 0;
}
