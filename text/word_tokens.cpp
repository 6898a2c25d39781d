/*
 * Cuts UTF-8 text into tokens and numbers them, so that two texts cut by one table can be compared
 * as sequences of integers. TokenTable::tokenize asks a Scanner for the token at each offset in
 * turn; the class of the first code point there decides how far the token reaches and what kind it
 * is. A token of one byte has that byte as its id, and a longer one is looked up or added by
 * _intern. Tokens lie end to end and cover the whole text. Ids follow the order of first
 * appearance, so ids from two different tables must not be compared.
 */
#include "text/word_tokens.h"

#include "text/utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

namespace stovrin::text {
namespace {

// What a code point does to the cut into tokens.
enum Class : std::uint8_t {
    // Also what classify returns for a code point above U+007F that no table entry or Indic rule
    // covers, such as the soft hyphen U+00AD, which therefore stays inside its word.
    LETTER,      // a letter, digit or sign of a script written with spaces: part of a word
    // A mark with nothing to extend, as after a line break, starts a word token through _word_end.
    MARK,        // extends the cluster before it: combining and spacing marks, variation selectors, skin tones,
                 // tags, Hangul vowel and final jamo, the zero-width non-joiner
    JOINER,      // the zero-width joiner: extends the cluster before it and joins the next code point to it
    // Handled in _word_end, so a token that starts with one is a word.
    PREPEND,     // joins the next code point to itself (Arabic number signs and their kin)
    LINE_BREAK,  // LF, CR, VT, FF, NEL, the line and paragraph separators
    SPACE,       // white space that is no line break
    IDEOGRAPH,   // a token of its own: CJK ideographs, kana, Hangul syllables, Yi, Tangut
    HANGUL_LEAD, // a leading Hangul jamo, which joins the jamo and syllables after it
    REGIONAL,    // a regional indicator: two make a flag
    SYMBOL,      // a token of its own: punctuation, symbols, emoji, private use
    // It also splits words: U+200B between two letters gives three tokens.
    CONTROL,     // a token of its own that nothing extends
};

// Both ends are inclusive; a single code point has `first` equal to `last`.
struct Range {
    char32_t first;
    char32_t last;
    Class cls;
};

// The code points above U+007F that are not letters, in order; the Indic blocks U+0900..U+0D7F follow a pattern
// of their own (indic_class). A conservative table rather than Unicode's: a mark it misses is read as a letter,
// which keeps it with the word it belongs to; only after a space or a symbol would it stand alone.
constexpr Range RANGES[] = {
    {0x0080, 0x0084, CONTROL},     {0x0085, 0x0085, LINE_BREAK},  {0x0086, 0x009F, CONTROL},
    {0x00A0, 0x00A0, SPACE},       {0x00A1, 0x00A9, SYMBOL},      {0x00AB, 0x00AC, SYMBOL},
    {0x00AE, 0x00B1, SYMBOL},      {0x00B4, 0x00B4, SYMBOL},      {0x00B6, 0x00B8, SYMBOL},
    {0x00BB, 0x00BB, SYMBOL},      {0x00BF, 0x00BF, SYMBOL},      {0x00D7, 0x00D7, SYMBOL},
    {0x00F7, 0x00F7, SYMBOL},      {0x02C2, 0x02C5, SYMBOL},      {0x02D2, 0x02DF, SYMBOL},
    {0x02E5, 0x02EB, SYMBOL},      {0x02ED, 0x02ED, SYMBOL},      {0x02EF, 0x02FF, SYMBOL},
    {0x0300, 0x036F, MARK},        {0x0375, 0x0375, SYMBOL},      {0x037E, 0x037E, SYMBOL},
    {0x0384, 0x0385, SYMBOL},      {0x0387, 0x0387, SYMBOL},      {0x03F6, 0x03F6, SYMBOL},
    {0x0482, 0x0482, SYMBOL},      {0x0483, 0x0489, MARK},        {0x055A, 0x055F, SYMBOL},
    {0x0589, 0x058A, SYMBOL},      {0x058D, 0x058F, SYMBOL},      {0x0591, 0x05BD, MARK},
    {0x05BE, 0x05BE, SYMBOL},      {0x05BF, 0x05BF, MARK},        {0x05C0, 0x05C0, SYMBOL},
    {0x05C1, 0x05C2, MARK},        {0x05C3, 0x05C3, SYMBOL},      {0x05C4, 0x05C5, MARK},
    {0x05C6, 0x05C6, SYMBOL},      {0x05C7, 0x05C7, MARK},        {0x05F3, 0x05F4, SYMBOL},
    {0x0600, 0x0605, PREPEND},     {0x0606, 0x060F, SYMBOL},      {0x0610, 0x061A, MARK},
    {0x061B, 0x061B, SYMBOL},      {0x061C, 0x061C, CONTROL},     {0x061D, 0x061F, SYMBOL},
    {0x064B, 0x065F, MARK},        {0x066A, 0x066D, SYMBOL},      {0x0670, 0x0670, MARK},
    {0x06D4, 0x06D4, SYMBOL},      {0x06D6, 0x06DC, MARK},        {0x06DD, 0x06DD, PREPEND},
    {0x06DE, 0x06DE, SYMBOL},      {0x06DF, 0x06E4, MARK},        {0x06E7, 0x06E8, MARK},
    {0x06E9, 0x06E9, SYMBOL},      {0x06EA, 0x06ED, MARK},        {0x06FD, 0x06FE, SYMBOL},
    {0x0700, 0x070D, SYMBOL},      {0x070F, 0x070F, PREPEND},     {0x0711, 0x0711, MARK},
    {0x0730, 0x074A, MARK},        {0x07A6, 0x07B0, MARK},        {0x07EB, 0x07F3, MARK},
    {0x07F6, 0x07F9, SYMBOL},      {0x07FD, 0x07FD, MARK},        {0x0816, 0x0819, MARK},
    {0x081B, 0x0823, MARK},        {0x0825, 0x0827, MARK},        {0x0829, 0x082D, MARK},
    {0x0830, 0x083E, SYMBOL},      {0x0859, 0x085B, MARK},        {0x085E, 0x085E, SYMBOL},
    {0x0890, 0x0891, PREPEND},     {0x0898, 0x089F, MARK},        {0x08CA, 0x08E1, MARK},
    {0x08E2, 0x08E2, PREPEND},     {0x08E3, 0x08FF, MARK},        {0x0D81, 0x0D83, MARK},
    {0x0DCA, 0x0DCA, MARK},        {0x0DCF, 0x0DDF, MARK},        {0x0DF2, 0x0DF3, MARK},
    {0x0DF4, 0x0DF4, SYMBOL},      {0x0E31, 0x0E31, MARK},        {0x0E33, 0x0E3A, MARK},
    {0x0E3F, 0x0E3F, SYMBOL},      {0x0E47, 0x0E4E, MARK},        {0x0E4F, 0x0E4F, SYMBOL},
    {0x0E5A, 0x0E5B, SYMBOL},      {0x0EB1, 0x0EB1, MARK},        {0x0EB3, 0x0EBC, MARK},
    {0x0EC8, 0x0ECE, MARK},        {0x0F01, 0x0F17, SYMBOL},      {0x0F18, 0x0F19, MARK},
    {0x0F1A, 0x0F1F, SYMBOL},      {0x0F34, 0x0F34, SYMBOL},      {0x0F35, 0x0F35, MARK},
    {0x0F36, 0x0F36, SYMBOL},      {0x0F37, 0x0F37, MARK},        {0x0F38, 0x0F38, SYMBOL},
    {0x0F39, 0x0F39, MARK},        {0x0F3A, 0x0F3D, SYMBOL},      {0x0F3E, 0x0F3F, MARK},
    {0x0F71, 0x0F84, MARK},        {0x0F85, 0x0F85, SYMBOL},      {0x0F86, 0x0F87, MARK},
    {0x0F8D, 0x0FBC, MARK},        {0x0FBE, 0x0FC5, SYMBOL},      {0x0FC6, 0x0FC6, MARK},
    {0x0FC7, 0x0FDA, SYMBOL},      {0x102B, 0x103E, MARK},        {0x104A, 0x104F, SYMBOL},
    {0x1056, 0x1059, MARK},        {0x105E, 0x1060, MARK},        {0x1062, 0x1064, MARK},
    {0x1067, 0x106D, MARK},        {0x1071, 0x1074, MARK},        {0x1082, 0x108D, MARK},
    {0x108F, 0x108F, MARK},        {0x109A, 0x109D, MARK},        {0x109E, 0x109F, SYMBOL},
    {0x10FB, 0x10FB, SYMBOL},      {0x1100, 0x115F, HANGUL_LEAD}, {0x1160, 0x11FF, MARK},
    {0x135D, 0x135F, MARK},        {0x1360, 0x1368, SYMBOL},      {0x1400, 0x1400, SYMBOL},
    {0x166D, 0x166E, SYMBOL},      {0x1680, 0x1680, SPACE},       {0x169B, 0x169C, SYMBOL},
    {0x16EB, 0x16ED, SYMBOL},      {0x1712, 0x1715, MARK},        {0x1732, 0x1734, MARK},
    {0x1735, 0x1736, SYMBOL},      {0x1752, 0x1753, MARK},        {0x1772, 0x1773, MARK},
    {0x17B4, 0x17D3, MARK},        {0x17D4, 0x17D6, SYMBOL},      {0x17D8, 0x17DB, SYMBOL},
    {0x17DD, 0x17DD, MARK},        {0x1800, 0x180A, SYMBOL},      {0x180B, 0x180D, MARK},
    {0x180E, 0x180E, CONTROL},     {0x180F, 0x180F, MARK},        {0x1885, 0x1886, MARK},
    {0x18A9, 0x18A9, MARK},        {0x1920, 0x193B, MARK},        {0x1940, 0x1945, SYMBOL},
    {0x1A17, 0x1A1B, MARK},        {0x1A1E, 0x1A1F, SYMBOL},      {0x1A55, 0x1A7F, MARK},
    {0x1AB0, 0x1AFF, MARK},        {0x1B00, 0x1B04, MARK},        {0x1B34, 0x1B44, MARK},
    {0x1B5A, 0x1B6A, SYMBOL},      {0x1B6B, 0x1B73, MARK},        {0x1B74, 0x1B7E, SYMBOL},
    {0x1B80, 0x1B82, MARK},        {0x1BA1, 0x1BAD, MARK},        {0x1BE6, 0x1BF3, MARK},
    {0x1BFC, 0x1BFF, SYMBOL},      {0x1C24, 0x1C37, MARK},        {0x1C3B, 0x1C3F, SYMBOL},
    {0x1C7E, 0x1C7F, SYMBOL},      {0x1CC0, 0x1CC7, SYMBOL},      {0x1CD0, 0x1CD2, MARK},
    {0x1CD3, 0x1CD3, SYMBOL},      {0x1CD4, 0x1CE8, MARK},        {0x1CED, 0x1CED, MARK},
    {0x1CF4, 0x1CF4, MARK},        {0x1CF7, 0x1CF9, MARK},        {0x1DC0, 0x1DFF, MARK},
    {0x1FBD, 0x1FBD, SYMBOL},      {0x1FBF, 0x1FC1, SYMBOL},      {0x1FCD, 0x1FCF, SYMBOL},
    {0x1FDD, 0x1FDF, SYMBOL},      {0x1FED, 0x1FEF, SYMBOL},      {0x1FFD, 0x1FFE, SYMBOL},
    {0x2000, 0x200A, SPACE},       {0x200B, 0x200B, CONTROL},     {0x200C, 0x200C, MARK},
    {0x200D, 0x200D, JOINER},      {0x200E, 0x200F, CONTROL},     {0x2010, 0x2027, SYMBOL},
    {0x2028, 0x2029, LINE_BREAK},  {0x202A, 0x202E, CONTROL},     {0x202F, 0x202F, SPACE},
    {0x2030, 0x205E, SYMBOL},      {0x205F, 0x205F, SPACE},       {0x2060, 0x206F, CONTROL},
    {0x207A, 0x207E, SYMBOL},      {0x208A, 0x208E, SYMBOL},      {0x20A0, 0x20CF, SYMBOL},
    {0x20D0, 0x20FF, MARK},        {0x2100, 0x214F, SYMBOL},      {0x2190, 0x27FF, SYMBOL},
    {0x2900, 0x2BFF, SYMBOL},      {0x2CE5, 0x2CEA, SYMBOL},      {0x2CEF, 0x2CF1, MARK},
    {0x2CF9, 0x2CFF, SYMBOL},      {0x2D70, 0x2D70, SYMBOL},      {0x2D7F, 0x2D7F, MARK},
    {0x2DE0, 0x2DFF, MARK},        {0x2E00, 0x2E7F, SYMBOL},      {0x2E80, 0x2FDF, IDEOGRAPH},
    {0x2FF0, 0x2FFF, SYMBOL},      {0x3000, 0x3000, SPACE},       {0x3001, 0x3004, SYMBOL},
    {0x3005, 0x3007, IDEOGRAPH},   {0x3008, 0x3020, SYMBOL},      {0x3021, 0x3029, IDEOGRAPH},
    {0x302A, 0x302F, MARK},        {0x3030, 0x3030, SYMBOL},      {0x3031, 0x3035, IDEOGRAPH},
    {0x3036, 0x3037, SYMBOL},      {0x3038, 0x303C, IDEOGRAPH},   {0x303D, 0x303F, SYMBOL},
    {0x3041, 0x3096, IDEOGRAPH},   {0x3099, 0x309A, MARK},        {0x309B, 0x309C, SYMBOL},
    {0x309D, 0x309F, IDEOGRAPH},   {0x30A0, 0x30A0, SYMBOL},      {0x30A1, 0x30FA, IDEOGRAPH},
    {0x30FB, 0x30FB, SYMBOL},      {0x30FC, 0x30FF, IDEOGRAPH},   {0x3105, 0x312F, IDEOGRAPH},
    {0x3131, 0x318E, IDEOGRAPH},   {0x3190, 0x319F, SYMBOL},      {0x31A0, 0x31BF, IDEOGRAPH},
    {0x31C0, 0x31E3, SYMBOL},      {0x31F0, 0x31FF, IDEOGRAPH},   {0x3200, 0x33FF, SYMBOL},
    {0x3400, 0x4DBF, IDEOGRAPH},   {0x4DC0, 0x4DFF, SYMBOL},      {0x4E00, 0x9FFF, IDEOGRAPH},
    {0xA000, 0xA48C, IDEOGRAPH},   {0xA490, 0xA4C6, SYMBOL},      {0xA4FE, 0xA4FF, SYMBOL},
    {0xA60D, 0xA60F, SYMBOL},      {0xA66F, 0xA672, MARK},        {0xA673, 0xA673, SYMBOL},
    {0xA674, 0xA67D, MARK},        {0xA67E, 0xA67E, SYMBOL},      {0xA69E, 0xA69F, MARK},
    {0xA6F0, 0xA6F1, MARK},        {0xA6F2, 0xA6F7, SYMBOL},      {0xA700, 0xA716, SYMBOL},
    {0xA720, 0xA721, SYMBOL},      {0xA789, 0xA78A, SYMBOL},      {0xA802, 0xA802, MARK},
    {0xA806, 0xA806, MARK},        {0xA80B, 0xA80B, MARK},        {0xA823, 0xA827, MARK},
    {0xA828, 0xA82B, SYMBOL},      {0xA82C, 0xA82C, MARK},        {0xA830, 0xA839, SYMBOL},
    {0xA874, 0xA877, SYMBOL},      {0xA880, 0xA881, MARK},        {0xA8B4, 0xA8C5, MARK},
    {0xA8CE, 0xA8CF, SYMBOL},      {0xA8E0, 0xA8F1, MARK},        {0xA8F8, 0xA8FA, SYMBOL},
    {0xA8FC, 0xA8FC, SYMBOL},      {0xA8FF, 0xA8FF, MARK},        {0xA926, 0xA92D, MARK},
    {0xA92E, 0xA92F, SYMBOL},      {0xA947, 0xA953, MARK},        {0xA95F, 0xA95F, SYMBOL},
    {0xA960, 0xA97C, HANGUL_LEAD}, {0xA980, 0xA983, MARK},        {0xA9B3, 0xA9C0, MARK},
    {0xA9C1, 0xA9CD, SYMBOL},      {0xA9DE, 0xA9DF, SYMBOL},      {0xA9E5, 0xA9E5, MARK},
    {0xAA29, 0xAA36, MARK},        {0xAA43, 0xAA43, MARK},        {0xAA4C, 0xAA4D, MARK},
    {0xAA5C, 0xAA5F, SYMBOL},      {0xAA7B, 0xAA7D, MARK},        {0xAAB0, 0xAAB0, MARK},
    {0xAAB2, 0xAAB4, MARK},        {0xAAB7, 0xAAB8, MARK},        {0xAABE, 0xAABF, MARK},
    {0xAAC1, 0xAAC1, MARK},        {0xAADE, 0xAADF, SYMBOL},      {0xAAEB, 0xAAEF, MARK},
    {0xAAF0, 0xAAF1, SYMBOL},      {0xAAF5, 0xAAF6, MARK},        {0xABE3, 0xABEA, MARK},
    {0xABEB, 0xABEB, SYMBOL},      {0xABEC, 0xABED, MARK},        {0xAC00, 0xD7A3, IDEOGRAPH},
    {0xD7B0, 0xD7FF, MARK},        {0xE000, 0xF8FF, SYMBOL},      {0xF900, 0xFAFF, IDEOGRAPH},
    {0xFB1E, 0xFB1E, MARK},        {0xFB29, 0xFB29, SYMBOL},      {0xFD3E, 0xFD3F, SYMBOL},
    {0xFDFC, 0xFDFF, SYMBOL},      {0xFE00, 0xFE0F, MARK},        {0xFE10, 0xFE1F, SYMBOL},
    {0xFE20, 0xFE2F, MARK},        {0xFE30, 0xFE6F, SYMBOL},      {0xFEFF, 0xFEFF, CONTROL},
    {0xFF01, 0xFF0F, SYMBOL},      {0xFF1A, 0xFF20, SYMBOL},      {0xFF3B, 0xFF40, SYMBOL},
    {0xFF5B, 0xFF65, SYMBOL},      {0xFF66, 0xFF9D, IDEOGRAPH},   {0xFF9E, 0xFF9F, MARK},
    {0xFFA0, 0xFFDC, IDEOGRAPH},   {0xFFE0, 0xFFEE, SYMBOL},      {0xFFF9, 0xFFFB, CONTROL},
    {0xFFFC, 0xFFFF, SYMBOL},      {0x101FD, 0x101FD, MARK},      {0x102E0, 0x102E0, MARK},
    {0x10376, 0x1037A, MARK},      {0x10A01, 0x10A0F, MARK},      {0x10A38, 0x10A3F, MARK},
    {0x10AE5, 0x10AE6, MARK},      {0x10D24, 0x10D27, MARK},      {0x10EAB, 0x10EAC, MARK},
    {0x10F46, 0x10F50, MARK},      {0x11000, 0x11002, MARK},      {0x11038, 0x11046, MARK},
    {0x11047, 0x1104D, SYMBOL},    {0x1107F, 0x11082, MARK},      {0x110B0, 0x110BA, MARK},
    {0x110BB, 0x110BC, SYMBOL},    {0x110BD, 0x110BD, PREPEND},   {0x110BE, 0x110C1, SYMBOL},
    {0x110C2, 0x110C2, MARK},      {0x110CD, 0x110CD, PREPEND},   {0x11100, 0x11102, MARK},
    {0x11127, 0x11134, MARK},      {0x11145, 0x11146, MARK},      {0x11173, 0x11173, MARK},
    {0x11180, 0x11182, MARK},      {0x111B3, 0x111C0, MARK},      {0x111C2, 0x111C3, PREPEND},
    {0x111C9, 0x111CC, MARK},      {0x111CE, 0x111CF, MARK},      {0x1122C, 0x11237, MARK},
    {0x1123E, 0x1123E, MARK},      {0x112DF, 0x112EA, MARK},      {0x11300, 0x11303, MARK},
    {0x1133B, 0x1133C, MARK},      {0x1133E, 0x1134D, MARK},      {0x11357, 0x11357, MARK},
    {0x11362, 0x11374, MARK},      {0x11435, 0x11446, MARK},      {0x1145E, 0x1145E, MARK},
    {0x114B0, 0x114C3, MARK},      {0x115AF, 0x115C0, MARK},      {0x115DC, 0x115DD, MARK},
    {0x11630, 0x11640, MARK},      {0x116AB, 0x116B7, MARK},      {0x1171D, 0x1172B, MARK},
    {0x1182C, 0x1183A, MARK},      {0x11930, 0x11943, MARK},      {0x119D1, 0x119E0, MARK},
    {0x119E4, 0x119E4, MARK},      {0x11A01, 0x11A0A, MARK},      {0x11A33, 0x11A3E, MARK},
    {0x11A47, 0x11A47, MARK},      {0x11A51, 0x11A5B, MARK},      {0x11A8A, 0x11A99, MARK},
    {0x11C2F, 0x11C3F, MARK},      {0x11C92, 0x11CB6, MARK},      {0x11D31, 0x11D45, MARK},
    {0x11D47, 0x11D47, MARK},      {0x11D8A, 0x11D97, MARK},      {0x11EF3, 0x11EF6, MARK},
    {0x13430, 0x1343F, CONTROL},   {0x16AF0, 0x16AF4, MARK},      {0x16B30, 0x16B36, MARK},
    {0x16F4F, 0x16F4F, MARK},      {0x16F51, 0x16F92, MARK},      {0x16FE4, 0x16FE4, MARK},
    {0x16FF0, 0x16FF1, MARK},      {0x17000, 0x18CFF, IDEOGRAPH}, {0x1B000, 0x1B2FF, IDEOGRAPH},
    {0x1BC9D, 0x1BC9E, MARK},      {0x1BCA0, 0x1BCA3, CONTROL},   {0x1CF00, 0x1CF46, MARK},
    {0x1D000, 0x1D164, SYMBOL},    {0x1D165, 0x1D169, MARK},      {0x1D16A, 0x1D16C, SYMBOL},
    {0x1D16D, 0x1D172, MARK},      {0x1D173, 0x1D17A, CONTROL},   {0x1D17B, 0x1D182, MARK},
    {0x1D183, 0x1D184, SYMBOL},    {0x1D185, 0x1D18B, MARK},      {0x1D18C, 0x1D1A9, SYMBOL},
    {0x1D1AA, 0x1D1AD, MARK},      {0x1D1AE, 0x1D241, SYMBOL},    {0x1D242, 0x1D244, MARK},
    {0x1D245, 0x1D35F, SYMBOL},    {0x1DA00, 0x1DA36, MARK},      {0x1DA3B, 0x1DA6C, MARK},
    {0x1DA75, 0x1DA75, MARK},      {0x1DA84, 0x1DA84, MARK},      {0x1DA9B, 0x1DAAF, MARK},
    {0x1E000, 0x1E02A, MARK},      {0x1E130, 0x1E136, MARK},      {0x1E2AE, 0x1E2AE, MARK},
    {0x1E2EC, 0x1E2EF, MARK},      {0x1E8D0, 0x1E8D6, MARK},      {0x1E944, 0x1E94A, MARK},
    {0x1EEF0, 0x1EEF1, SYMBOL},    {0x1F000, 0x1F1E5, SYMBOL},    {0x1F1E6, 0x1F1FF, REGIONAL},
    {0x1F200, 0x1F3FA, SYMBOL},    {0x1F3FB, 0x1F3FF, MARK},      {0x1F400, 0x1FBFF, SYMBOL},
    {0x20000, 0x3FFFF, IDEOGRAPH}, {0xE0000, 0xE001F, CONTROL},   {0xE0020, 0xE007F, MARK},
    {0xE0080, 0xE00FF, CONTROL},   {0xE0100, 0xE01EF, MARK},      {0xE01F0, 0xE0FFF, CONTROL},
    {0xF0000, 0x10FFFF, SYMBOL},
};

// Checks that no range is reversed and that each starts after the one before it ends. classify
// depends on both: its binary search needs the order, and it looks at a single candidate range,
// which is enough only when ranges do not overlap.
constexpr bool ranges_in_order() {
    for (std::size_t i = 0; i < std::size(RANGES); ++i) {
        if (RANGES[i].first > RANGES[i].last || (i > 0 && RANGES[i - 1].last >= RANGES[i].first)) {
            return false;
        }
    }
    return true;
}
// A new entry put in the wrong place stops the build here instead of quietly giving wrong classes
// at run time.
static_assert(ranges_in_order(), "RANGES must be sorted and must not overlap");

// Builds the class table for U+0000..U+007F at compile time, so that plain ASCII needs neither
// decoding nor a search. The line breaks and spaces together are the same ASCII code points that
// is_white_space accepts.
constexpr std::array<Class, 128> ascii_classes() {
    std::array<Class, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        // Line breaks and spaces are tested before the control characters, because U+0009..U+000D
        // and U+001C..U+001F lie below 0x20 and would otherwise become CONTROL.
        if (c >= 0x0A && c <= 0x0D) {
            classes[c] = LINE_BREAK;
        } else if (c == 0x09 || c == 0x20 || (c >= 0x1C && c <= 0x1F)) {
            classes[c] = SPACE;
        } else if (c < 0x20 || c == 0x7F) {
            classes[c] = CONTROL;
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            classes[c] = LETTER;
        } else {
            classes[c] = SYMBOL;
        }
    }
    return classes;
}
constexpr std::array<Class, 128> ASCII = ascii_classes();

// The nine Indic blocks share a layout: signs at the start of each block of 128, vowel signs and the virama from
// 0x3A, length marks from 0x51 and two more vowel signs at 0x62.
Class indic_class(char32_t c) {
    // Exceptions come before the pattern, which would call these signs letters: U+0964 has offset
    // 0x64 in its block, outside the mark offsets below, and as a letter it would stick to the
    // word before it.
    if (c == 0x0964 || c == 0x0965 || c == 0x0970 || c == 0x09F2 || c == 0x09F3 || c == 0x09FB || c == 0x0AF1 ||
        (c >= 0x0BF3 && c <= 0x0BFA)) {
        return SYMBOL;
    }
    // Marks at offsets where the pattern expects letters; U+0A70, for one, has offset 0x70.
    if ((c >= 0x0A70 && c <= 0x0A71) || c == 0x0A75 || c == 0x09FE || (c >= 0x0AFA && c <= 0x0AFF) || c == 0x0C04) {
        return MARK;
    }
    // The blocks start at multiples of 0x80, so the low seven bits are the offset within the
    // block. U+094D gives 0x4D, a mark, and U+0915 gives 0x15, a letter. The gaps at 0x3D and 0x50
    // are deliberate in effect: those two offsets stay letters.
    const char32_t at = c & 0x7F;
    if (at <= 0x03 || (at >= 0x3A && at <= 0x3C) || (at >= 0x3E && at <= 0x4F) || (at >= 0x51 && at <= 0x57) ||
        at == 0x62 || at == 0x63) {
        return MARK;
    }
    return LETTER;
}

// Takes the ASCII table first, then the Indic rule, then the range search. The order matters for
// U+0900..U+0D7F: an entry added to RANGES inside that stretch would have no effect, since
// indic_class answers before the search.
Class classify(char32_t c) {
    if (c < 0x80) {
        return ASCII[c];
    }
    if (c >= 0x0900 && c < 0x0D80) {
        return indic_class(c);
    }
    // Finds the first range that starts beyond `c`, so the one before it is the only range that
    // can hold `c`. For U+00AA the search stops at 0x00AB; the range before it ends at 0x00A9,
    // short of `c`, so the code point falls in a gap and is a letter.
    const auto* after = std::upper_bound(std::begin(RANGES), std::end(RANGES), c,
                                         [](char32_t value, const Range& range) { return value < range.first; });
    if (after != std::begin(RANGES) && c <= (after - 1)->last) {
        return (after - 1)->cls;
    }
    return LETTER;
}

// The class alone cannot tell this: syllables share IDEOGRAPH with kana and CJK ideographs, yet
// only a syllable may join the leading jamo before it in _hangul_end.
bool is_hangul_syllable(char32_t c) {
    return c >= 0xAC00 && c <= 0xD7A3;
}

// ASCII and full-width digits; digits of other scripts are not counted, so a point or comma
// between those ends the word.
bool is_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19);
}

