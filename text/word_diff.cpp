#include "text/word_diff.h"

#include "text/edit_script.h"
#include "text/utf8.h"
#include "text/word_tokens.h"

#include <algorithm>
#include <span>

namespace stovrin::text {
namespace {

// A shared word between two changes joins them into one when it is this short (in code points) and both changes
// replace words on both sides: "the cat sat on the mat" → "a dog lay on a rug" reads as one change, not two
// around an "on" that the reader has to piece back together.
constexpr std::size_t SHORT_WORD = 3;

// A stretch of both texts in tokens: a[a0, a1) and b[b0, b1), shared or changed.
struct Span {
    std::size_t a0;
    std::size_t a1;
    std::size_t b0;
    std::size_t b1;
    bool changed;
    bool words = false;  // holds a word or an ideograph on either side
    bool breaks = false; // holds a line or paragraph break on either side
};

bool is_break(TokenKind kind) {
    return kind == TokenKind::LineBreak || kind == TokenKind::ParagraphBreak;
}

bool is_content(TokenKind kind) {
    return kind != TokenKind::Space && !is_break(kind);
}

bool is_wordlike(TokenKind kind) {
    return kind == TokenKind::Word || kind == TokenKind::Ideograph;
}

// What a run of tokens on one side of a change is, for cutting the change where line breaks meet words.
enum class Family : std::uint8_t {
    SPACES, // white space alone: goes with either
    WORDS,  // words and symbols, with the spaces between them
    BREAKS, // line breaks, with the white space around them
};

struct Segment {
    std::size_t begin;
    std::size_t end;
    Family family;
};

// Turns a comparison of token sequences into readable changes, span by span in order: each change is cut where
// line breaks meet words, then joined to the change before it across a gap of spaces or a short word, and in the
// end each change gives up the tokens at its edges that both sides share.
class Changes final {
public:
    Changes(const TokenTable& table, const TokenizedText& a, const TokenizedText& b, std::string_view before,
            std::string_view after)
        : _table(table), _a(a), _b(b), _before(before), _after(after) {}

    void shared(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        if (a0 == a1) {
            return;
        }
        if (!_spans.empty() && !_spans.back().changed) {
            _spans.back().a1 = a1;
            _spans.back().b1 = b1;
            return;
        }
        _spans.push_back({a0, a1, b0, b1, false});
    }

    // A change as the edit script has it: cut apart where line breaks meet words.
    void change(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        if (a0 == a1 && b0 == b1) {
            return;
        }
        if (!_holds_break(_a, a0, a1) && !_holds_break(_b, b0, b1)) {
            _add_change(a0, a1, b0, b1);
            return;
        }
        const std::vector<Segment> before = _segments(_a, a0, a1);
        const std::vector<Segment> after = _segments(_b, b0, b1);
        std::size_t i = 0;
        std::size_t j = 0;
        std::size_t a_at = a0;
        std::size_t b_at = b0;
        // Segments of the same family pair up as one change; one left over on a side is a deletion or insertion
        // of its own, taken from the side with more segments to go.
        while (i < before.size() || j < after.size()) {
            bool take_before = i < before.size();
            bool take_after = j < after.size();
            if (take_before && take_after && !_compatible(before[i].family, after[j].family)) {
                take_after = after.size() - j > before.size() - i;
                take_before = !take_after;
            }
            const std::size_t a_end = take_before ? before[i++].end : a_at;
            const std::size_t b_end = take_after ? after[j++].end : b_at;
            _add_change(a_at, a_end, b_at, b_end);
            a_at = a_end;
            b_at = b_end;
        }
    }

    // A change taken whole, as when the comparison gave up.
    void whole_change(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        _spans.push_back({a0, a1, b0, b1, true});
    }

