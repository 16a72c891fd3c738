#pragma once

// The receivers a command travels along when no item names its own target, first to last:
// the focus widget and its parents (text fields for the edit commands, those that can
// select all), the active window, the application. Built afresh on every call from the widgets of the moment.
// Main thread only.

#include "shell/MenuResponder.h"

#include <functional>
#include <string_view>
#include <vector>

namespace ResponderChain {

std::vector<MenuResponderPtr> Chain();

// The first receiver that responds to the selector; nullptr when none does or the
// selector is empty.
MenuResponderPtr TargetForAction(std::string_view selector);

// Sends the command to the target, or along the chain when target is nullptr; true when
// some receiver took it.
bool SendAction(std::string_view selector, const MenuResponderPtr& target);

// Replaces the chain (tests); an empty function restores the widgets' chain.
using ChainProvider = std::function<std::vector<MenuResponderPtr>()>;
void SetChainProvider(ChainProvider provider);

} // namespace ResponderChain
