#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace stovrin::text {

// One part of a text cut for refinement: a slice of the text with no white space at either end, and the white
// space that follows it up to the next part (after the last part, the text's trailing white space).
struct TextPart {
    std::string_view text;
    std::string_view separator;
};

// A text cut into parts: its leading white space, then each part followed by its separator, give the text back
// byte for byte.
struct SplitText {
    std::string_view leading;
    std::vector<TextPart> parts;
};

// A conservative estimate of how many tokens a text takes, for any script: three ASCII characters a token, a
// two-byte character a token of its own, a three-byte one (CJK, say) five thirds of one and a four-byte one
// (an emoji) two.
std::size_t estimate_tokens(std::string_view text);

// Cuts a text into parts of at most `budget` estimated tokens each. The cuts fall at paragraph breaks (white space
// that holds a blank line), and only inside a paragraph too long for one part at sentence ends, then at word
// breaks, then between grapheme clusters; a single cluster longer than a part (hundreds of combining marks) is
// the only thing cut between its code points. A text that fits one part is one part. A budget under two tokens
// counts as two, the most that one code point takes.
SplitText split_text(std::string_view text, std::size_t budget);

// A part cut in two near its middle, at the best kind of break it holds (as split_text ranks them); the first
// half's separator is the white space of the cut, the second keeps the part's own. None when the part is a
// single code point.
std::optional<std::pair<TextPart, TextPart>> halve(const TextPart& part);

// The text without the white space at its ends (of the white space at which split_text cuts).
std::string_view without_outer_space(std::string_view text);

// `leading`, then each text followed by its part's separator but for the last one's, which is left off unless
// `texts` has a text for every part.
std::string join_parts(std::string_view leading, const std::vector<TextPart>& parts,
                       const std::vector<std::string>& texts);

} // namespace stovrin::text
