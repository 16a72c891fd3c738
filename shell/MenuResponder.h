#pragma once

// A receiver of the standard window and edit commands, named by their action selectors
// ("performClose:", "selectAll:", "performMiniaturize:", "performZoom:",
// "arrangeInFront:", "undo:", "redo:", "cut:", "copy:", "paste:", "delete:"). Menu items ask receivers
// whether they take a command and whether it makes sense now, then send it.

#include <memory>
#include <optional>
#include <string_view>

class MenuResponder {
public:
    virtual ~MenuResponder() = default;

    virtual bool RespondsTo(std::string_view selector) const = 0;

    // Carries the command out; true when it was received.
    virtual bool Perform(std::string_view selector) = 0;

    // Each validation a receiver offers answers whether the command applies now; nullopt
    // means the receiver does not offer that validation.
    virtual std::optional<bool> ValidateMenuItem(std::string_view selector) const {
        (void)selector;
        return std::nullopt;
    }
    virtual std::optional<bool> ValidateUserInterfaceItem(std::string_view selector) const {
        (void)selector;
        return std::nullopt;
    }
};

using MenuResponderPtr = std::shared_ptr<MenuResponder>;
