#include "text/text_parts.h"

#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>

namespace stovrin::text {
namespace {

// The kinds of break, best first; a unit too long at one kind is cut at the next.
enum Level { PARAGRAPHS, SENTENCES, WORDS, CLUSTERS, CODE_POINTS };

constexpr char32_t ZERO_WIDTH_JOINER = 0x200D;
// A part may always hold the longest code point, so that cutting ends.
constexpr std::size_t LEAST_BUDGET_THIRDS = 6;

struct Code {
    char32_t value;
    std::size_t length;
};

// The code point at `i`; an ill-formed sequence stands as one U+FFFD for each maximal ill-formed subpart.
Code code_at(std::string_view text, std::size_t i) {
    const utf8::Step step = utf8::decode_one(text.substr(i));
    return {step.code_point.value_or(0xFFFD), step.length};
}

std::size_t thirds_of(const Code& code) {
    switch (code.length) {
    case 1:
        return code.value < 0x80 ? 1 : 3;
    case 2:
        return 3;
    case 3:
        return 5;
    default:
        return 6;
    }
}

// The code point that ends just before `i`, no further back than `floor`, and where it starts; a byte that ends no
// well-formed sequence stands alone as U+FFFD.
struct CodeBefore {
    char32_t value;
    std::size_t start;
};

CodeBefore code_before(std::string_view text, std::size_t i, std::size_t floor) {
    const utf8::StepBack step = utf8::decode_before(text, i, floor);
    return {step.code_point.value_or(0xFFFD), step.start};
}

// In thirds of a token, so that the estimate of a text is the sum of its pieces'.
std::size_t thirds(std::string_view text, std::size_t begin, std::size_t end) {
    std::size_t total = 0;
    std::size_t i = begin;
    while (i < end) {
        const Code code = code_at(text, i);
        total += thirds_of(code);
        i += code.length;
    }
    return total;
}

bool sentence_end(char32_t c) {
    return c == '.' || c == '!' || c == '?' || c == 0x2026 || c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF0E;
}

// Ends a sentence with no space after it.
bool wide_sentence_end(char32_t c) {
    return c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

// Quotes and brackets that close a sentence after its full stop.
bool closer(char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ']' || c == '}' || c == 0x2019 || c == 0x201D || c == 0x00BB ||
           c == 0x300D || c == 0x300F || c == 0xFF09 || c == 0x3011;
}

// Code points that always begin a grapheme cluster of their own, so that a cut before one (unless a joiner stands
// before it) never splits a cluster: letters and signs of the common scripts, CJK and kana, Hangul syllables, and
// emoji bases. Marks, joiners, variation selectors, skin tones, tags, keycaps and regional indicators are not.
bool starter(char32_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xC0 && c <= 0x24F) || (c >= 0x370 && c <= 0x3FF) ||
           (c >= 0x400 && c <= 0x482) || (c >= 0x48A && c <= 0x52F) || (c >= 0x5D0 && c <= 0x5EA) ||
           (c >= 0x620 && c <= 0x64A) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x3000 && c <= 0x3029) ||
           (c >= 0x3030 && c <= 0x303F) || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0x1F300 && c <= 0x1F3FA) ||
           (c >= 0x1F400 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F900 && c <= 0x1F9FF);
}

// A slice of the text and the end of the white space that follows it, with the estimates of both.
struct Unit {
    std::size_t begin;
    std::size_t end;
    std::size_t separator_end;
    std::size_t cost = 0;
    std::size_t separator_cost = 0;
};

// Whether the text just before `i` ends a sentence: a full stop of some kind, then any closing quotes.
bool ends_sentence_at(std::string_view text, std::size_t begin, std::size_t i) {
    if (i > begin) {
        const auto last = static_cast<unsigned char>(text[i - 1]);
        if (last < 0x80 && !closer(last)) {
            return sentence_end(last);
        }
    }
    while (i > begin) {
        const CodeBefore c = code_before(text, i, begin);
        if (!closer(c.value)) {
            return sentence_end(c.value);
        }
        i = c.start;
    }
    return false;
}

