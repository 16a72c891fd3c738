#pragma once

// UTF-8 helpers. Text inside the program is UTF-8, but names come from the file system as
// bytes, so every helper here accepts any bytes. Positions and counts are in code points,
// the unit the user sees; a byte that is not part of a well-formed sequence counts as one
// code point, the same one-for-one rule Repair uses.

#include <cstddef>
#include <string>
#include <string_view>

namespace Utf8 {

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool IsValid(std::string_view text);

size_t CodePointCount(std::string_view text);

// Byte offset at which the code point with the 0-based index n begins; text.size() when
// the text has n or fewer code points.
size_t ByteOffset(std::string_view text, size_t n);

// The text with each byte that is not part of a well-formed sequence replaced by U+FFFD;
// valid text comes back unchanged.
std::string Repair(std::string_view text);

// Length in bytes of the code point (or stray byte) that begins at offset; 0 at the end.
size_t SequenceLength(std::string_view text, size_t offset);

} // namespace Utf8
