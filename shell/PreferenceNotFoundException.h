#pragma once

#include "platform/Exceptions.h"

#include <string>
#include <string_view>

// A preference key was read that the store does not hold.
class PreferenceNotFoundException : public RuntimeException {
public:
    explicit PreferenceNotFoundException(std::string_view key)
        : RuntimeException("Preference value '" + std::string(key) + "' does not exist.") {}
    const char* ClassName() const noexcept override { return "PreferenceNotFoundException"; }
};