// Joins the letters on either side of it into one word: apostrophes and hyphens.
bool inner_joint(char32_t c) {
    // These are SYMBOL in the class tables, so one that joins nothing becomes a token of its own.
    return c == '\'' || c == 0x2019 || c == '-' || c == 0x2010 || c == 0x2011;
}

// Joins the digits on either side of it into one number.
bool number_joint(char32_t c) {
    // Kept apart from inner_joint because a full stop or comma between letters ends the word:
    // "end.Next" is three tokens, "1.5" is one.
    return c == '.' || c == ',';
}

// The kind of a token that is one byte long. It has to agree with what Scanner::token_at reports
// for such a token, because tokenize drops the scanner's kind there and relies on the first 256
// entries of _kinds, which are filled from here.
TokenKind kind_of_byte(unsigned char byte) {
    if (byte >= 0x80) {
        return TokenKind::Symbol; // an ill-formed byte alone
    }
    switch (ASCII[byte]) {
    case LETTER:
        return TokenKind::Word;
    case SPACE:
        return TokenKind::Space;
    case LINE_BREAK:
        return TokenKind::LineBreak;
    default:
        return TokenKind::Symbol;
    }
}

// Hashes eight bytes at a time, then the rest: 11 bytes make one full word and a tail of three.
// Words are read in the machine's byte order, so the values can differ between machines and suit
// only a table in memory.
std::uint64_t hash_of(std::string_view bytes) {
    // The length goes into the seed because the tail is padded with zeros; without it "ab" and
    // "ab" followed by U+0000 would hash alike.
    std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy rather than a pointer cast, since a token can start at an address that is not
        // aligned for a 64-bit read.
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDULL;
        hash ^= hash >> 32;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53ULL;
    return hash ^ (hash >> 29);
}

