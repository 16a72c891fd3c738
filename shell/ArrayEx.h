#pragma once

// Names in the order a file manager lists them: letter case and character width ignored,
// runs of digits compared by their value (file9 before file10), following the collation
// of the user's locale. Main thread only.

#include "platform/FolderItem.h"

#include <string_view>
#include <vector>

namespace ArrayEx {

// -1 when a sorts before b, 0 when they sort alike, 1 when a sorts after b.
int FinderCompare(std::string_view a, std::string_view b);

// Two items by name. A missing item (nullptr) sorts after every present one and alike
// with another missing one, so the comparison stays a strict weak order.
int AscendingFolderItemName(const FolderItemPtr& a, const FolderItemPtr& b);

// Sorts the list in place by name; items that sort alike keep their order.
void Ascending(std::vector<FolderItemPtr>& items);

} // namespace ArrayEx
