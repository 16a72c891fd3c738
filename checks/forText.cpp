/*
 * Builds a new string from the stretches between hits, searching only the original, so inserted
 * text is never searched again.
 */
#include "checks/forText.h"

namespace forText {

std::string ReplaceFastAllB(std::string_view s, std::string_view find, std::string_view repl) {
    // An empty find would hit without advancing, and the loop would never end.
    if (find.empty()) {
        return std::string(s);
    }
    std::string out;
    size_t from = 0;
    for (size_t hit = s.find(find); hit != std::string_view::npos; hit = s.find(find, from)) {
        out.append(s.substr(from, hit - from));
        out.append(repl);
        from = hit + find.size();
    }
    out.append(s.substr(from));
    return out;
}

} // namespace forText
