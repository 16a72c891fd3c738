/*
 * Passes each write to the OnWrite handler and adds accepted bytes to the count; the integer
 * writers lay their value out low byte first.
 */
#include "streams/ZipSeqOutputStream.h"

void ZipSeqOutputStream::Close() {
    if (OnClose)
        OnClose();
}

void ZipSeqOutputStream::myWrite(std::string_view block) {
    bool error = false;
    // Without a handler, error stays false and the bytes count as accepted.
    if (OnWrite)
        OnWrite(block, error);
    if (!error)
        mCurrLength += block.size();
    else
        mError = true;
}

void ZipSeqOutputStream::Write(std::string_view bytes) { myWrite(bytes); }

void ZipSeqOutputStream::WriteUInt16(uint16_t value) {
    // 0x1234 leaves as 34 12.
    const char b[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    myWrite(std::string_view(b, 2));
}

void ZipSeqOutputStream::WriteUInt32(uint32_t value) {
    const char b[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                       static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
    myWrite(std::string_view(b, 4));
}
