#pragma once

#include <string>
#include <string_view>

namespace forText {

// s with every occurrence of find replaced by repl, compared byte for byte, left to right
// without overlaps ("aaa" with "aa" -> "b" gives "ba"). An empty find leaves s as it is.
std::string ReplaceFastAllB(std::string_view s, std::string_view find, std::string_view repl);

} // namespace forText
