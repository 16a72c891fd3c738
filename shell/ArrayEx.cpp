#include "shell/ArrayEx.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <utility>

namespace ArrayEx {
namespace {

// One collator per locale, made on first use: opening one costs far more than a compare.
icu::Collator* FinderCollator() {
    static std::string cachedLocale;
    static std::unique_ptr<icu::Collator> collator;
    icu::Locale locale = icu::Locale::getDefault();
    // The C locale maps to ICU's en_US_POSIX, whose collation orders by code point (all
    // capitals before all small letters); the root collation is the neutral order instead.
    if (std::string_view(locale.getVariant()) == "POSIX" || std::string_view(locale.getLanguage()).empty()) {
        locale = icu::Locale::getRoot();
    }
    if (!collator || cachedLocale != locale.getName()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status) || !made) {
            status = U_ZERO_ERROR;
            made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        }
        if (made) {
            // Secondary strength ignores case and width; numeric collation compares digit
            // runs by value; normalisation makes decomposed and composed names equal.
            status = U_ZERO_ERROR;
            made->setStrength(icu::Collator::SECONDARY);
            made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
            made->setAttribute(UCOL_NORMALIZATION_MODE, UCOL_ON, status);
        }
        collator = std::move(made);
        cachedLocale = locale.getName();
    }
    return collator.get();
}

int Sign(UCollationResult result) { return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0); }

} // namespace

int FinderCompare(std::string_view a, std::string_view b) {
    icu::Collator* collator = FinderCollator();
    if (collator == nullptr) {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                              icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    return U_FAILURE(status) ? 0 : Sign(result);
}

int AscendingFolderItemName(const FolderItemPtr& a, const FolderItemPtr& b) {
    if (!a || !b) {
        return (a ? 0 : 1) - (b ? 0 : 1);
    }
    return FinderCompare(a->DisplayName(), b->DisplayName());
}

void Ascending(std::vector<FolderItemPtr>& items) {
    if (items.size() < 2) {
        return;
    }
    // Names are taken once per item, not once per comparison.
    std::vector<std::pair<FolderItemPtr, std::string>> keyed;
    keyed.reserve(items.size());
    for (FolderItemPtr& item : items) {
        std::string name = item ? item->DisplayName() : std::string();
        keyed.emplace_back(std::move(item), std::move(name));
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        if (!x.first || !y.first) {
            return x.first && !y.first;
        }
        return FinderCompare(x.second, y.second) < 0;
    });
    for (size_t i = 0; i < items.size(); ++i) {
        items[i] = std::move(keyed[i].first);
    }
}

} // namespace ArrayEx
