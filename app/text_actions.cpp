#include "app/text_actions.h"

#include "settings/text_strip.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStringDecoder>

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define STOVRIN_WORD_COUNT_SSE2 1
#endif

namespace stovrin {
namespace {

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

// The vector form of is_white_space for sixteen code units: 0xFF in byte k when unit k is white space. Packing with
// signed saturation keeps units below 0x100 and turns every other unit into 0x00 or 0xFF, neither of which is
// white space; so the Latin-1 members are tested on the packed units as they are, and those of U+2000..U+20FD on
// the units less 0x1FFF. U+1680 and U+3000 are compared whole.
inline __m128i white_space_bytes(__m128i first_eight, __m128i last_eight) {
    const __m128i latin1 = _mm_packus_epi16(first_eight, last_eight);
    const __m128i latin1_spaces =
        _mm_or_si128(_mm_or_si128(bytes_in_range(latin1, 0x09, 5), bytes_in_range(latin1, 0x1C, 5)),
                     _mm_or_si128(bytes_equal(latin1, 0x85), bytes_equal(latin1, 0xA0)));

    const __m128i offset = _mm_set1_epi16(0x1FFF);
    const __m128i punctuation = _mm_packus_epi16(_mm_sub_epi16(first_eight, offset), _mm_sub_epi16(last_eight, offset));
    const __m128i punctuation_spaces = _mm_or_si128(
        _mm_or_si128(bytes_in_range(punctuation, 0x2000 - 0x1FFF, 11), bytes_in_range(punctuation, 0x2028 - 0x1FFF, 2)),
        _mm_or_si128(bytes_equal(punctuation, 0x202F - 0x1FFF), bytes_equal(punctuation, 0x205F - 0x1FFF)));

    const __m128i other_spaces =
        _mm_packs_epi16(_mm_or_si128(units_equal(first_eight, 0x1680), units_equal(first_eight, 0x3000)),
                        _mm_or_si128(units_equal(last_eight, 0x1680), units_equal(last_eight, 0x3000)));
    return _mm_or_si128(_mm_or_si128(latin1_spaces, punctuation_spaces), other_spaces);
}

// The sum of sixteen byte counters.
inline qsizetype byte_sum(__m128i counters) {
    const __m128i halves = _mm_sad_epu8(counters, _mm_setzero_si128());
    return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_srli_si128(halves, 8));
}

#endif

} // namespace

// The count runs over the whole input pane at every key release on the GUI thread, so it tests sixteen code units
// per step without branching on the text and keeps the word starts in byte counters, folded before they can
// overflow. A word starts wherever a non-white-space unit follows white space or the start of the text; leading
// and trailing white space start nothing, so the text need not be stripped first.
qsizetype count_words(QStringView text) {
    const char16_t* units = text.utf16();
    const qsizetype size = text.size();
    qsizetype words = 0;
    qsizetype i = 0;
    bool after_space = true;
#ifdef STOVRIN_WORD_COUNT_SSE2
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
    after_space = (_mm_movemask_epi8(previous) & 0x8000) != 0;
#endif
    for (; i < size; ++i) {
        const bool space = is_white_space(units[i]);
        words += after_space && !space;
        after_space = space;
    }
    return words;
}

QString format_word_count(qsizetype count) {
    QString text = QString::number(count);
    const qsizetype first_digit = count < 0 ? 1 : 0;
    for (qsizetype at = text.size() - 3; at > first_digit; at -= 3) {
        text.insert(at, u',');
    }
    return text + QStringLiteral(" words");
}

void refresh_word_count(const QPlainTextEdit& pane, QLabel& label) {
    label.setText(format_word_count(count_words(pane.toPlainText())));
}

namespace {

// The caller prints the message as one line on standard error, so control characters (a file name may hold a line
// break) are replaced.
QString failure(QStringView action, const QString& path, const QString& reason) {
    QString message = QStringLiteral("%1 %2: %3").arg(action, QDir::toNativeSeparators(path), reason);
    for (QChar& c : message) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) {
            c = u'?';
        }
    }
    return message;
}

} // namespace

TextFileResult read_text_file(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {std::nullopt, failure(u"Cannot load", path, file.errorString())};
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        return {std::nullopt, failure(u"Cannot load", path, file.errorString())};
    }
    file.close();

    // Stateless makes a sequence cut off at the end an error too, instead of input held back for a next call.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {std::nullopt, failure(u"Cannot load", path, QStringLiteral("not valid UTF-8 text"))};
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return {std::move(text), {}};
}

QString write_text_file(const QString& path, const QString& text) {
    // QSaveFile writes a temporary file beside the target and renames it over the target only once every byte is
    // written, so a failed save leaves the previous file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(u"Cannot save", path, file.errorString());
    }
#ifdef Q_OS_WIN
    const QByteArray bytes = QString(text).replace(u'\n', QStringLiteral("\r\n")).toUtf8();
#else
    const QByteArray bytes = text.toUtf8();
#endif
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        return failure(u"Cannot save", path, file.errorString());
    }
    return {};
}

} // namespace stovrin