    Comparison finish(bool gave_up) {
        Comparison comparison;
        comparison.gave_up = gave_up;
        comparison.pieces.reserve(_spans.size() + _spans.size() / 2 + 1);
        for (std::size_t k = 0; k < _spans.size(); ++k) {
            if (_spans[k].changed) {
                _place(k);
            }
        }
        // Between two changes lies what both texts share, whichever way the changes moved.
        std::size_t a_at = 0;
        std::size_t b_at = 0;
        for (const Span& span : _spans) {
            if (!span.changed) {
                continue;
            }
            // Spaces (or anything else) that both sides of a change start or end with are shared.
            std::size_t a0 = span.a0, a1 = span.a1, b0 = span.b0, b1 = span.b1;
            while (a0 < a1 && b0 < b1 && _a.ids[a0] == _b.ids[b0]) {
                ++a0;
                ++b0;
            }
            while (a0 < a1 && b0 < b1 && _a.ids[a1 - 1] == _b.ids[b1 - 1]) {
                --a1;
                --b1;
            }
            _emit(comparison, a_at, a0, b_at, b0, false);
            _emit(comparison, a0, a1, b0, b1, true);
            a_at = a1;
            b_at = b1;
        }
        _emit(comparison, a_at, _a.size(), b_at, _b.size(), false);
        return comparison;
    }

private:
    // An insertion or deletion beside a shared stretch that it can move along (a repeated token on the way:
    // ". It rained" before a shared "." is also "." and " It rained.") goes where it reads best: where it holds
    // whole sentences, and starts at a word; of places that read as well, the first. The shared stretches beside it
    // follow; what lies between two changes is shared whichever way they moved.
    void _place(std::size_t k) {
        Span& span = _spans[k];
        const bool insertion = span.a0 == span.a1;
        if (insertion == (span.b0 == span.b1)) {
            return;
        }
        const TokenizedText& side = insertion ? _b : _a;
        const std::string_view text = insertion ? _after : _before;
        const std::size_t begin = insertion ? span.b0 : span.a0;
        const std::size_t end = insertion ? span.b1 : span.a1;
        // A shared stretch between two changes keeps at least one token; one at either end of the texts may go.
        std::size_t left = 0;
        if (k > 0 && !_spans[k - 1].changed) {
            const std::size_t room = _spans[k - 1].a1 - _spans[k - 1].a0 - (k - 1 > 0 ? 1 : 0);
            while (left < room && side.ids[begin - left - 1] == side.ids[end - left - 1]) {
                ++left;
            }
        }
        std::size_t right = 0;
        if (k + 1 < _spans.size() && !_spans[k + 1].changed) {
            const std::size_t room = _spans[k + 1].a1 - _spans[k + 1].a0 - (k + 2 < _spans.size() ? 1 : 0);
            while (right < room && side.ids[begin + right] == side.ids[end + right]) {
                ++right;
            }
        }
        if (left == 0 && right == 0) {
            return;
        }
        std::size_t best = begin - left;
        int best_score = -1;
        for (std::size_t at = begin - left; at <= begin + right; ++at) {
            const int score = _placement_score(side, text, at, at + (end - begin));
            if (score > best_score) {
                best = at;
                best_score = score;
            }
        }
        const std::ptrdiff_t shift = static_cast<std::ptrdiff_t>(best) - static_cast<std::ptrdiff_t>(begin);
        const auto moved = [shift](std::size_t& at) {
            at = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
        };
        moved(span.a0);
        moved(span.a1);
        moved(span.b0);
        moved(span.b1);
        if (k > 0 && !_spans[k - 1].changed) {
            moved(_spans[k - 1].a1);
            moved(_spans[k - 1].b1);
        }
        if (k + 1 < _spans.size() && !_spans[k + 1].changed) {
            moved(_spans[k + 1].a0);
            moved(_spans[k + 1].b0);
        }
    }

    int _placement_score(const TokenizedText& side, std::string_view text, std::size_t begin, std::size_t end) const {
        int score = 0;
        std::size_t last = end;
        while (last > begin && _kind(side, last - 1) == TokenKind::Space) {
            --last;
        }
        if (last > begin && _ends_sentence(side, text, begin, last)) {
            score += 2;
        }
        const TokenKind first = _kind(side, begin);
        if (is_content(first) && (begin == 0 || !is_content(_kind(side, begin - 1)))) {
            score += 1;
        }
        return score;
    }

