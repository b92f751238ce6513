/*
 * Lists slot numbers, leaving out taglines found among the first n / 2 recent texts.
 */
#include "window.h"

#include <set>
#include <string_view>

#include "sentlog.h"

std::vector<int16_t> drawable(const SIGARRAY &SIGS, int16_t n,
                              const std::vector<std::string> &recent) {
    std::set<std::string_view> sent;
    for (size_t k = 0; k < recent.size() && k < size_t(n / 2); ++k)
        sent.insert(recent[k]);
    std::vector<int16_t> all, fresh;
    for (int16_t x = 1; x <= n && x <= MAXSIGS; ++x) {
        std::string_view text = sent_text(SIGS[x].str());
        all.push_back(x);
        if (sent.count(text) == 0)
            fresh.push_back(x);
    }
    // With two slots of the same text, one recent entry drops both, so all serves.
    return fresh.empty() ? all : fresh;
}
