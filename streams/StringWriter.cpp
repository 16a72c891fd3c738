/*
 * Collects bytes in one shared block that grows ahead of need, with mWritten marking how much of
 * it is used. Close trims the block to that mark; until then its size may be larger. Open rewinds
 * without replacing the block, so a reopened writer overwrites what earlier WrittenData callers
 * hold.
 */
#include "streams/StringWriter.h"

#include "platform/Exceptions.h"

#include <algorithm>
#include <cstring>

namespace {
// Not 65536: the minimum growth step has always been this odd figure.
constexpr uint64_t kMinimumStep = 65636;
} // namespace

StringWriter::StringWriter() : mBuffer(std::make_shared<MemoryBlock>(0)) {}

bool StringWriter::Open() {
    mWritten = 0;
    mOpened = true;
    return true;
}

void StringWriter::Grow(uint64_t size) {
    if (mBuffer->Size() < size)
        mBuffer->SetSize(static_cast<size_t>(size));
}

void StringWriter::allocSpace(uint64_t needed) {
    uint64_t size = mBuffer->Size();
    if (size >= needed)
        return;
    // Growing by half keeps repeated small writes from resizing each time: a full 200000-byte
    // block asked for one more byte becomes 300000.
    uint64_t step = std::max(size / 2, kMinimumStep);
    Grow(std::max(size + step, needed));
}

bool StringWriter::Write(std::string_view bytes) {
    if (!mOpened)
        throw RuntimeException();
    allocSpace(mWritten + bytes.size());
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (!bytes.empty())
        std::memcpy(mBuffer->Data() + mWritten, bytes.data(), bytes.size());
    mWritten += bytes.size();
    return true;
}

bool StringWriter::Skip(uint64_t count) {
    if (!mOpened)
        throw RuntimeException();
    mWritten += count;
    allocSpace(mWritten);
    return true;
}

void StringWriter::PreAllocate(uint64_t count) { Grow(std::min(count, kPreAllocateCap)); }

bool StringWriter::Close() {
    if (!mOpened)
        return true;
    if (mBuffer->Size() != mWritten)
        mBuffer->SetSize(static_cast<size_t>(mWritten));
    mOpened = false;
    return true;
}

void StringWriter::GetErrorDescription(int64_t& code, std::string& text) {
    code = 0;
    text.clear();
}
