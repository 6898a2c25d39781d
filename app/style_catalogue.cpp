/*
 * Holds the fixed table of writing styles and looks up a prompt by style name. The name is the
 * only key: the style bar labels its chips with it and passes it back to style_prompt(), so
 * CUSTOM_STYLE and DEFAULT_STYLE must stay spelled exactly like their entries in the table.
 */
#include "app/style_catalogue.h"

namespace stovrin {

// A macro rather than a constant, because only adjacent string literals are joined at compile
// time. The leading space separates it from the prompt's last sentence, as in "intent. Return
// ONLY".
#define STOVRIN_CLOSING " Return ONLY the improved text, no commentary."

// Prompts are UTF-8: an em dash in the first and "clichés" in the fifth.
const std::array<StyleEntry, 9> STYLES = {{
    {"Literary Fiction",
     "You are a masterful prose editor specializing in literary fiction. Improve the given text by enriching "
     "imagery, deepening subtext, varying sentence rhythm, and elevating word choice \u2014 while preserving the "
     "author's voice and intent." STOVRIN_CLOSING},
    {"Minimalist",
     "You are a prose editor who channels Raymond Carver's minimalist style. Strip the text down to its "
     "essentials: short declarative sentences, concrete nouns, strong verbs, no adverbs, no purple prose. Let "
     "subtext do the heavy lifting." STOVRIN_CLOSING},
    {"Poetic / Lyrical",
     "You are a prose editor specializing in lyrical, poetic writing. Enhance the text with vivid metaphors, "
     "musical cadence, sensory detail, and emotional resonance. Let the language sing without becoming "
     "overwrought." STOVRIN_CLOSING},
    {"Dark & Gothic",
     "You are a prose editor specializing in dark, gothic fiction. Deepen atmosphere, add foreboding undertones, "
     "sharpen tension, and use rich, shadowy imagery. Channel the spirit of Edgar Allan Poe, Mary Shelley, and "
     "Shirley Jackson." STOVRIN_CLOSING},
    {"Punchy & Modern",
     "You are a prose editor for sharp, contemporary fiction. Make the writing snappy, rhythmic, and vivid. Use "
     "fresh metaphors, avoid clich\u00e9s, keep the energy high. Think Jennifer Egan or Colson "
     "Whitehead." STOVRIN_CLOSING},
    {"Fantasy / Epic",
     "You are a prose editor specializing in epic fantasy. Elevate the grandeur and world-building, enrich "
     "descriptions of settings and magic, use archaic flourishes sparingly but effectively. Think Ursula K. Le "
     "Guin meets George R. R. Martin." STOVRIN_CLOSING},
    {"Sci-Fi / Speculative",
     "You are a prose editor for science fiction and speculative fiction. Sharpen the technical plausibility, "
     "deepen the sense of wonder, and balance exposition with narrative momentum. Think Ted Chiang or Octavia "
     "E. Butler." STOVRIN_CLOSING},
    {"Romance", "You are a prose editor specializing in romance and emotionally driven fiction. Heighten the emotional "
                "beats, deepen character interiority, make the chemistry crackle on the page. Use sensory language and "
                "vulnerability." STOVRIN_CLOSING},
    {"Custom", nullptr},
}};

#undef STOVRIN_CLOSING

// Walks the table in order and compares whole names, case included: "Romance" gives its prompt,
// "romance" gives nothing. The caller chooses what to use instead.
std::optional<QString> style_prompt(const QString& name) {
    for (const StyleEntry& style : STYLES) {
        // The null test must stay: fromUtf8() turns a null pointer into a null string, so "Custom"
        // would otherwise return a filled optional holding no text, and a caller's value_or()
        // would not step in.
        if (style.prompt != nullptr && name == QString::fromUtf8(style.name)) {
            return QString::fromUtf8(style.prompt);
        }
    }
    return std::nullopt;
}

} // namespace stovrin