// One pass over a text, a token at a time.
class Scanner final {
public:
    // Keeps a view only, so the text must outlive the scanner.
    explicit Scanner(std::string_view text) : _text(text) {}

    // The token runs from the offset that was asked for up to `end`, which is exclusive.
    struct Token {
        std::size_t end;
        TokenKind kind;
    };

    // `i` must lie inside the text and be 0 or the end of the token before; an offset inside a
    // character would read as ill-formed bytes. The result depends on the text from `i` onward
    // alone. The end is always greater than `i`, because each case takes at least the first code
    // point, and the loop in tokenize needs that to finish.
    Token token_at(std::size_t i) const {
        const Code first = _code_at(i);
        const std::size_t next = i + first.length;
        switch (first.cls) {
        case LINE_BREAK:
            return _line_breaks(i, first);
        case SPACE:
            // Only the first space is tested here; _spaces_end makes the same test for the ones
            // after it.
            if (_extended(next)) {
                return {_cluster_end(next), TokenKind::Symbol}; // a space that carries a mark
            }
            return {_spaces_end(next), TokenKind::Space};
        case IDEOGRAPH:
            return {_cluster_end(next), TokenKind::Ideograph};
        case HANGUL_LEAD:
            return {_cluster_end(_hangul_end(next)), TokenKind::Ideograph};
        // Takes at most two indicators, so four in a row become two flags, and a lone one is a
        // symbol by itself.
        case REGIONAL: {
            std::size_t end = next;
            if (end < _text.size()) {
                const Code second = _code_at(end);
                if (second.cls == REGIONAL) {
                    end += second.length;
                }
            }
            return {_cluster_end(end), TokenKind::Symbol};
        }
        // Ends right after the code point without _cluster_end, so a mark that follows is left to
        // start the next token.
        case CONTROL:
            return {next, TokenKind::Symbol};
        case SYMBOL:
            return {_cluster_end(next), TokenKind::Symbol};
        // Letters, and marks, joiners and prepended signs that no earlier token has taken.
        // _word_end accepts all four classes, so it moves past the first code point here.
        default:
            return {_word_end(i), TokenKind::Word};
        }
    }

private:
    // A code point as the scanner sees it: its value, the bytes it takes up, and its class.
    struct Code {
        char32_t value;
        std::size_t length;
        Class cls;
    };

