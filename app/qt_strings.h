#pragma once

#include <QString>

#include <string>

namespace stovrin {

// The settings record and the clients hold UTF-8 std::strings; the window's controls hold QStrings.
inline QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

inline std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace stovrin
