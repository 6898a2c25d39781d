#include "base/word_count.h"

#include "text/white_space.h"

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define STOVRIN_WORD_COUNT_SSE2 1
#if defined(__GNUC__)
#define STOVRIN_WORD_COUNT_AVX2 1
#define STOVRIN_AVX2 __attribute__((target("avx2")))
#endif
#endif

// The count runs over the whole input pane at every key release on the GUI thread. The vector kernels therefore
// test sixteen or thirty-two code units per step without branching on the text, and keep the word starts in byte
// counters that are folded before they can overflow. A word starts wherever a non-white-space unit follows white
// space or the start of the text; leading and trailing white space start nothing, so the text need not be
// stripped first.
//
// White space as bytes: packing code units with signed saturation keeps the units below 0x100 and turns every other
// unit into 0x00 or 0xFF, neither of which is white space; so the Latin-1 members of the set are tested on the
// packed units as they are, and those of U+2000..U+20FD on the units less 0x1FFF. U+1680 and U+3000 are compared
// whole.

namespace stovrin::base {
namespace {

constexpr std::uint16_t PUNCTUATION_OFFSET = 0x1FFF;

// Word starts in units[0, size) when the unit before the first is white space exactly when `after_space` is set.
qsizetype count_portable(const char16_t* units, qsizetype size, bool after_space) {
    qsizetype words = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const bool space = text::is_white_space(units[i]);
        words += after_space && !space;
        after_space = space;
    }
    return words;
}

#ifdef STOVRIN_WORD_COUNT_SSE2

// 0xFF in each byte lane that lies in [first, first + count), else 0.
inline __m128i bytes_in_range(__m128i bytes, std::uint8_t first, std::uint8_t count) {
    const __m128i offset = _mm_sub_epi8(bytes, _mm_set1_epi8(static_cast<char>(first)));
    return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(count - 1))), offset);
}

inline __m128i bytes_equal(__m128i bytes, std::uint8_t value) {
    return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(value)));
}

inline __m128i units_equal(__m128i units, std::uint16_t unit) {
    return _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(unit)));
}

// 0xFF in byte k when code unit k of the sixteen is white space.
inline __m128i white_space_bytes(__m128i first, __m128i second) {
    const __m128i latin1 = _mm_packus_epi16(first, second);
    const __m128i latin1_spaces =
        _mm_or_si128(_mm_or_si128(bytes_in_range(latin1, 0x09, 5), bytes_in_range(latin1, 0x1C, 5)),
                     _mm_or_si128(bytes_equal(latin1, 0x85), bytes_equal(latin1, 0xA0)));
    const __m128i offset = _mm_set1_epi16(static_cast<short>(PUNCTUATION_OFFSET));
    const __m128i punctuation = _mm_packus_epi16(_mm_sub_epi16(first, offset), _mm_sub_epi16(second, offset));
    const __m128i punctuation_spaces =
        _mm_or_si128(_mm_or_si128(bytes_in_range(punctuation, 0x2000 - PUNCTUATION_OFFSET, 11),
                                  bytes_in_range(punctuation, 0x2028 - PUNCTUATION_OFFSET, 2)),
                     _mm_or_si128(bytes_equal(punctuation, 0x202F - PUNCTUATION_OFFSET),
                                  bytes_equal(punctuation, 0x205F - PUNCTUATION_OFFSET)));
    const __m128i other_spaces =
        _mm_packs_epi16(_mm_or_si128(units_equal(first, 0x1680), units_equal(first, 0x3000)),
                        _mm_or_si128(units_equal(second, 0x1680), units_equal(second, 0x3000)));
    return _mm_or_si128(_mm_or_si128(latin1_spaces, punctuation_spaces), other_spaces);
}

inline qsizetype byte_sum(__m128i counters) {
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    return _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
}

qsizetype count_sse2(const char16_t* units, qsizetype size) {
    qsizetype words = 0;
    qsizetype i = 0;
    __m128i previous = _mm_set1_epi8(-1);
    __m128i counters = _mm_setzero_si128();
    int steps = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i spaces = white_space_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i)),
                                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8)));
        // The unit before each: the one before it in this step, or for the first the last of the step before.
        const __m128i before = _mm_or_si128(_mm_slli_si128(spaces, 1), _mm_srli_si128(previous, 15));
        counters = _mm_sub_epi8(counters, _mm_andnot_si128(spaces, before));
        previous = spaces;
        if (++steps == 255) {
            words += byte_sum(counters);
            counters = _mm_setzero_si128();
            steps = 0;
        }
    }
    words += byte_sum(counters);
    return words + count_portable(units + i, size - i, (_mm_movemask_epi8(previous) & 0x8000) != 0);
}

#endif

#ifdef STOVRIN_WORD_COUNT_AVX2

// The same tests as above on thirty-two code units; the packs work within 128-bit lanes, so their quarters are put
// back in order.
STOVRIN_AVX2 inline __m256i bytes_in_range(__m256i bytes, std::uint8_t first, std::uint8_t count) {
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(static_cast<char>(first)));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(static_cast<char>(count - 1))), offset);
}

STOVRIN_AVX2 inline __m256i bytes_equal(__m256i bytes, std::uint8_t value) {
    return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(static_cast<char>(value)));
}

STOVRIN_AVX2 inline __m256i units_equal(__m256i units, std::uint16_t unit) {
    return _mm256_cmpeq_epi16(units, _mm256_set1_epi16(static_cast<short>(unit)));
}