    // An ill-formed sequence stands as one U+FFFD for each maximal ill-formed subpart, a symbol of its own.
    Code _code_at(std::size_t i) const {
        const auto byte = static_cast<unsigned char>(_text[i]);
        // ASCII is answered from the table without a call to the decoder.
        if (byte < 0x80) {
            return {byte, 1, ASCII[byte]};
        }
        const utf8::Step step = utf8::decode_one(_text.substr(i));
        if (!step.code_point) {
            // U+FFFD serves only to classify. The token still covers the original bytes, so two
            // different ill-formed sequences remain different tokens.
            return {0xFFFD, step.length, SYMBOL};
        }
        return {*step.code_point, step.length, classify(*step.code_point)};
    }

    // Whether the code point at `i` attaches to what stands before it; at the end of the text
    // nothing does.
    bool _extended(std::size_t i) const {
        if (i >= _text.size()) {
            return false;
        }
        const Class cls = _code_at(i).cls;
        return cls == MARK || cls == JOINER;
    }

    // After a joiner: the code point at `i` joins the cluster unless it is white space or a control character, and
    // when it is a joiner or a prepended sign in turn, so does the one after it. After a prepended sign, white
    // space joins too.
    std::size_t _joined(std::size_t i, bool prepended = false) const {
        while (i < _text.size()) {
            const Code code = _code_at(i);
            // Stopping before white space or a control character leaves it to the next token, so a
            // joiner at the end of a line cannot swallow the line break.
            if (code.cls == LINE_BREAK || code.cls == CONTROL || (code.cls == SPACE && !prepended)) {
                return i;
            }
            i += code.length;
            if (code.cls != JOINER && code.cls != PREPEND) {
                return i;
            }
            // The exception for white space lasts for one code point: it holds directly after a
            // prepended sign and ends once a joiner follows.
            prepended = code.cls == PREPEND;
        }
        return i;
    }

