#pragma once

#include <QString>

#include <cstddef>
#include <string_view>

namespace stovrin::refine {

// What a refinement of a text sends before it is under way: the requests its parts take (text::split_text at
// part_budget; one for a text that one reply holds) and an estimate of the tokens that they carry there and back
// (the system prompt with each request, the text, and a reply as long as the text).
struct SendingCost {
    int requests = 0;
    std::size_t tokens = 0;
};

SendingCost sending_cost(std::string_view system_prompt, std::string_view text);

// The most requests a text goes as without the writer's yes. At the budget of the longest preset instruction
// (some 1,300 tokens, 3,900 characters of English) a long chapter of 15,000 words takes 25 to 33 requests,
// whether its paragraphs are lines of dialogue or pages long; the line stands above that, so that a chapter is
// never asked about, and far below the hundreds of requests of a book or a file loaded by mistake.
inline constexpr int MOST_REQUESTS_UNASKED = 40;

// Whether a text of that cost waits for the writer's yes before it is sent.
inline bool asks_before_sending(const SendingCost& cost) {
    return cost.requests > MOST_REQUESTS_UNASKED;
}

// The question asked then: its title, its text and the label of the button that sends.
struct SendingQuestion {
    QString title;
    QString text;
    QString send;
};

SendingQuestion sending_question(const SendingCost& cost);

} // namespace stovrin::refine
