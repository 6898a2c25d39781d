/*
 * Turns key sequences into display text for tooltips, with an empty sequence leaving the tooltip
 * free of empty brackets.
 */
#include "widgets/key_hint.h"

namespace stovrin::widgets {

QString key_text(const QKeySequence& key) {
    return key.toString(QKeySequence::NativeText);
}

QString tooltip_with_key(const QString& tooltip, const QKeySequence& key) {
    if (key.isEmpty()) {
        return tooltip;
    }
    return QStringLiteral("%1 (%2)").arg(tooltip, key_text(key));
}

} // namespace stovrin::widgets