    // The end of the cluster whose first code point ends at `i`.
    std::size_t _cluster_end(std::size_t i) const {
        while (i < _text.size()) {
            const Code code = _code_at(i);
            if (code.cls == MARK) {
                i += code.length;
            } else if (code.cls == JOINER) {
                // What the joiner pulls in may carry marks and joiners of its own, so the loop
                // goes on from there. U+1F468 U+200D U+1F469 is one cluster this way: the joiner
                // brings in the second emoji, and a skin tone after it would be added as a mark.
                i = _joined(i + code.length);
            } else {
                break;
            }
        }
        return i;
    }

    // White space up to the next code point that is none, or up to a space that carries a mark.
    std::size_t _spaces_end(std::size_t i) const {
        while (i < _text.size()) {
            const Code code = _code_at(i);
            // Two spaces and then U+0301 show why the look ahead is needed: the run stops at
            // offset 1, giving a Space token [0, 1), and token_at then makes [1, 4) a Symbol, the
            // second space with its two-byte mark.
            if (code.cls != SPACE || _extended(i + code.length)) {
                break;
            }
            i += code.length;
        }
        return i;
    }

    // Skips further leading jamo, then at most one precomposed syllable. Vowel and final jamo are
    // class MARK and are left to _cluster_end, so U+1100 U+1161 U+11A8 ends up as one token of
    // nine bytes.
    std::size_t _hangul_end(std::size_t i) const {
        while (i < _text.size()) {
            const Code code = _code_at(i);
            if (code.cls == HANGUL_LEAD) {
                i += code.length;
            } else {
                return is_hangul_syllable(code.value) ? i + code.length : i;
            }
        }
        return i;
    }