// The units of [begin, end) at one kind of break, with their estimates; the slice has no break space at either
// end. Printable ASCII, most of any text, takes the short way through.
std::vector<Unit> units(std::string_view text, std::size_t begin, std::size_t end, Level level) {
    std::vector<Unit> out;
    std::size_t start = begin;
    std::size_t cost = 0;
    // Ends the unit at `unit_end`; the next one starts at `next`. The counters stay out of the capture, so that they
    // can stay in registers.
    const auto cut = [&out](std::size_t& from, std::size_t unit_end, std::size_t next, std::size_t& so_far,
                            std::size_t separator_cost) {
        out.push_back({from, unit_end, next, so_far, separator_cost});
        from = next;
        so_far = 0;
    };
    char32_t previous = 0;
    std::size_t i = begin;
    while (i < end) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte > 0x20 && byte < 0x7F && level <= WORDS) {
            // A run of them in locals: the counters that `cut` shares would go through memory at every byte.
            const char* const data = text.data();
            std::size_t j = i + 1;
            while (j < end && data[j] > 0x20 && data[j] < 0x7F) {
                ++j;
            }
            cost += j - i;
            previous = static_cast<unsigned char>(data[j - 1]);
            i = j;
            continue;
        }
        // One space between words: the commonest break space, with no line break in it.
        if (byte == ' ' && level <= WORDS && i + 1 < end && text[i + 1] > 0x20 && text[i + 1] < 0x7F) {
            if (level == WORDS || (level == SENTENCES && ends_sentence_at(text, start, i))) {
                cut(start, i, i + 1, cost, 1);
            } else {
                ++cost;
            }
            previous = ' ';
            ++i;
            continue;
        }
        const Code code = code_at(text, i);
        if (level <= WORDS && is_break_space(code.value)) {
            std::size_t j = i;
            std::size_t space_cost = 0;
            int line_breaks = 0;
            while (j < end) {
                const Code space = code_at(text, j);
                if (!is_break_space(space.value)) {
                    break;
                }
                const bool crlf = space.value == '\r' && j + 1 < end && text[j + 1] == '\n';
                if ((space.value >= 0x0A && space.value <= 0x0D && !crlf) || space.value == 0x85 ||
                    space.value == 0x2028) {
                    ++line_breaks;
                } else if (space.value == 0x2029) {
                    line_breaks += 2;
                }
                space_cost += thirds_of(space);
                j += space.length;
            }
            const bool breaks = level == WORDS ||
                                (level == SENTENCES && (line_breaks >= 1 || ends_sentence_at(text, start, i))) ||
                                (level == PARAGRAPHS && line_breaks >= 2);
            if (breaks && j < end) {
                cut(start, i, j, cost, space_cost);
            } else {
                cost += space_cost;
            }
            previous = ' ';
            i = j;
            continue;
        }
        if (level == SENTENCES && wide_sentence_end(code.value)) {
            cost += thirds_of(code);
            std::size_t j = i + code.length;
            Code next{0, 0};
            while (j < end && closer((next = code_at(text, j)).value)) {
                cost += thirds_of(next);
                j += next.length;
            }
            if (j < end && !is_break_space(code_at(text, j).value)) {
                cut(start, j, j, cost, 0);
            }
            previous = code.value;
            i = j;
            continue;
        }
        if (i > start &&
            ((level == CLUSTERS && starter(code.value) && previous != ZERO_WIDTH_JOINER) || level == CODE_POINTS)) {
            cut(start, i, i, cost, 0);
        }
        cost += thirds_of(code);
        previous = code.value;
        i += code.length;
    }
    out.push_back({start, end, end, cost, 0});
    return out;
}

// Packs units into parts, in order, cutting a unit too long for a part at the next kind of break.
class Packer final {
public:
    Packer(std::string_view text, std::size_t budget_thirds) : _text(text), _budget(budget_thirds) {}

    // Adds the units of [unit.begin, unit.end) at one kind of break, the last followed by the unit's separator.
    void add_units(const Unit& unit, Level level) {
        std::vector<Unit> pieces = units(_text, unit.begin, unit.end, level);
        pieces.back().separator_end = unit.separator_end;
        pieces.back().separator_cost = unit.separator_cost;
        for (const Unit& piece : pieces) {
            add(piece, level);
        }
    }

