#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace stovrin::text {

// What a token of a word comparison holds.
enum class TokenKind : std::uint8_t {
    // Letters, digits and their marks, with apostrophes and hyphens inside ("don't", "well-known") and the
    // separators inside a number ("1,000.5").
    Word,
    // One CJK ideograph, kana or Hangul syllable: scripts written without spaces between words.
    Ideograph,
    // One punctuation mark, symbol, emoji sequence, control character, ill-formed byte sequence or any other
    // grapheme cluster that stands alone.
    Symbol,
    // A run of white space without a line break.
    Space,
    // One line break; CR LF is one.
    LineBreak,
    // Two or more line breaks with only white space between them.
    ParagraphBreak,
};

// A text cut into tokens, each named by an id that tokens of equal bytes share. Token i is the bytes
// [starts[i], starts[i + 1]); `starts` has one entry more than there are tokens, the text's size.
struct TokenizedText {
    std::vector<std::size_t> starts;
    std::vector<std::uint32_t> ids;

    std::size_t size() const { return ids.size(); }
};

// Cuts texts into tokens for a word comparison and numbers them: the texts that one table has cut share ids,
// so that two texts compare as sequences of numbers. Token boundaries fall only between grapheme clusters (a
// conservative reading of Unicode's rules: combining marks, joiners, variation selectors, skin tones, tags,
// keycaps, Hangul jamo and pairs of regional indicators stay with what they follow). The table keeps views of
// the texts it has cut, which must outlive it, and numbers up to 2^32 - 256 distinct tokens (texts of tens of
// gigabytes). One pass over each text; allocations grow with the number of tokens and of distinct tokens.
class TokenTable final {
public:
    TokenTable();
    TokenTable(const TokenTable&) = delete;
    TokenTable& operator=(const TokenTable&) = delete;

    TokenizedText tokenize(std::string_view text);

    TokenKind kind(std::uint32_t id) const { return static_cast<TokenKind>(_kinds[id]); }

private:
    std::uint32_t _intern(std::string_view token, TokenKind kind);
    void _grow();

    struct Entry {
        std::string_view text;
        std::uint64_t hash;
    };
    // Ids below 256 are the one-byte tokens, numbered by their byte; the others are entries of the table.
    std::vector<Entry> _entries;
    std::vector<std::uint8_t> _kinds;
    // Open addressing: each slot holds an index into `_entries` plus one, or zero when free.
    std::vector<std::uint32_t> _slots;
};

} // namespace stovrin::text
