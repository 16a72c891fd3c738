#pragma once

// The kind text of a file as a file manager shows it, in the user's language (Japanese
// when the locale is Japanese, English otherwise). A file copied from a Mac keeps its
// Finder type in its AppleDouble companion, and the Finder names its kind from that type;
// font suitcases and Type 1 outline fonts are known by it. A Type 1 font file without a
// companion is known by its first bytes. Everything else gets the desktop's description
// of its MIME type (QMimeDatabase).

#include "platform/FolderItem.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace FileKind {

enum class Language { English, Japanese };

Language CurrentLanguage();

// The whole chain: Finder type, then content, then the MIME description. An item that
// does not exist has no kind ("").
std::string KindText(const FolderItem& item);

// The kind named by a Finder type code (four bytes), or "" for a type that is not a font.
std::string MacTypeKindText(std::string_view macType, Language language);

// The kind recognised from a file's first bytes (a Type 1 font, in PFA or PFB form), or "".
std::string ContentKindText(std::string_view header, Language language);

// Up to the first 512 bytes of a regular file; "" for anything else. Links are not followed.
std::string ReadHeader(const FolderItem& item);
// The same for the entry name of the open folder folderFd (a walk that holds its folder
// open reaches the file by its name alone).
std::string ReadHeaderAt(int folderFd, const std::string& name);

// The MIME description of an item whose lstat mode is known (header as ReadHeader gives it).
std::string DescriptionText(const FolderItem& item, uint32_t mode, std::string_view header);

// Whether any MIME description of the current language contains the phrase, letter case
// ignored. Computed once per language; lets a walk skip descriptions that cannot matter.
bool AnyDescriptionContains(std::string_view phrase);

} // namespace FileKind
