#pragma once

// The texts of the menus and of the Quit buttons, with their English wording.

#include "shell/LocalizedLookup.h"

#include <array>

namespace LocalizedMenu {

inline constexpr LocalizedConstant kDelete{"LocalizedMenu.kDelete", "Delete"};
inline constexpr LocalizedConstant kCut{"LocalizedMenu.kCut", "Cut"};
inline constexpr LocalizedConstant kFile{"LocalizedMenu.kFile", "File"};
inline constexpr LocalizedConstant kEdit{"LocalizedMenu.kEdit", "Edit"};
inline constexpr LocalizedConstant kCopy{"LocalizedMenu.kCopy", "Copy"};
inline constexpr LocalizedConstant kPaste{"LocalizedMenu.kPaste", "Paste"};
inline constexpr LocalizedConstant kHelp{"LocalizedMenu.kHelp", "Help"};
inline constexpr LocalizedConstant kSelectAll{"LocalizedMenu.kSelectAll", "Select All"};
inline constexpr LocalizedConstant kQuit{"LocalizedMenu.kQuit", "Quit"};
inline constexpr LocalizedConstant kFileClose{"LocalizedMenu.kFileClose", "Close"};
inline constexpr LocalizedConstant kWindow{"LocalizedMenu.kWindow", "Window"};
inline constexpr LocalizedConstant kMinimize{"LocalizedMenu.kMinimize", "Minimize"};
inline constexpr LocalizedConstant kZoom{"LocalizedMenu.kZoom", "Zoom"};
inline constexpr LocalizedConstant kBringAllToFront{"LocalizedMenu.kBringAllToFront", "Bring All to Front"};
// "ja" under the Japanese table; menu code that depends on the language tests it.
inline constexpr LocalizedConstant kLocal{"LocalizedMenu.kLocal", "en"};
// "&" marks the mnemonic letter.
inline constexpr LocalizedConstant kUndo{"LocalizedMenu.kUndo", "&Undo"};
inline constexpr LocalizedConstant kRedo{"LocalizedMenu.kRedo", "Redo"};

inline constexpr std::array kAll{kDelete,    kCut,  kFile,      kEdit,   kCopy,     kPaste, kHelp,
                                 kSelectAll, kQuit, kFileClose, kWindow, kMinimize, kZoom,  kBringAllToFront,
                                 kLocal,     kUndo, kRedo};

} // namespace LocalizedMenu
