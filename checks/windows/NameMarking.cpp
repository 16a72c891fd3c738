/*
 * Normalizes a name, walks it one code point at a time and joins neighbours with the same marking,
 * so that two adjacent runs always differ in their mark.
 */
#include "checks/windows/NameMarking.h"

#include "checks/NameCheck.h"
#include "checks/forUnicodeNormalization.h"
#include "platform/Utf8.h"

namespace NameMarking {

std::vector<Run> MarkRuns(std::string_view name, Mode mode) {
    const std::string shown = forUnicodeNormalization::toNFC_Safety(name);
    std::vector<Run> runs;
    // Two bad characters in a row become one marked run holding two mark characters; an empty
    // shown text yields no run.
    auto append = [&runs](std::string_view text, bool marked) {
        if (runs.empty() || runs.back().marked != marked) {
            runs.push_back(Run{std::string(text), marked});
        } else {
            runs.back().text += text;
        }
    };
    for (size_t at = 0; at < shown.size();) {
        const size_t length = Utf8::SequenceLength(shown, at);
        // A view into shown, which outlives the loop; append copies the bytes into the run.
        const std::string_view character(shown.data() + at, length);
        if (mode == Mode::ReplaceBadCharacters) {
            if (NameCheck::Judge(character) > 0) {
                append(kMarkCharacter, true);
            } else {
                append(character, false);
            }
        } else {
            // The characters of k5CCharsPattern and the few others whose code ends in 0x5C.
            append(character, NameCheck::Has5CCharacter(character));
        }
        at += length;
    }
    return runs;
}

} // namespace NameMarking