    // `i` is where `code` starts. CR LF is taken as a single break; counted as two, each Windows
    // line end would look like a paragraph break.
    std::size_t _line_break_end(const Code& code, std::size_t i) const {
        const std::size_t end = i + code.length;
        return code.value == '\r' && end < _text.size() && _text[end] == '\n' ? end + 1 : end;
    }

    // One line break, and the line breaks that follow it with only white space between them.
    Token _line_breaks(std::size_t i, const Code& first) const {
        std::size_t end = _line_break_end(first, i);
        // A paragraph separator counts as two breaks, which makes it a paragraph break even when
        // it stands alone.
        int breaks = first.value == 0x2029 ? 2 : 1;
        for (;;) {
            // Looks past the spaces without taking them: `end` moves only when another break
            // follows. In "\n  \n x" the token is [0, 4), a paragraph break with the two inner
            // spaces in it, while the space before "x" becomes a token of its own.
            const std::size_t at = _spaces_end(end);
            if (at >= _text.size()) {
                break;
            }
            const Code code = _code_at(at);
            if (code.cls != LINE_BREAK) {
                break;
            }
            end = _line_break_end(code, at);
            breaks += code.value == 0x2029 ? 2 : 1;
        }
        return {end, breaks >= 2 ? TokenKind::ParagraphBreak : TokenKind::LineBreak};
    }

