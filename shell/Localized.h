/*
 * Pairs each text with a lookup key and its English wording as a compile-time constant, then
 * gathers them all in one array that code can walk. The key is the constant's own name behind
 * "Localized.", so renaming a constant means changing its key and whatever table uses that key.
 * Placeholders such as "%1", line feeds and trailing spaces belong to the texts, and a new wording
 * or translation has to keep them for the messages to be put together correctly.
 */
#pragma once

// The texts of the windows, alerts and the archive job, with their English wording.
// Multi-line texts separate their lines with a single line feed.

#include "shell/LocalizedLookup.h"

#include <array>

namespace Localized {

// The key comes first and the English text second; both are plain strings, so the compiler would
// not notice them swapped.
inline constexpr LocalizedConstant kArchive{"Localized.kArchive", "Archive"};
inline constexpr LocalizedConstant kMsg_ChooseFolder{
    "Localized.kMsg_ChooseFolder",
    "A zip file can not be saved in the same folder. Please select another folder."};
// "ja" under the Japanese table; window layouts that depend on the language test it.
inline constexpr LocalizedConstant kLang{"Localized.kLang", "en"};
inline constexpr LocalizedConstant kWindowTitle{"Localized.kWindowTitle", "Brisvane - Notification"};
inline constexpr LocalizedConstant Contains_inappropriate_characters{
    "Localized.Contains_inappropriate_characters", "Contains inappropriate characters."};
// Adjacent literals join into one string, so the source line break adds nothing; only the "\n"
// splits the text into its two lines.
inline constexpr LocalizedConstant kBadName{
    "Localized.kBadName", "There are inappropriate characters in the red underscores.\n"
                          "There is a risk of garbled characters when unzipped on Windows."};
inline constexpr LocalizedConstant Contains_fonts_that_break_when_compressed{
    "Localized.Contains_fonts_that_break_when_compressed", "Contains fonts that break when compressed."};
inline constexpr LocalizedConstant kBadFont{"Localized.kBadFont",
                                            "This font will certainly break if zipped for Windows.\n"
                                            "Please use the standard macOS zip compression."};
inline constexpr LocalizedConstant Alert_1{"Localized.Alert_1", "There were no items to compress."};
inline constexpr LocalizedConstant Alert_1_B{"Localized.Alert_1_B", "Alias files are not eligible."};
// The action opens the file manager with the item selected.
inline constexpr LocalizedConstant kShowInFinder{"Localized.kShowInFinder", "Show in File Manager"};
inline constexpr LocalizedConstant Drop_here{"Localized.Drop_here", "Drop here"};
// These are three full stops, unlike the single ellipsis character in kCountingFiles, so a search
// for one does not find the other.
inline constexpr LocalizedConstant kZIP_Compressing{"Localized.kZIP_Compressing", "ZIP compressing..."};
inline constexpr LocalizedConstant Auto_quit_when_finished{"Localized.Auto_quit_when_finished",
                                                           "Auto quit when finished"};
inline constexpr LocalizedConstant Zip_Progress{"Localized.Zip_Progress", "Zip Progress"};
// In Shift-JIS the second byte of some two-byte characters is 0x5C, the ASCII backslash. U+8868,
// for example, is 0x95 0x5C, and a program that reads the name byte by byte can take its second
// half for a Windows path separator.
inline constexpr LocalizedConstant Contains_5C_characters{"Localized.Contains_5C_characters",
                                                          "Shift-JIS 5C character detected."};
// Three line feeds make four lines, which matters to any space laid out for this text.
inline constexpr LocalizedConstant k5CName{"Localized.k5CName",
                                           "This file name may not be extracted properly.\n"
                                           "Solution:\n"
                                           "Place this file in a folder and drop the folder."};
// The progress window, its error dialog and the About panel.
inline constexpr LocalizedConstant kCancel{"Localized.kCancel", "Cancel"};
// The bytes E2 80 A6 are the UTF-8 form of the ellipsis, U+2026; written as escapes, they do not
// depend on the encoding of the source file.
inline constexpr LocalizedConstant kCountingFiles{"Localized.kCountingFiles", "Counting files\xE2\x80\xA6"};
inline constexpr LocalizedConstant kErrorOccurred{"Localized.kErrorOccurred", "An error occurred"};
// Precedes the path of the item an error is about.
inline constexpr LocalizedConstant kErrorFile{"Localized.kErrorFile", "File: "};
// ExitStatus.h tells the two answers apart: passing over items still gives an archive and ends as
// kIncomplete, while kStop gives none and ends as kFailed.
inline constexpr LocalizedConstant kIgnore{"Localized.kIgnore", "Ignore"};
inline constexpr LocalizedConstant kStop{"Localized.kStop", "Stop"};
inline constexpr LocalizedConstant kAboutNotice{
    "Localized.kAboutNotice",
    "Checks names and fonts for Windows, then writes a ZIP archive with Shift-JIS names."};

// The archive job's refusals before anything is written. "%1" is a number.
inline constexpr LocalizedConstant kCollisions{
    "Localized.kCollisions", "Windows would take these names for the same item, and unpacking the archive "
                             "would overwrite one with the other. Rename one of each pair:"};
// The space after the escape is needed: a hex escape takes in every hex digit that follows, so
// "\xA6and" would be read as \xA6a and no longer fit in a char. "%1" takes the number of pairs not
// listed.
inline constexpr LocalizedConstant kCollisionsMore{"Localized.kCollisionsMore", "\xE2\x80\xA6 and %1 more"};
// One line of the collisions: "%1" and "%2" are the two paths.
inline constexpr LocalizedConstant kCollisionPair{"Localized.kCollisionPair", "\"%1\" and \"%2\""};
// The classic ZIP end record counts entries in 16 bits, so 65,535 is the largest number it can
// hold. The limit is written out in the text, while "%1" takes the actual count.
inline constexpr LocalizedConstant kTooManyEntries{
    "Localized.kTooManyEntries",
    "These items would make %1 entries; a ZIP archive cannot hold more than 65,535 entries"};
// Precedes the system's reason when the written archive cannot take its final name.
inline constexpr LocalizedConstant kNamingFailed{"Localized.kNamingFailed",
                                                 "The archive could not be given its name: "};
// The element type and the size are deduced from the list, so there is no count to maintain. The
// list itself is kept by hand: a constant defined above but not added here still compiles, and
// code that walks kAll passes over it. The entries are copies in the order of their definitions,
// which makes a gap easy to spot.
inline constexpr std::array kAll{kArchive,
                                 kMsg_ChooseFolder,
                                 kLang,
                                 kWindowTitle,
                                 Contains_inappropriate_characters,
                                 kBadName,
                                 Contains_fonts_that_break_when_compressed,
                                 kBadFont,
                                 Alert_1,
                                 Alert_1_B,
                                 kShowInFinder,
                                 Drop_here,
                                 kZIP_Compressing,
                                 Auto_quit_when_finished,
                                 Zip_Progress,
                                 Contains_5C_characters,
                                 k5CName,
                                 kCancel,
                                 kCountingFiles,
                                 kErrorOccurred,
                                 kErrorFile,
                                 kIgnore,
                                 kStop,
                                 kAboutNotice,
                                 kCollisions,
                                 kCollisionsMore,
                                 kCollisionPair,
                                 kTooManyEntries,
                                 kNamingFailed};

} // namespace Localized
