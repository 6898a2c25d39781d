#pragma once

#include "widgets/prose_edit.h"
#include "widgets/theme.h"

namespace stovrin::test {

// The look of the window's text panes, for a pane built alone.
inline widgets::ProseEdit::Look pane_look() {
    return {.font = &widgets::Theme::FONT_PROSE,
            .text = widgets::Theme::FG,
            .background = widgets::Theme::BG_CARD,
            .lines = 8,
            .pad_x = 14,
            .pad_y = 10,
            .ring = false,
            .scrollbar = true};
}

} // namespace stovrin::test
