/*
 * Computes an edit distance by dynamic programming over two rolling rows.
 */
#include "text_match.h"

#include <algorithm>
#include <vector>

size_t match_errors(const std::string& sent, const std::string& got) {
    // The zeros let a match start anywhere in got at no cost.
    std::vector<size_t> prev(got.size() + 1, 0), cur(got.size() + 1);
    for (size_t i = 1; i <= sent.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= got.size(); ++j)
            cur[j] = std::min(
                {prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (sent[i - 1] == got[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    // The minimum lets the match end anywhere; an empty got gives sent.size().
    return *std::min_element(prev.begin(), prev.end());
}
