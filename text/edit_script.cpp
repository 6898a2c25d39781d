#include "text/edit_script.h"

#include <algorithm>

namespace stovrin::text {
namespace {

// The furthest point reached on each diagonal k (x - y) of one direction of the search, for k in [-d, d]; -1 on
// a diagonal not reached yet. It grows with the search, so that its size follows the edit distance reached, not
// the length of the sequences.
class Frontier final {
public:
    std::ptrdiff_t& operator[](std::ptrdiff_t k) { return _reach[static_cast<std::size_t>(k + _radius)]; }

    // Diagonal 0, for indexing by k in [-radius, radius] without the offset each time; valid until `cover` grows.
    std::ptrdiff_t* centre() { return _reach.data() + _radius; }

    // Makes room for the diagonals [-radius, radius].
    void cover(std::ptrdiff_t radius) {
        if (radius <= _radius) {
            return;
        }
        const std::ptrdiff_t grown_radius = std::max(radius, 2 * _radius + 16);
        std::vector<std::ptrdiff_t> grown(static_cast<std::size_t>(2 * grown_radius + 1), -1);
        std::copy(_reach.begin(), _reach.end(), grown.begin() + (grown_radius - _radius));
        _reach.swap(grown);
        _radius = grown_radius;
    }

    // Forgets the diagonals [-radius, radius], for the next search.
    void reset(std::ptrdiff_t radius) {
        radius = std::min(radius, _radius);
        std::fill(_reach.begin() + (_radius - radius), _reach.begin() + (_radius + radius + 1), -1);
    }

private:
    std::vector<std::ptrdiff_t> _reach = std::vector<std::ptrdiff_t>(1, -1);
    std::ptrdiff_t _radius = 0;
};

// A box of the edit graph still to search: before[x0, x1) against after[y0, y1).
struct Box {
    std::ptrdiff_t x0;
    std::ptrdiff_t x1;
    std::ptrdiff_t y0;
    std::ptrdiff_t y1;
};

class Search final {
public:
    Search(std::span<const std::uint32_t> before, std::span<const std::uint32_t> after, std::size_t budget)
        : _a(before.data()), _b(after.data()), _budget(budget) {
        _script.deleted.assign(before.size(), false);
        _script.inserted.assign(after.size(), false);
    }

