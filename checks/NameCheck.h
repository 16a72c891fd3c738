#pragma once

// The name and font checks: which items of a batch would lose or garble their names when
// the archive is unpacked on Windows, and which are fonts that zipping breaks. Offenders
// are collected in three module-wide lists that live for the whole run; the drop intake
// empties them and the batch timer turns a non-empty list into a report window. Main
// thread only.

#include "platform/FolderItem.h"

#include <cstdint>
#include <string_view>
#include <vector>

// Bracket expressions for the Perl-compatible engine (UTF-8 text, \x{...} code points).

// Slash, backslash, yen sign, < > ? " | : and *: characters Windows does not allow in a
// name (the yen sign is the backslash of Japanese Windows).
inline constexpr std::string_view kForbiddenCharsPattern = R"([/\\¥<>?"|:*])";

// C0 and C1 controls, DEL, U+061C, the zero-width and direction marks U+200B-U+200F, the
// separators and embedding controls U+2028-U+202F, WORD JOINER and the direction isolates.
inline constexpr std::string_view kInvisibleCharsPattern =
    R"([\x{0000}-\x{001F}\x{007F}-\x{009F}\x{061C}\x{200B}-\x{200F}\x{2028}-\x{202F}\x{2060}\x{2066}-\x{2069}])";

// The 40 characters whose code page 932 code has 0x5C, the backslash byte, as its second
// byte, in the order of their codes (81 5C ... EE 5C). Tools that do not know code page
// 932 cut such a name at that byte.
inline constexpr std::string_view k5CCharsPattern =
    "[―ソЫⅨ噂浬欺圭構蚕十申曾箪貼能表暴予禄兔喀媾彌拿杤歃濬畚秉綵臀藹觸軆鐔饅鷭偆砡]";

namespace NameCheck {

// Verdicts of Judge, in the order the tests run; the first that fires wins.
inline constexpr int64_t kNameOK = 0;
inline constexpr int64_t kForbiddenCharacter = 1;
inline constexpr int64_t kNotShiftJIS = 2; // also: the name is not valid UTF-8
inline constexpr int64_t kInvisibleCharacter = 3;
inline constexpr int64_t kNotNFC = 4;

extern std::vector<FolderItemPtr> BadNameItems;
extern std::vector<FolderItemPtr> BadFiles;
extern std::vector<FolderItemPtr> Bad5CNameItems;

// The verdict for one name (UTF-8 bytes; not normalised here).
int64_t Judge(std::string_view name);

// Walks the item and, for a folder, everything inside it, depth-first in pre-order,
// appending offenders to BadNameItems and BadFiles. Aliases and names beginning with "."
// are neither judged nor entered; symbolic links are judged but never entered. Items that
// vanish or cannot be read during the walk are skipped. The walk keeps its own stack, so
// any depth the file system allows is safe.
void All(const FolderItemPtr& item);

// Whether the item is a font suitcase or a Type 1 font by its kind text; false for a
// missing item.
bool IsBadFont(const FolderItemPtr& item);

// Whether a name (or a single character) holds a character that code page 932 writes with
// 0x5C as its second byte: a character of k5CCharsPattern, or one whose code, as the
// archive writer encodes it, ends in 0x5C. The second test adds the IBM extension
// characters U+7E8A and U+72BE and the private-use characters the class leaves out.
bool Has5CCharacter(std::string_view text);

} // namespace NameCheck
