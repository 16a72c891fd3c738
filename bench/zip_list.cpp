// Lists an archive the way the engine reads it, one line per entry, for timing against
// `unzip -l` on the same archive (with /usr/bin/time -v for the peak memory).
//
//   zip_list [--encoding cp932|utf8|cp437] [--recover] ARCHIVE
//
// Each line, tab-separated: the stored name decoded with the encoding (default cp932),
// uncompressed size, compressed size, CRC-32 as 8 hex digits, method, and "dir", "file"
// or "link". Every stored entry is listed: AppleDouble companions are not paired away.
// With --recover, each stretch of the file the walk could not take as whole members goes to
// stderr after the list ("damaged: " and the engine's words): members may be missing there.
// Exit 0 when the archive opened (and a recovery read met no damage), 1 when it met damage,
// 2 with the engine's message on stderr when the archive did not open.

#include "BenchReadOptions.h"
#include "platform/FolderItem.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: zip_list [--encoding cp932|utf8|cp437] [--recover] ARCHIVE\n");
    return 2;
}

const char* Kind(const ZipEntry& entry) {
    if (entry.IsDirectory()) {
        return "dir";
    }
    const auto mode = static_cast<uint32_t>(entry.ExternalFileAttributes()) >> 16;
    if (entry.OSMadeBy() == ZipConfig::kHostUnix && (mode & S_IFMT) == S_IFLNK) {
        return "link";
    }
    return "file";
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<BenchReadOptions> options = ParseBenchReadOptions(argc, argv, false, 1);
    if (!options) {
        return Usage();
    }

    ZipArchive zar;
    if (!zar.Open(FolderItem::Make(options->paths[0]), false, options->encoding, options->recover, false)) {
        std::fprintf(stderr, "%s\n", zar.ErrorMessage().c_str());
        return 2;
    }
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    const int64_t count = zar.EntryCount();
    for (int64_t i = 1; i <= count; ++i) {
        const ZipEntry& entry = *zar.Entry(i);
        const uint32_t crc = entry.z_Header().UInt32Value(ZipConfig::LongFileHeader::kCrcOffset);
        std::fprintf(stdout, "%s\t%" PRIu32 "\t%" PRIu32 "\t%08" PRIx32 "\t%" PRId64 "\t%s\n",
                     entry.RawPath().c_str(), entry.Size(), entry.CompressedSize(), crc,
                     entry.CompressionMethod(), Kind(entry));
    }
    std::fflush(stdout);
    for (const ZipArchive::RecoveryGap& gap : zar.RecoveryGaps()) {
        std::fprintf(stderr, "damaged: %s\n", gap.message.c_str());
    }
    const bool damaged = !zar.RecoveryGaps().empty();
    zar.Close();
    return damaged ? 1 : 0;
}