    // Whether the tokens [begin, end) end with a full stop of some kind, then any closing quotes or brackets.
    bool _ends_sentence(const TokenizedText& side, std::string_view text, std::size_t begin, std::size_t end) const {
        while (end > begin && _kind(side, end - 1) == TokenKind::Symbol) {
            const std::string_view token = text.substr(side.starts[end - 1], side.starts[end] - side.starts[end - 1]);
            const char32_t c = utf8::decode_one(token).code_point.value_or(0);
            if (c == '.' || c == '!' || c == '?' || c == 0x2026 || c == 0x3002 || c == 0xFF01 || c == 0xFF1F) {
                return true;
            }
            if (!(c == '"' || c == '\'' || c == ')' || c == ']' || c == 0x2019 || c == 0x201D || c == 0x00BB ||
                  c == 0x300D || c == 0x300F)) {
                return false;
            }
            --end;
        }
        return false;
    }

    TokenKind _kind(const TokenizedText& side, std::size_t i) const { return _table.kind(side.ids[i]); }

    bool _holds_break(const TokenizedText& side, std::size_t begin, std::size_t end) const {
        for (std::size_t i = begin; i < end; ++i) {
            if (is_break(_kind(side, i))) {
                return true;
            }
        }
        return false;
    }

    static bool _compatible(Family one, Family other) {
        return one == other || one == Family::SPACES || other == Family::SPACES;
    }

    // One side of a change cut into runs of words and runs of line breaks; the white space next to a line break
    // goes with it.
    std::vector<Segment> _segments(const TokenizedText& side, std::size_t begin, std::size_t end) const {
        std::vector<Segment> out;
        std::size_t words_from = begin;
        bool words = false;
        const auto close_words = [&](std::size_t at) {
            if (words_from < at) {
                out.push_back({words_from, at, words ? Family::WORDS : Family::SPACES});
            }
            words = false;
        };
        std::size_t i = begin;
        while (i < end) {
            const TokenKind kind = _kind(side, i);
            if (kind != TokenKind::Space && !is_break(kind)) {
                words = true;
                ++i;
                continue;
            }
            std::size_t j = i;
            bool breaks = false;
            while (j < end && (_kind(side, j) == TokenKind::Space || is_break(_kind(side, j)))) {
                breaks = breaks || is_break(_kind(side, j));
                ++j;
            }
            if (breaks) {
                close_words(i);
                out.push_back({i, j, Family::BREAKS});
                words_from = j;
            }
            i = j;
        }
        close_words(end);
        return out;
    }

    void _add_change(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        Span span{a0, a1, b0, b1, true};
        _describe(span, _a, a0, a1);
        _describe(span, _b, b0, b1);
        // Joined to the change before it across a gap of spaces, or of a short word between two replacements.
        if (_spans.size() >= 2) {
            Span& gap = _spans.back();
            Span& previous = _spans[_spans.size() - 2];
            if (!gap.changed && previous.changed && previous.words && !previous.breaks && span.words && !span.breaks &&
                _joins(gap, previous, span)) {
                previous.a1 = span.a1;
                previous.b1 = span.b1;
                _spans.pop_back();
                return;
            }
        }
        _spans.push_back(span);
    }

    void _describe(Span& span, const TokenizedText& side, std::size_t begin, std::size_t end) const {
        for (std::size_t i = begin; i < end; ++i) {
            const TokenKind kind = _kind(side, i);
            span.words = span.words || is_wordlike(kind);
            span.breaks = span.breaks || is_break(kind);
        }
    }

    // A gap of white space, or of white space around one short word when both changes replace words.
    bool _joins(const Span& gap, const Span& previous, const Span& next) const {
        std::size_t words = 0;
        std::size_t word = gap.a0;
        for (std::size_t i = gap.a0; i < gap.a1; ++i) {
            if (_kind(_a, i) != TokenKind::Space) {
                ++words;
                word = i;
            }
        }
        if (words == 0) {
            return true;
        }
        const auto replaces = [](const Span& span) { return span.a0 < span.a1 && span.b0 < span.b1; };
        return words == 1 && _short_word(word) && replaces(previous) && replaces(next);
    }

