/*
 * Searching and replacing each build a fresh engine from the pattern and options, then move
 * through the text by byte offset. The engine's flat list of offsets becomes a match with its
 * group texts; replacing copies the text between matches and expands the replacement for each one.
 * Nothing is kept in the RegEx between calls, so its fields can be changed freely before the next
 * one.
 */
#include "checks/RegEx.h"

#include "checks/RegExMBS.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace {

RegExMBS Compiled(const RegEx& regex) {
    RegExMBS engine;
    engine.CompileOptionCaseLess = !regex.Options.CaseSensitive;
    engine.CompileOptionUngreedy = !regex.Options.Greedy;
    engine.CompileOptionMultiline = true;
    engine.CompileOptionNewLineAnyCRLF = true;
    if (!engine.Compile(regex.SearchPattern)) {
        throw RegExException(engine.ErrorMessage());
    }
    return engine;
}

std::optional<RegExMatch> MatchAt(RegExMBS& engine, std::string_view target, size_t start) {
    // A replace loop can step past the end after an empty match there, so the start is tested
    // before the engine sees it. A matching error is negative and ends the search like a plain
    // miss.
    if (start > target.size() || engine.Execute(target, start) <= 0) {
        return std::nullopt;
    }
    RegExMatch match;
    // Offsets come in pairs of start and end: "b(c)" on "abc" gives 1, 3, 2, 3, hence "bc" at 1
    // and "c" at 2.
    for (size_t i = 0; 2 * i < engine.OffsetCount(); ++i) {
        const int64_t from = engine.OffsetBytes(2 * i);
        const int64_t to = engine.OffsetBytes(2 * i + 1);
        match.SubExpressionStartB.push_back(from);
        match.SubExpressions.push_back(
            from < 0 ? std::string()
                     : std::string(target.substr(static_cast<size_t>(from), static_cast<size_t>(to - from))));
    }
    return match;
}

std::string Expanded(std::string_view replacement, const RegExMatch& match) {
    std::string out;
    for (size_t i = 0; i < replacement.size(); ++i) {
        const char c = replacement[i];
        // One digit at most is read, so "\12" is group 1 followed by a literal "2". A backslash
        // before anything but a digit, or at the very end, is copied as it stands.
        if (c == '\\' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
            replacement[i + 1] <= '9') {
            const auto group = static_cast<size_t>(replacement[i + 1] - '0');
            if (group < match.SubExpressions.size()) {
                out += match.SubExpressions[group];
            }
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<RegExMatch> RegEx::Search(std::string_view target) const {
    RegExMBS engine = Compiled(*this);
    return MatchAt(engine, target, SearchStartPosition);
}

std::string RegEx::Replace(std::string_view target) const {
    RegExMBS engine = Compiled(*this);
    std::string out;
    size_t copied = 0;
    size_t start = SearchStartPosition;
    while (std::optional<RegExMatch> match = MatchAt(engine, target, start)) {
        const auto from = static_cast<size_t>(match->SubExpressionStartB[0]);
        const size_t to = from + match->SubExpressions[0].size();
        out.append(target.substr(copied, from - copied));
        out += Expanded(ReplacementPattern, *match);
        // After an empty match start runs ahead of copied, and the character stepped over is
        // brought along by the next append. Replacing all of "x*" with "-" in "ab" thus gives
        // "-a-b-".
        copied = to;
        if (!Options.ReplaceAllMatches) {
            break;
        }
        // An empty match moves on by one character so that the loop ends.
        start = to > from ? to : to + std::max<size_t>(1, Utf8::SequenceLength(target, to));
    }
    out.append(target.substr(std::min(copied, target.size())));
    return out;
}
