#include "platform/Utf8.h"

#include <cstdint>

namespace Utf8 {

size_t SequenceLength(std::string_view text, size_t offset) {
    if (offset >= text.size()) {
        return 0;
    }
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byteAt(offset);
    if (lead < 0x80) {
        return 1;
    }
    size_t need = 0;
    uint8_t low = 0x80; // allowed range of the first continuation byte (RFC 3629 table)
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0; // overlong
        } else if (lead == 0xED) {
            high = 0x9F; // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90; // overlong
        } else if (lead == 0xF4) {
            high = 0x8F; // above U+10FFFF
        }
    } else {
        return 1; // stray continuation byte or a lead byte that never occurs
    }
    if (offset + need >= text.size()) { // cut short by the end of the text
        return 1;
    }
    const uint8_t first = byteAt(offset + 1);
    if (first < low || first > high) {
        return 1;
    }
    for (size_t i = 2; i <= need; ++i) {
        const uint8_t b = byteAt(offset + i);
        if (b < 0x80 || b > 0xBF) {
            return 1;
        }
    }
    return need + 1;
}

namespace {
// True when the sequence at offset is well formed (a stray byte also has length 1).
bool WellFormedAt(std::string_view text, size_t offset, size_t length) {
    return length > 1 || static_cast<uint8_t>(text[offset]) < 0x80;
}
} // namespace

bool IsValid(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (!WellFormedAt(text, i, length)) {
            return false;
        }
        i += length;
    }
    return true;
}

size_t CodePointCount(std::string_view text) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += SequenceLength(text, i)) {
        ++count;
    }
    return count;
}

size_t ByteOffset(std::string_view text, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < text.size(); ++k) {
        i += SequenceLength(text, i);
    }
    return i;
}

std::string Repair(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = SequenceLength(text, i);
        if (WellFormedAt(text, i, length)) {
            out.append(text.substr(i, length));
        } else {
            out.append("\xEF\xBF\xBD");
        }
        i += length;
    }
    return out;
}

} // namespace Utf8
