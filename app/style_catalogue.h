#pragma once

#include <QString>

#include <array>
#include <optional>

namespace stovrin {

struct StyleEntry {
    const char* name;
    const char* prompt; // nullptr for "Custom", whose instruction comes from the custom prompt box
};

// The writing styles in chip order, each with the system prompt sent for it.
extern const std::array<StyleEntry, 9> STYLES;

inline constexpr const char* CUSTOM_STYLE = "Custom";
inline constexpr const char* DEFAULT_STYLE = "Literary Fiction";
inline constexpr const char* FALLBACK_PROMPT = "Improve this prose. Return ONLY the improved text.";

// The prompt of a catalogue style; nothing for "Custom" and for names the catalogue lacks.
std::optional<QString> style_prompt(const QString& name);

} // namespace stovrin
