/*
 * Checks the shortest edit script between two number sequences against an independent reference,
 * and checks how its cost budget acts. Random pairs go through the search, the unedited elements
 * of both sides are collected, and their number is compared with a longest common subsequence
 * computed by plain dynamic programming. The other cases use fixed inputs whose outcome follows
 * from how they are built. The slots share no state, so they can run in any order.
 */
#include "text/edit_script.h"

#include <QTest>

#include <random>

using namespace stovrin::text;

namespace {

using Sequence = std::vector<std::uint32_t>;

// Keeps one row of the table instead of all of them. `diagonal` holds the previous row's value at
// j - 1, saved before it is overwritten. For a = {1} and b = {1, 1} the result is 1; adding to
// row[j - 1] instead would count the single 1 twice.
std::size_t longest_common_subsequence(const Sequence& a, const Sequence& b) {
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const std::uint32_t x : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = x == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// `edited` needs a flag for each element, since the index is unchecked; the caller compares the
// sizes first.
Sequence kept(const Sequence& sequence, const std::vector<bool>& edited) {
    Sequence out;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (!edited[i]) {
            out.push_back(sequence[i]);
        }
    }
    return out;
}

} // namespace

class TestEditScript : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a script keeps of each side is the same subsequence, and no common subsequence is longer: over
    // thousands of random pairs of every shape, from a small alphabet (many ties) to a large one.
    void scripts_are_shortest() {
        // The fixed seed gives the same pairs on every run, so a failing round can be repeated.
        // Adding or reordering draws changes the pairs that follow.
        std::mt19937 random(20240501);
        for (int round = 0; round < 4000; ++round) {
            // Lengths are 0 to 15 for the first 3000 rounds, which brings in empty sides, then 0
            // to 299.
            const std::size_t n = random() % (round < 3000 ? 16 : 300);
            const std::size_t m = random() % (round < 3000 ? 16 : 300);
            const std::uint32_t alphabet = 1 + random() % (round % 2 == 0 ? 4 : 40);
            Sequence a(n);
            Sequence b(m);
            for (auto& x : a) {
                x = random() % alphabet;
            }
            for (auto& x : b) {
                x = random() % alphabet;
            }
            const std::optional<EditScript> script = shortest_edit_script(a, b, SIZE_MAX);
            QVERIFY(script.has_value());
            QCOMPARE(script->deleted.size(), n);
            QCOMPARE(script->inserted.size(), m);
            const Sequence from_a = kept(a, script->deleted);
            QCOMPARE(from_a, kept(b, script->inserted));
            QCOMPARE(from_a.size(), longest_common_subsequence(a, b));
        }
    }

    // The search stops once it has spent its budget, and what it spent on a finished search is what it counted.
    void the_budget_bounds_the_search() {
        Sequence a(2000);
        Sequence b(2000);
        for (std::uint32_t i = 0; i < 2000; ++i) {
            a[i] = i;
            // The two ranges never meet, so nothing can be kept and all 4000 elements are edits.
            b[i] = 10000 + i;
        }
        QVERIFY(!shortest_edit_script(a, b, 100'000).has_value());
        const std::optional<EditScript> whole = shortest_edit_script(a, b, SIZE_MAX);
        QVERIFY(whole.has_value());
        QVERIFY(whole->cost > 100'000);
        // The budget is inclusive: exactly the reported cost is enough.
        QVERIFY(shortest_edit_script(a, b, whole->cost).has_value());
        QVERIFY(!shortest_edit_script(a, b, whole->cost / 2).has_value());
    }

    // Long sequences with a few edits cost about their length, whatever their product.
    void few_edits_cost_little() {
        Sequence a(200'000);
        for (std::uint32_t i = 0; i < a.size(); ++i) {
            a[i] = i % 1000;
        }
        Sequence b = a;
        // 5000 and 7000 lie outside a's values of 0 to 999, so neither can match.
        b[10] = 5000;
        b.erase(b.begin() + 100'000);
        b.insert(b.begin() + 150'000, 7000);
        const std::optional<EditScript> script = shortest_edit_script(a, b, 2'000'000);
        QVERIFY(script.has_value());
        std::size_t edits = 0;
        for (const bool deleted : script->deleted) {
            edits += deleted ? 1 : 0;
        }
        for (const bool inserted : script->inserted) {
            edits += inserted ? 1 : 0;
        }
        // The replacement counts as one deletion and one insertion; the erased and the inserted
        // element add one each.
        QCOMPARE(edits, std::size_t(4));
    }

    void empty_sides() {
        // With an empty side, a budget of 0 must be enough.
        const std::optional<EditScript> none = shortest_edit_script({}, {}, 0);
        QVERIFY(none.has_value());
        const Sequence b{1, 2, 3};
        const std::optional<EditScript> inserted = shortest_edit_script({}, b, 0);
        QVERIFY(inserted.has_value());
        QCOMPARE(inserted->inserted, (std::vector<bool>{true, true, true}));
    }
};

QTEST_GUILESS_MAIN(TestEditScript)
#include "test_edit_script.moc"
