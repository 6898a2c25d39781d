/*
 * Narrows an index range from both ends; the QString overload builds on the view one.
 */
#include "base/strip.h"

#include "text/white_space.h"

namespace stovrin::base {

QStringView strip(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text::is_white_space(text[begin].unicode())) {
        ++begin;
    }
    // All-white-space text already has begin == end here, giving an empty view.
    while (end > begin && text::is_white_space(text[end - 1].unicode())) {
        --end;
    }
    return text.sliced(begin, end - begin);
}

QString strip(const QString& text) {
    const QStringView view = strip(QStringView(text));
    // Equal sizes mean nothing was cut, so the string's data is shared.
    return view.size() == text.size() ? text : view.toString();
}

} // namespace stovrin::base