    // A word of letters alone, of at most SHORT_WORD code points.
    bool _short_word(std::size_t i) const {
        if (_kind(_a, i) != TokenKind::Word) {
            return false;
        }
        std::size_t code_points = 0;
        for (std::size_t at = _a.starts[i]; at < _a.starts[i + 1]; ++at) {
            const auto byte = static_cast<unsigned char>(_before[at]);
            if (byte >= '0' && byte <= '9') {
                return false;
            }
            code_points += (byte & 0xC0) != 0x80 ? 1 : 0;
        }
        return code_points <= SHORT_WORD;
    }

    void _emit(Comparison& comparison, std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
               bool changed) const {
        if (a0 == a1 && b0 == b1) {
            return;
        }
        const DiffPiece piece{_a.starts[a0], _a.starts[a1], _b.starts[b0], _b.starts[b1], changed};
        if (!changed && !comparison.pieces.empty() && !comparison.pieces.back().changed) {
            comparison.pieces.back().before_end = piece.before_end;
            comparison.pieces.back().after_end = piece.after_end;
            return;
        }
        comparison.pieces.push_back(piece);
    }

    const TokenTable& _table;
    const TokenizedText& _a;
    const TokenizedText& _b;
    std::string_view _before; // for telling short words and sentence ends by their bytes
    std::string_view _after;
    std::vector<Span> _spans;
};

// Walks an edit script: `shared` gets each run of kept elements, `changed` what lies between two runs, as ranges
// of the two sequences.
template <typename Shared, typename Changed> void walk(const EditScript& script, Shared&& shared, Changed&& changed) {
    const std::size_t n = script.deleted.size();
    const std::size_t m = script.inserted.size();
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        const std::size_t i0 = i;
        const std::size_t j0 = j;
        while (i < n && j < m && !script.deleted[i] && !script.inserted[j]) {
            ++i;
            ++j;
        }
        if (i > i0) {
            shared(i0, i, j0, j);
        }
        const std::size_t i1 = i;
        const std::size_t j1 = j;
        while (i < n && script.deleted[i]) {
            ++i;
        }
        while (j < m && script.inserted[j]) {
            ++j;
        }
        if (i == i0 && j == j0) {
            break; // a script that keeps more of one side than of the other
        }
        if (i > i1 || j > j1) {
            changed(i1, i, j1, j);
        }
    }
}

// The comparison of what lies between the shared start and end of two texts, in two rounds: first their words,
// symbols and ideographs alone, so that a run of edits between two shared words is one stretch whatever the
// spaces and line breaks in it; then each stretch between shared words token by token, which finds the white
// space and line breaks that both sides of a stretch keep. False past the budget.
class Middle final {
public:
    Middle(const TokenTable& table, const TokenizedText& a, const TokenizedText& b, Changes& changes,
           std::size_t budget)
        : _table(table), _a(a), _b(b), _changes(changes), _budget(budget) {}

    bool compare(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        std::vector<std::size_t> at_a;
        std::vector<std::size_t> at_b;
        std::vector<std::uint32_t> content_a;
        std::vector<std::uint32_t> content_b;
        _content(_a, a0, a1, at_a, content_a);
        _content(_b, b0, b1, at_b, content_b);
        std::optional<EditScript> script = shortest_edit_script(content_a, content_b, _budget);
        if (!script) {
            return false;
        }
        _budget -= std::min(_budget, script->cost);
        content_a = {};
        content_b = {};

        std::size_t from_a = a0;
        std::size_t from_b = b0;
        bool within = true;
        walk(
            *script,
            [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t) {
                for (std::size_t k = 0; k < i1 - i0 && within; ++k) {
                    const std::size_t ia = at_a[i0 + k];
                    const std::size_t ib = at_b[j0 + k];
                    within = _stretch(from_a, ia, from_b, ib);
                    _changes.shared(ia, ia + 1, ib, ib + 1);
                    from_a = ia + 1;
                    from_b = ib + 1;
                }
            },
            [](std::size_t, std::size_t, std::size_t, std::size_t) {});
        return within && _stretch(from_a, a1, from_b, b1);
    }

private:
    void _content(const TokenizedText& side, std::size_t begin, std::size_t end, std::vector<std::size_t>& at,
                  std::vector<std::uint32_t>& ids) const {
        const auto content = [&](std::size_t i) { return is_content(_table.kind(side.ids[i])); };
        std::size_t count = 0;
        for (std::size_t i = begin; i < end; ++i) {
            count += content(i) ? 1 : 0;
        }
        at.reserve(count);
        ids.reserve(count);
        for (std::size_t i = begin; i < end; ++i) {
            if (content(i)) {
                at.push_back(i);
                ids.push_back(side.ids[i]);
            }
        }
    }

