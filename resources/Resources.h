#pragma once

// The resources compiled into the program: the drop window's artwork and the Japanese text
// table, under ":/brisvane/". A static library's resources register themselves only when
// something refers to them, so every reader calls InitResources first.

namespace BrisvaneResources {

inline constexpr const char* kIconLarge = ":/brisvane/IconLarge.svg";
inline constexpr const char* kIconLargeDark = ":/brisvane/IconLargeDark.svg";
inline constexpr const char* kJapaneseTable = ":/brisvane/ja.json";

// Registers the resources once; later calls do nothing.
void InitResources();

} // namespace BrisvaneResources
