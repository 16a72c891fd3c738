#pragma once

// The three settings the program keeps between runs and the store behind them. The
// application reads them once at start (Raed) and writes them once at quit (Save); the
// drop window and the progress window read and change the values in between. Holding
// Ctrl+Alt while the program starts deletes the file and restores the defaults. Main
// thread only.

#include "shell/PrefsClass.h"

#include <Qt>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Preferences {

// The folder and file are named after the product whatever the executable is called:
// <config home>/Brisvane/Brisvane.pref.
inline constexpr const char* kAppName = "Brisvane";

extern bool pAutoClose;  // "Auto quit when finished"; true at start
extern int64_t pWinLeft; // drop window position; -1 = none stored
extern int64_t pWinTop;
extern std::unique_ptr<PrefsClass> Prefs;

// A new store for the application name, replacing any earlier one.
void Initialize(const std::string& appName);

// Restores the settings from the file, or the defaults (no file, unreadable file, reset
// gesture, no boolean "AutoClose" member). A position that is not an integer is ignored.
void Raed();

void SetDefault();

// Stores the settings in the document and writes the file; does nothing before Raed.
void Save();

// The keyboard modifiers held at this moment. Tests replace the query; an empty function
// restores the real one.
using ModifierQuery = std::function<Qt::KeyboardModifiers()>;
void SetModifierQuery(ModifierQuery query);

} // namespace Preferences
