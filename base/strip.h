#pragma once

#include <QString>
#include <QStringView>

namespace stovrin::base {

// The text without the white space at its ends (text/white_space.h); everything between is kept. Every white-space
// character lies in the BMP, so a UTF-16 code unit is tested on its own.
QString strip(const QString& text);
QStringView strip(QStringView text);

} // namespace stovrin::base
