/*
 * Holds the state that compression and decompression share, and decides once whether zlib is
 * usable. Constructing a stream performs that test first, so a derived class reaches its own zlib
 * setup only when the test has passed. The result lives in process-wide variables: a positive one
 * is read without locking, a negative one is looked up under the mutex.
 */
#include "streams/ZLibStream.h"

#include "streams/ZLibStreamException.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

namespace {

constexpr const char* kMissingLine =
    "ZLibStream fatal error: zlib library is missing or of another major version";

// gLibAvailable is read without the lock once it is true; everything else happens under it.
std::atomic<bool> gLibAvailable{false};
bool gLibChecked = false;

// A local static is built on first use, so the mutex is ready even for a stream constructed during
// static initialisation. The same holds for the probe below.
std::mutex& ProbeMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<bool()>& TestProbe() {
    static std::function<bool()> probe;
    return probe;
}

// zlib is linked in, so it is there; a library of another major version behind the same
// soname would not keep the interface the header describes.
bool BuiltInProbe() {
    // Only the first character is compared, so any 1.x library matches a 1.x header.
    const char* version = zlibVersion();
    return version != nullptr && version[0] == ZLIB_VERSION[0];
}

} // namespace

ZLibStream::ZLibStream() {
    IsZLibAvailable(true);
    mBuffer.resize(kBufferSize);
}

ZLibStream::ZLibStream(WriteProc writer) : ZLibStream() { mWriter = std::move(writer); }

std::string ZLibStream::Message() const { return mStream.msg ? std::string(mStream.msg) : std::string(); }

// Clears only the counters and the input pointer; the derived classes reset zlib's internal state
// before calling this.
void ZLibStream::Reset() {
    mStream.avail_in = 0;
    mStream.avail_out = 0;
    mStream.total_in = 0;
    mStream.total_out = 0;
    mStream.next_in = nullptr;
}

std::string ZLibStream::Version() {
    if (!IsZLibAvailable(false))
        return {};
    return zlibVersion();
}

uint32_t ZLibStream::CRC32(uint32_t crc, const uint8_t* data, uint32_t length) {
    IsZLibAvailable(true);
    return static_cast<uint32_t>(crc32(crc, data, length));
}

uint32_t ZLibStream::CRC32(const MemoryBlock& block) {
    IsZLibAvailable(true);
    uLong crc = crc32(0, nullptr, 0);
    const uint8_t* data = block.Data();
    size_t left = block.Size();
    // A block of 4 GiB or more is taken in pieces rather than cut at 32 bits.
    while (left > 0) {
        // A block of 2.5 GiB is summed as 1, 1 and 0.5 GiB, each call continuing from the CRC
        // before it.
        const auto piece = static_cast<uInt>(std::min<size_t>(left, 0x40000000));
        crc = crc32(crc, data, piece);
        data += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t ZLibStream::CRC32Combine(uint32_t first, uint32_t second, uint64_t secondLength) {
    return static_cast<uint32_t>(crc32_combine(first, second, static_cast<z_off_t>(secondLength)));
}

bool ZLibStream::IsZLibAvailable(bool raise) {
    if (gLibAvailable.load(std::memory_order_acquire))
        return true;
    {
        std::lock_guard<std::mutex> lock(ProbeMutex());
        if (!gLibChecked) {
            gLibChecked = true;
            // The probe runs with the mutex held, so it must not call IsZLibAvailable itself.
            // After a negative result later calls skip this block: they print nothing more, but
            // still throw when asked to.
            const bool available = TestProbe() ? TestProbe()() : BuiltInProbe();
            if (!available)
                std::cerr << kMissingLine << '\n';
            gLibAvailable.store(available, std::memory_order_release);
        }
    }
    const bool available = gLibAvailable.load(std::memory_order_acquire);
    if (!available && raise)
        throw ZLibStreamException(nullptr, -1);
    return available;
}

void ZLibStream::SetAvailabilityProbeForTesting(std::function<bool()> probe) {
    std::lock_guard<std::mutex> lock(ProbeMutex());
    TestProbe() = std::move(probe);
    // Both flags must be cleared: a remaining true in either would keep the new probe from
    // running.
    gLibChecked = false;
    gLibAvailable.store(false, std::memory_order_release);
}
