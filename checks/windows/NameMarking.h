#pragma once

// What the name field of a name report shows: the name in its NFC-safe form, split into
// runs of plain and marked text. Each character is judged on its own; positions count
// characters (code points), so a character outside the Basic Multilingual Plane is one
// mark like any other.

#include <string>
#include <string_view>
#include <vector>

namespace NameMarking {

enum class Mode {
    // Each character that fails a name verdict on its own is replaced by a marked
    // "▁" (U+2581).
    ReplaceBadCharacters,
    // Each character whose code page 932 code ends in the byte 0x5C is marked and kept.
    Mark5CCharacters,
};

struct Run {
    std::string text; // UTF-8
    bool marked;
    bool operator==(const Run&) const = default;
};

inline constexpr std::string_view kMarkCharacter = "\xE2\x96\x81"; // ▁

std::vector<Run> MarkRuns(std::string_view name, Mode mode);

} // namespace NameMarking
