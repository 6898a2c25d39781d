#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace stovrin::text {

// A shortest edit script between two sequences: which elements of the first it deletes and which of the second
// it inserts; the rest, in order, is a longest common subsequence of both.
struct EditScript {
    std::vector<bool> deleted;  // one for each element of `before`
    std::vector<bool> inserted; // one for each element of `after`
    std::size_t cost = 0;       // the steps the search took
};

// Myers' O((N+M)D) search, from both ends at once and cut at the middle of the path (his linear-space variant),
// with the cuts kept on a stack of our own rather than the call stack. Memory stays linear in N + M whatever
// the texts. Returns none once the search has spent `budget` steps (an element compared, or a diagonal
// visited), so that a comparison of texts that share little costs what the caller allows.
std::optional<EditScript> shortest_edit_script(std::span<const std::uint32_t> before,
                                               std::span<const std::uint32_t> after, std::size_t budget);

} // namespace stovrin::text