    // a[a0, a1) against b[b0, b1), which share no word: what they share is white space and line breaks.
    bool _stretch(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        if (a1 - a0 == b1 - b0 && std::equal(_a.ids.begin() + static_cast<std::ptrdiff_t>(a0),
                                             _a.ids.begin() + static_cast<std::ptrdiff_t>(a1),
                                             _b.ids.begin() + static_cast<std::ptrdiff_t>(b0))) {
            _changes.shared(a0, a1, b0, b1);
            return true;
        }
        if (a0 == a1 || b0 == b1) {
            _changes.change(a0, a1, b0, b1);
            return true;
        }
        const auto ids_a = std::span(_a.ids).subspan(a0, a1 - a0);
        const auto ids_b = std::span(_b.ids).subspan(b0, b1 - b0);
        const std::optional<EditScript> script = shortest_edit_script(ids_a, ids_b, _budget);
        if (!script) {
            return false;
        }
        _budget -= std::min(_budget, script->cost);
        walk(
            *script,
            [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
                _changes.shared(a0 + i0, a0 + i1, b0 + j0, b0 + j1);
            },
            [&](std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1) {
                _changes.change(a0 + i0, a0 + i1, b0 + j0, b0 + j1);
            });
        return true;
    }

    const TokenTable& _table;
    const TokenizedText& _a;
    const TokenizedText& _b;
    Changes& _changes;
    std::size_t _budget;
};

} // namespace

Comparison compare_words(std::string_view before, std::string_view after, std::size_t cost_limit) {
    TokenTable table;
    const TokenizedText a = table.tokenize(before);
    const TokenizedText b = table.tokenize(after);

    const std::size_t limit = std::min(a.size(), b.size());
    std::size_t prefix = 0;
    while (prefix < limit && a.ids[prefix] == b.ids[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < limit - prefix && a.ids[a.size() - 1 - suffix] == b.ids[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const std::size_t a_end = a.size() - suffix;
    const std::size_t b_end = b.size() - suffix;

    Changes changes(table, a, b, before, after);
    changes.shared(0, prefix, 0, prefix);
    if (prefix == a_end || prefix == b_end) {
        changes.change(prefix, a_end, prefix, b_end);
    } else if (Middle middle(table, a, b, changes, cost_limit); !middle.compare(prefix, a_end, prefix, b_end)) {
        Changes whole(table, a, b, before, after);
        whole.shared(0, prefix, 0, prefix);
        whole.whole_change(prefix, a_end, prefix, b_end);
        whole.shared(a_end, a.size(), b_end, b.size());
        return whole.finish(true);
    }
    changes.shared(a_end, a.size(), b_end, b.size());
    return changes.finish(false);
}

std::string compose(std::string_view before, std::string_view after, const Comparison& comparison,
                    const std::vector<bool>& take_after) {
    std::size_t size = 0;
    std::size_t change = 0;
    for (const DiffPiece& piece : comparison.pieces) {
        const bool take = piece.changed && change < take_after.size() && take_after[change];
        change += piece.changed ? 1 : 0;
        size += take ? piece.after_end - piece.after_begin : piece.before_end - piece.before_begin;
    }
    std::string text;
    text.reserve(size);
    change = 0;
    for (const DiffPiece& piece : comparison.pieces) {
        const bool take = piece.changed && change < take_after.size() && take_after[change];
        change += piece.changed ? 1 : 0;
        if (take) {
            text += after.substr(piece.after_begin, piece.after_end - piece.after_begin);
        } else {
            text += before.substr(piece.before_begin, piece.before_end - piece.before_begin);
        }
    }
    return text;
}

} // namespace stovrin::text
