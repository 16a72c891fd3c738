#pragma once

// The file types the drop window accepts and the document types the program declares to
// the desktop (resources/brisvane.desktop lists the latter as MIME types: every file, as
// application/octet-stream, folders as inode/directory, and ZIP archives).

#include <array>
#include <string_view>

struct FileType {
    std::string_view Name;
    std::string_view Extensions;
    std::string_view MacType;
    std::string_view MacCreator;
    std::string_view MIMEType;
    bool Imported = false;
    std::string_view ConformsTo;
    std::string_view UTI;
};

namespace FileTypeGroup1 {

inline constexpr FileType Any{"special/any", ".*", "????", "", "", false, "", "public.data"};
inline constexpr FileType SpecialFolder{"special/folder", "", "fold", "", "", false, "", "public.folder"};
inline constexpr std::array List{Any, SpecialFolder};
// What the drop window accepts: any file and folders.
inline constexpr std::string_view All = "special/any;special/folder";

} // namespace FileTypeGroup1

namespace UIFileTypes {

inline constexpr FileType SpecialAny{"special/any", "", "????", "????", "", true, "", ""};
inline constexpr FileType SpecialFolder{"special/folder", "", "fold", "MACS", "", true, "", ""};
inline constexpr FileType ApplicationZip{"application/zip", ".zip", "", "", "", true, "", ""};
inline constexpr std::array List{SpecialAny, SpecialFolder, ApplicationZip};

} // namespace UIFileTypes