    // Extends a word over letters, marks and joined code points, and over a joint that has the
    // right neighbours on both sides. "don't" and "1,000.5" are one token each; "a--b" is cut at
    // the first hyphen, because the next code point is a hyphen and not a letter.
    std::size_t _word_end(std::size_t i) const {
        const std::size_t begin = i;
        // The value of the code point last handled, needed to tell whether a digit stands before a
        // number joint.
        char32_t previous = 0;
        while (i < _text.size()) {
            const auto byte = static_cast<unsigned char>(_text[i]);
            // A shortcut for ASCII letters and digits, with the same effect as the LETTER case
            // below.
            if (byte < 0x80 && ASCII[byte] == LETTER) {
                previous = byte;
                ++i;
                continue;
            }
            const Code code = _code_at(i);
            if (code.cls == LETTER || code.cls == MARK) {
                previous = code.value;
                i += code.length;
                continue;
            }
            if (code.cls == JOINER || code.cls == PREPEND) {
                previous = code.value;
                i = _joined(i + code.length, code.cls == PREPEND);
                continue;
            }
            const std::size_t after = i + code.length;
            // A joint at the very end of the text has nothing to join, and the size test also
            // keeps _code_at inside the text.
            if (i > begin && after < _text.size() && (inner_joint(code.value) || number_joint(code.value))) {
                const Code next = _code_at(after);
                // A number joint needs digits on both sides, so "3.x" stops after "3". An inner
                // joint needs a LETTER next, a class that includes digits, so "2-3" is one word.
                const bool joins =
                    number_joint(code.value) ? is_digit(previous) && is_digit(next.value) : next.cls == LETTER;
                if (joins) {
                    previous = code.value;
                    // Steps over the joint alone; the next round takes the code point after it.
                    i = after;
                    continue;
                }
            }
            break;
        }
        return i;
    }