STOVRIN_AVX2 inline __m256i in_order(__m256i packed) {
    return _mm256_permute4x64_epi64(packed, 0xD8);
}

STOVRIN_AVX2 inline __m256i white_space_bytes(__m256i first, __m256i second) {
    const __m256i latin1 = in_order(_mm256_packus_epi16(first, second));
    const __m256i latin1_spaces =
        _mm256_or_si256(_mm256_or_si256(bytes_in_range(latin1, 0x09, 5), bytes_in_range(latin1, 0x1C, 5)),
                        _mm256_or_si256(bytes_equal(latin1, 0x85), bytes_equal(latin1, 0xA0)));
    const __m256i offset = _mm256_set1_epi16(static_cast<short>(PUNCTUATION_OFFSET));
    const __m256i punctuation =
        in_order(_mm256_packus_epi16(_mm256_sub_epi16(first, offset), _mm256_sub_epi16(second, offset)));
    const __m256i punctuation_spaces =
        _mm256_or_si256(_mm256_or_si256(bytes_in_range(punctuation, 0x2000 - PUNCTUATION_OFFSET, 11),
                                        bytes_in_range(punctuation, 0x2028 - PUNCTUATION_OFFSET, 2)),
                        _mm256_or_si256(bytes_equal(punctuation, 0x202F - PUNCTUATION_OFFSET),
                                        bytes_equal(punctuation, 0x205F - PUNCTUATION_OFFSET)));
    const __m256i other_spaces =
        in_order(_mm256_packs_epi16(_mm256_or_si256(units_equal(first, 0x1680), units_equal(first, 0x3000)),
                                    _mm256_or_si256(units_equal(second, 0x1680), units_equal(second, 0x3000))));
    return _mm256_or_si256(_mm256_or_si256(latin1_spaces, punctuation_spaces), other_spaces);
}

STOVRIN_AVX2 inline qsizetype byte_sum(__m256i counters) {
    const __m256i sums = _mm256_sad_epu8(counters, _mm256_setzero_si256());
    return _mm256_extract_epi64(sums, 0) + _mm256_extract_epi64(sums, 1) + _mm256_extract_epi64(sums, 2) +
           _mm256_extract_epi64(sums, 3);
}

STOVRIN_AVX2 qsizetype count_avx2(const char16_t* units, qsizetype size) {
    qsizetype words = 0;
    qsizetype i = 0;
    __m256i previous = _mm256_set1_epi8(-1);
    __m256i counters = _mm256_setzero_si256();
    int steps = 0;
    for (; i + 32 <= size; i += 32) {
        const __m256i spaces = white_space_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i)),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(units + i + 16)));
        // Shifting by one byte across the two 128-bit lanes takes the last byte of `previous` into the first.
        const __m256i before = _mm256_alignr_epi8(spaces, _mm256_permute2x128_si256(previous, spaces, 0x21), 15);
        counters = _mm256_sub_epi8(counters, _mm256_andnot_si256(spaces, before));
        previous = spaces;
        if (++steps == 255) {
            words += byte_sum(counters);
            counters = _mm256_setzero_si256();
            steps = 0;
        }
    }
    words += byte_sum(counters);
    const bool after_space = _mm256_movemask_epi8(previous) < 0;
    // No vzeroupper is emitted for a function built for AVX2 alone. Left set, the upper halves slow down every SSE
    // instruction that runs after, here and in Qt; the SSE2 count ran three times slower.
    _mm256_zeroupper();
    return words + count_portable(units + i, size - i, after_space);
}

#endif

WordCountKernel fastest_kernel() {
    for (const WordCountKernel kernel : {WordCountKernel::Avx2, WordCountKernel::Sse2}) {
        if (word_count_kernel_available(kernel)) {
            return kernel;
        }
    }
    return WordCountKernel::Portable;
}

} // namespace

bool word_count_kernel_available(WordCountKernel kernel) {
    switch (kernel) {
    case WordCountKernel::Portable:
        return true;
    case WordCountKernel::Sse2:
#ifdef STOVRIN_WORD_COUNT_SSE2
        return true;
#else
        return false;
#endif
    case WordCountKernel::Avx2:
#ifdef STOVRIN_WORD_COUNT_AVX2
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

qsizetype count_words(QStringView text, WordCountKernel kernel) {
    Q_ASSERT(word_count_kernel_available(kernel));
    switch (kernel) {
#ifdef STOVRIN_WORD_COUNT_AVX2
    case WordCountKernel::Avx2:
        return count_avx2(text.utf16(), text.size());
#endif
#ifdef STOVRIN_WORD_COUNT_SSE2
    case WordCountKernel::Sse2:
        return count_sse2(text.utf16(), text.size());
#endif
    default:
        return count_portable(text.utf16(), text.size(), true);
    }
}

qsizetype count_words(QStringView text) {
    static const WordCountKernel kernel = fastest_kernel();
    return count_words(text, kernel);
}

QString format_word_count(qsizetype count) {
    QString text = QString::number(count);
    const qsizetype first_digit = count < 0 ? 1 : 0;
    for (qsizetype at = text.size() - 3; at > first_digit; at -= 3) {
        text.insert(at, u',');
    }
    return text + QStringLiteral(" words");
}

} // namespace stovrin::base
