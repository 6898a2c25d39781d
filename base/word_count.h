#pragma once

#include <QString>
#include <QStringView>

namespace stovrin::base {

// The number of maximal runs of characters that are not white space.
qsizetype count_words(QStringView text);

// The ways count_words can count, one per instruction set; it takes the fastest that the processor offers. They
// are named here so that each can be checked and measured on its own.
enum class WordCountKernel { Portable, Sse2, Avx2 };
bool word_count_kernel_available(WordCountKernel kernel);
// The same count as count_words, by the given kernel, which must be available.
qsizetype count_words(QStringView text, WordCountKernel kernel);

// The count in decimal with "," between groups of three digits whatever the locale, then " words"; there is no
// singular form.
QString format_word_count(qsizetype count);

} // namespace stovrin::base