    std::string_view _text;
};

} // namespace

// Ids 0 to 255 are set aside for tokens of one byte. The slot count must be a power of two,
// because _intern and _grow turn a hash into a slot with a bit mask.
TokenTable::TokenTable() : _kinds(256), _slots(1024, 0) {
    for (int byte = 0; byte < 256; ++byte) {
        _kinds[byte] = static_cast<std::uint8_t>(kind_of_byte(static_cast<unsigned char>(byte)));
    }
}

// Calls on the same table share their ids, so equal tokens in two texts get equal numbers.
TokenizedText TokenTable::tokenize(std::string_view text) {
    TokenizedText out;
    // Prose runs at about four bytes a token; a text of other shapes grows the vectors as usual.
    out.starts.reserve(text.size() / 4 + 2);
    // One less than for `starts`, which also holds the end of the text.
    out.ids.reserve(text.size() / 4 + 1);
    const Scanner scanner(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const Scanner::Token token = scanner.token_at(i);
        out.starts.push_back(i);
        // A one-byte token skips the hash table; its byte is already the id, and its kind was set
        // in the constructor.
        out.ids.push_back(token.end == i + 1 ? static_cast<unsigned char>(text[i])
                                             : _intern(text.substr(i, token.end - i), token.kind));
        i = token.end;
    }
    // The closing entry lets token k be read as [starts[k], starts[k + 1]) for the last token too.
    // An empty text gives one start and no ids.
    out.starts.push_back(text.size());
    return out;
}

// Finds the id of a token longer than one byte, or adds it. A slot holds the index of an entry
// plus one, so that 0 can mean empty. When the token is already known, `kind` is ignored: the
// bytes of a token determine its kind, so the stored one is the same.
std::uint32_t TokenTable::_intern(std::string_view token, TokenKind kind) {
    const std::uint64_t hash = hash_of(token);
    const std::size_t mask = _slots.size() - 1;
    std::size_t slot = static_cast<std::size_t>(hash) & mask;
    // Linear probing. The loop ends because at least half of the slots are empty whenever a call
    // begins.
    while (_slots[slot] != 0) {
        const Entry& entry = _entries[_slots[slot] - 1];
        // The hash is compared first as a cheap filter; the text decides, so two tokens with the
        // same hash still get separate ids.
        if (entry.hash == hash && entry.text == token) {
            return static_cast<std::uint32_t>(256 + _slots[slot] - 1);
        }
        slot = (slot + 1) & mask;
    }
    // The entry and its kind are added together, which keeps the kind of entry `index` at
    // _kinds[256 + index]. The first token added to a new table gets id 256.
    _entries.push_back({token, hash});
    _kinds.push_back(static_cast<std::uint8_t>(kind));
    _slots[slot] = static_cast<std::uint32_t>(_entries.size());
    // Grows once more than half of the slots are in use: with 1024 slots, on the 513th entry.
    if (_entries.size() * 2 > _slots.size()) {
        _grow();
    }
    return static_cast<std::uint32_t>(256 + _entries.size() - 1);
}

// Doubles the slots, which keeps their number a power of two, and places each entry again by its
// stored hash. Entries stay where they are, so ids already handed out remain valid.
void TokenTable::_grow() {
    std::vector<std::uint32_t> slots(_slots.size() * 2, 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t index = 0; index < _entries.size(); ++index) {
        std::size_t slot = static_cast<std::size_t>(_entries[index].hash) & mask;
        // No comparison of texts is needed here, since the entries are distinct; any empty slot
        // along the probe path will do.
        while (slots[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        slots[slot] = static_cast<std::uint32_t>(index + 1);
    }
    _slots.swap(slots);
}

} // namespace stovrin::text
