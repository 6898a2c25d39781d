/*
 * Works out what sending a long text in parts costs and words the question put to the writer about
 * it. The text is split once, only to count its parts; that count gives the requests, and the
 * requests give the tokens that sending_question then shows.
 */
#include "refine/sending_cost.h"

#include "refine/refinement_runner.h"
#include "text/text_parts.h"

namespace stovrin::refine {
namespace {

// The messages' framing of each request besides the system prompt, as part_budget counts it.
constexpr std::size_t FRAMING = 64;

// Goes from the right, so an insertion never shifts a place still to come: 1234567 gets a comma at
// 4, then at 1, and reads 1,234,567; 999 starts at 0 and stays whole.
QString grouped(std::size_t count) {
    QString text = QString::number(count);
    for (qsizetype at = text.size() - 3; at > 0; at -= 3) {
        text.insert(at, u',');
    }
    return text;
}

} // namespace

SendingCost sending_cost(std::string_view system_prompt, std::string_view text) {
    const std::size_t parts = text::split_text(text, part_budget(system_prompt)).parts.size();
    SendingCost cost;
    cost.requests = static_cast<int>(std::max<std::size_t>(parts, 1));
    // The text counts twice, once sent and once as a reply of its length: 3 requests, a prompt of
    // 500 and a text of 2,000 give 3 * 564 + 4,000 = 5,692.
    cost.tokens = static_cast<std::size_t>(cost.requests) * (text::estimate_tokens(system_prompt) + FRAMING) +
                  2 * text::estimate_tokens(text);
    return cost;
}

SendingQuestion sending_question(const SendingCost& cost) {
    const QString requests = grouped(static_cast<std::size_t>(cost.requests));
    return {.title = QStringLiteral("Send %1 requests?").arg(requests),
            .text = QStringLiteral("This text is long: it goes to the provider as %1 requests, about %2 tokens sent "
                                   "and received in all, which the provider may charge for.")
                        .arg(requests, grouped(cost.tokens)),
            .send = QStringLiteral("Send %1 requests").arg(requests)};
}

} // namespace stovrin::refine
