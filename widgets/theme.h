#pragma once

#include <QColor>
#include <QFont>

namespace stovrin::widgets {

struct FontSpec {
    const char* family;
    int point_size;
    bool bold;

    QFont font() const {
        QFont f(QString::fromLatin1(family), point_size);
        f.setBold(bold);
        return f;
    }
};

// The one palette and font table of the window; widgets take their colours from it by member name.
struct Theme {
    Theme() = delete;

    static constexpr const char* BG = "#0f0f14";
    static constexpr const char* BG_CARD = "#16161e";
    static constexpr const char* BG_INPUT = "#1a1a24";
    static constexpr const char* BG_HOVER = "#1e1e2a";
    static constexpr const char* FG = "#c8cad8";
    static constexpr const char* FG_DIM = "#6b6e82";
    static constexpr const char* FG_BRIGHT = "#e4e6f0";
    static constexpr const char* ACCENT = "#a78bfa";
    static constexpr const char* ACCENT_DIM = "#7c5cbf";
    static constexpr const char* SUCCESS = "#6ee7b7";
    static constexpr const char* ERROR = "#f87171";
    // The words a change takes out, struck through: the error colour subdued, 4.5:1 on BG_CARD.
    static constexpr const char* ERROR_MUTED = "#b86a6a";
    static constexpr const char* WARNING = "#fbbf24";
    static constexpr const char* BORDER = "#2a2a3a";
    // Behind the change under review.
    static constexpr const char* BG_CURRENT = "#2c2545";

    static constexpr FontSpec FONT{"Segoe UI", 10, false};
    static constexpr FontSpec FONT_SM{"Segoe UI", 9, false};
    static constexpr FontSpec FONT_XS{"Segoe UI", 8, false};
    static constexpr FontSpec FONT_TITLE{"Segoe UI", 16, true};
    static constexpr FontSpec FONT_PROSE{"Georgia", 11, false};

    static QColor color(const char* hex) { return QColor(QLatin1String(hex)); }
    static QString name(const char* hex) { return QString::fromLatin1(hex); }
};

// The family that colour emoji glyphs are drawn from; Qt's substitution table maps it to what the system has.
inline constexpr const char* EMOJI_FAMILY = "Segoe UI Emoji";

} // namespace stovrin::widgets
