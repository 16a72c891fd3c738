#pragma once

// What reading Mac metadata and extracting share: the fields of a MacBinary header as an
// item on Linux keeps them, in the Finder information of its "._" AppleDouble companion.

#include "platform/AppleDouble.h"
#include "platform/MemoryBlock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace ZipMac {

uint32_t Be32(const MemoryBlock& block, size_t offset);
void SetBe32(MemoryBlock& block, size_t offset, uint32_t value);
// A Mac date (seconds since 1904, local time) as a Unix time.
int64_t MacToUnixTime(uint32_t macSeconds);
// The modification date of a header as a Unix time; nullopt for 0, which means no dates.
std::optional<int64_t> ModificationUnixTime(const MemoryBlock& header);
int64_t CreationUnixTime(const MemoryBlock& header);
// info: 32 bytes of Finder information, updated from the header: type and creator (files
// only, and only when not both zero), Finder flags less bits 8 and 12, extended flags.
void PutFinderInfo(std::string& info, const MemoryBlock& header, bool isFolder);
// The companion "._name" in the open folder dir read, changed and written back through a
// new file and a rename; nothing is followed through a link. False with errno on failure.
// change sees the Finder info and the dates only (ReadForUpdate): the companion's other
// bytes are copied from the old file, so its size never decides the memory taken. A link
// in the companion's place is replaced; anything else that is no regular file fails
// (EINVAL). written, when given, receives the status of the companion written.
bool UpdateCompanion(int dir, const std::string& name, const std::function<void(AppleDouble&)>& change,
                     struct stat* written = nullptr);
// The Mac name as a Linux file name: decoded in the script's encoding, "/" shown as ":".
// nullopt when no encoding fits or the result cannot be a single safe name.
std::optional<std::string> MacNameOnDisk(const std::string& macName, int64_t script);

} // namespace ZipMac