    std::optional<EditScript> run(std::ptrdiff_t n, std::ptrdiff_t m) {
        std::vector<Box> boxes{{0, n, 0, m}};
        while (!boxes.empty()) {
            Box box = boxes.back();
            boxes.pop_back();
            const std::ptrdiff_t start = box.x0;
            while (box.x0 < box.x1 && box.y0 < box.y1 && _a[box.x0] == _b[box.y0]) {
                ++box.x0;
                ++box.y0;
            }
            const std::ptrdiff_t end = box.x1;
            while (box.x0 < box.x1 && box.y0 < box.y1 && _a[box.x1 - 1] == _b[box.y1 - 1]) {
                --box.x1;
                --box.y1;
            }
            _spent += static_cast<std::size_t>(box.x0 - start + end - box.x1) + 1;
            if (box.x0 == box.x1 || box.y0 == box.y1) {
                std::fill(_script.deleted.begin() + box.x0, _script.deleted.begin() + box.x1, true);
                std::fill(_script.inserted.begin() + box.y0, _script.inserted.begin() + box.y1, true);
                continue;
            }
            const std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> middle = _middle(box);
            if (!middle) {
                return std::nullopt;
            }
            boxes.push_back({middle->first, box.x1, middle->second, box.y1});
            boxes.push_back({box.x0, middle->first, box.y0, middle->second});
        }
        _script.cost = _spent;
        return std::move(_script);
    }

private:
    // A point that a shortest path through the box passes, found where the paths from its two corners meet; the
    // box's corners differ at both ends, so the point lies strictly between them. None past the budget.
    std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> _middle(const Box& box) {
        const std::uint32_t* const a = _a + box.x0;
        const std::uint32_t* const b = _b + box.y0;
        const std::ptrdiff_t n = box.x1 - box.x0;
        const std::ptrdiff_t m = box.y1 - box.y0;
        const std::ptrdiff_t delta = n - m;
        // With an odd delta the forward path meets the backward one on its own step, with an even one the
        // backward path does.
        const bool forward_meets = (delta & 1) != 0;
        const std::ptrdiff_t most = (n + m + 1) / 2;
        // Diagonals whose path ran off the box's right or bottom edge are not tried again.
        std::ptrdiff_t forward_low = 0, forward_high = 0, backward_low = 0, backward_high = 0;
        _forward.cover(2);
        _backward.cover(2);
        _forward[1] = 0;
        _backward[1] = 0;
        std::optional<std::pair<std::ptrdiff_t, std::ptrdiff_t>> met;
        std::ptrdiff_t d = 0;
        for (; d <= most && !met && _spent <= _budget; ++d) {
            _forward.cover(d + 1);
            _backward.cover(d + 1);
            std::ptrdiff_t* const forward = _forward.centre();
            std::ptrdiff_t* const backward = _backward.centre();
            ++_spent;
            for (std::ptrdiff_t k = -d + forward_low; k <= d - forward_high; k += 2) {
                std::ptrdiff_t x =
                    k == -d || (k != d && forward[k - 1] < forward[k + 1]) ? forward[k + 1] : forward[k - 1] + 1;
                std::ptrdiff_t y = x - k;
                const std::ptrdiff_t from = x;
                while (x < n && y < m && a[x] == b[y]) {
                    ++x;
                    ++y;
                }
                _spent += static_cast<std::size_t>(x - from) + 1;
                forward[k] = x;
                if (x > n) {
                    forward_high += 2;
                } else if (y > m) {
                    forward_low += 2;
                } else if (forward_meets) {
                    const std::ptrdiff_t back = delta - k;
                    if (back >= -d && back <= d && backward[back] != -1 && x >= n - backward[back]) {
                        met = {box.x0 + x, box.y0 + y};
                        break;
                    }
                }
            }
            if (met || _spent > _budget) {
                break;
            }
            for (std::ptrdiff_t k = -d + backward_low; k <= d - backward_high; k += 2) {
                // Counted from the box's far corner: x and y are distances back from its right and bottom edges.
                std::ptrdiff_t x =
                    k == -d || (k != d && backward[k - 1] < backward[k + 1]) ? backward[k + 1] : backward[k - 1] + 1;
                std::ptrdiff_t y = x - k;
                const std::ptrdiff_t from = x;
                while (x < n && y < m && a[n - 1 - x] == b[m - 1 - y]) {
                    ++x;
                    ++y;
                }
                _spent += static_cast<std::size_t>(x - from) + 1;
                backward[k] = x;
                if (x > n) {
                    backward_high += 2;
                } else if (y > m) {
                    backward_low += 2;
                } else if (!forward_meets) {
                    const std::ptrdiff_t ahead = delta - k;
                    if (ahead >= -d && ahead <= d && forward[ahead] != -1 && forward[ahead] >= n - x) {
                        met = {box.x0 + forward[ahead], box.y0 + forward[ahead] - ahead};
                        break;
                    }
                }
            }
        }
        _forward.reset(d + 2);
        _backward.reset(d + 2);
        return met;
    }

    const std::uint32_t* _a;
    const std::uint32_t* _b;
    std::size_t _budget;
    std::size_t _spent = 0;
    EditScript _script;
    Frontier _forward;
    Frontier _backward;
};

} // namespace

std::optional<EditScript> shortest_edit_script(std::span<const std::uint32_t> before,
                                               std::span<const std::uint32_t> after, std::size_t budget) {
    Search search(before, after, budget);
    return search.run(static_cast<std::ptrdiff_t>(before.size()), static_cast<std::ptrdiff_t>(after.size()));
}

} // namespace stovrin::text