    std::vector<Unit> finish() {
        flush();
        return std::move(_parts);
    }

private:
    void add(const Unit& unit, Level level) {
        if (_open) {
            const std::size_t joined = _current.cost + _current.separator_cost + unit.cost;
            if (joined <= _budget) {
                _current.end = unit.end;
                _current.separator_end = unit.separator_end;
                _current.cost = joined;
                _current.separator_cost = unit.separator_cost;
                return;
            }
            flush();
        }
        if (unit.cost <= _budget || level >= CODE_POINTS) {
            _current = unit;
            _open = true;
            return;
        }
        add_units(unit, static_cast<Level>(level + 1));
    }

    void flush() {
        if (_open) {
            _parts.push_back(_current);
            _open = false;
        }
    }

    std::string_view _text;
    std::size_t _budget;
    std::vector<Unit> _parts;
    Unit _current{};
    bool _open = false;
};

std::size_t content_begin(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Code code = code_at(text, i);
        if (!is_break_space(code.value)) {
            break;
        }
        i += code.length;
    }
    return i;
}

std::size_t content_end(std::string_view text, std::size_t begin) {
    std::size_t end = text.size();
    while (end > begin) {
        const CodeBefore code = code_before(text, end, begin);
        if (!is_break_space(code.value)) {
            break;
        }
        end = code.start;
    }
    return end;
}

TextPart part_of(std::string_view text, const Unit& unit) {
    return {text.substr(unit.begin, unit.end - unit.begin), text.substr(unit.end, unit.separator_end - unit.end)};
}

} // namespace

std::size_t estimate_tokens(std::string_view text) {
    return (thirds(text, 0, text.size()) + 2) / 3;
}

SplitText split_text(std::string_view text, std::size_t budget) {
    const std::size_t begin = content_begin(text);
    const std::size_t end = content_end(text, begin);
    SplitText split{text.substr(0, begin), {}};
    if (begin == end) {
        split.leading = text;
        return split;
    }
    Packer packer(text, std::max(budget * 3, LEAST_BUDGET_THIRDS));
    // Paragraphs packed as they come make one part when the whole text fits one.
    packer.add_units({begin, end, text.size()}, PARAGRAPHS);
    const std::vector<Unit> parts = packer.finish();
    split.parts.reserve(parts.size());
    for (const Unit& unit : parts) {
        split.parts.push_back(part_of(text, unit));
    }
    return split;
}

std::optional<std::pair<TextPart, TextPart>> halve(const TextPart& part) {
    const std::string_view text = part.text;
    for (int level = PARAGRAPHS; level <= CODE_POINTS; ++level) {
        const std::vector<Unit> pieces = units(text, 0, text.size(), static_cast<Level>(level));
        if (pieces.size() < 2) {
            continue;
        }
        const auto middle = static_cast<std::ptrdiff_t>(text.size() / 2);
        const auto distance = [&](const Unit& u) { return std::abs(static_cast<std::ptrdiff_t>(u.end) - middle); };
        const auto best = std::min_element(pieces.begin(), pieces.end() - 1,
                                           [&](const Unit& a, const Unit& b) { return distance(a) < distance(b); });
        TextPart first = part_of(text, {0, best->end, best->separator_end});
        TextPart second{text.substr(best->separator_end), part.separator};
        return std::pair{first, second};
    }
    return std::nullopt;
}

std::string_view without_outer_space(std::string_view text) {
    const std::size_t begin = content_begin(text);
    return text.substr(begin, content_end(text, begin) - begin);
}

std::string join_parts(std::string_view leading, const std::vector<TextPart>& parts,
                       const std::vector<std::string>& texts) {
    std::size_t size = leading.size();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        size += texts[i].size() + parts[i].separator.size();
    }
    std::string joined;
    joined.reserve(size);
    joined += leading;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        joined += texts[i];
        if (i + 1 < texts.size() || texts.size() == parts.size()) {
            joined += parts[i].separator;
        }
    }
    return joined;
}

} // namespace stovrin::text
