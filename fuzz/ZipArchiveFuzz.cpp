// libFuzzer target over opening an archive from a byte stream and reading every entry; see
// ZipArchiveFuzzBody.h. Seeds: fuzz/corpus/archive (replayed by the archive tests).

#include "ZipArchiveFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunArchiveFuzzInput(data, size);
    return 0;
}
