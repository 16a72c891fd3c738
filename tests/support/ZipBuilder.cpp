/*
 * Assembles MacBinary and AppleDouble bytes for tests by writing big-endian fields at fixed
 * offsets into zero-filled strings. MacBinaryStream puts a header in front of the two padded
 * forks, and AppleDoubleBytes puts its header directly before the fork. Fields are overwritten in
 * place, so later offsets hold only while each replacement keeps its length.
 */
#include "ZipBuilder.h"

namespace {

// Highest byte first: 0x1234 with width 2 gives 12 34. The string must already reach offset +
// width.
void PutBe(std::string& s, size_t offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        s[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
    }
}

// Bitwise CRC with polynomial 0x1021, starting at 0 and taking the highest bit first.
uint16_t Crc16(const std::string& bytes, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint8_t>(bytes[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::string Padded(const std::string& bytes) {
    std::string out = bytes;
    // Rounds up to whole 128-byte blocks: 1 becomes 128, 128 stays as it is, and empty data gets
    // no block.
    out.resize((bytes.size() + 127) / 128 * 128, '\0');
    return out;
}

} // namespace

std::string MacBinaryHeader(const std::string& name, const std::string& typeCreator, uint32_t dataLength,
                            uint32_t rsrcLength, uint32_t modifiedMacSeconds, uint8_t finderHigh) {
    std::string h(128, '\0');
    h[1] = static_cast<char>(name.size());
    // Names of up to 63 bytes fit before the field at 65; what a longer one puts there is
    // overwritten.
    h.replace(2, name.size(), name);
    // typeCreator needs at least eight characters, as a shorter one would shrink the header and
    // shift what follows.
    h.replace(65, 8, typeCreator.substr(0, 8));
    h[73] = static_cast<char>(finderHigh);
    PutBe(h, 83, dataLength, 4);
    PutBe(h, 87, rsrcLength, 4);
    PutBe(h, 91, modifiedMacSeconds, 4);
    PutBe(h, 95, modifiedMacSeconds, 4);
    h.replace(102, 4, "mBIN");
    h[122] = static_cast<char>(130);
    h[123] = static_cast<char>(129);
    // Covers bytes 0 to 123, so it has to come after the other fields are set.
    PutBe(h, 124, Crc16(h, 124), 2);
    return h;
}

std::string MacBinaryStream(const std::string& name, const std::string& typeCreator, const std::string& data,
                            const std::string& fork) {
    return MacBinaryHeader(name, typeCreator, static_cast<uint32_t>(data.size()),
                           static_cast<uint32_t>(fork.size())) +
           Padded(data) + Padded(fork);
}

std::string AppleDoubleBytes(const std::string& typeCreator, uint16_t finderFlags, const std::string& fork,
                             std::optional<uint32_t> claimedForkLength) {
    // Header 26, two descriptors, Finder info at 50 (32 bytes), the fork at 82.
    std::string s(82, '\0');
    PutBe(s, 0, 0x00051607, 4);
    PutBe(s, 4, 0x00020000, 4);
    PutBe(s, 24, 2, 2);
    PutBe(s, 26, 9, 4);
    PutBe(s, 30, 50, 4);
    PutBe(s, 34, 32, 4);
    PutBe(s, 38, 2, 4);
    PutBe(s, 42, 82, 4);
    // A claimed length lets the header disagree with the bytes that follow, for tests of damaged
    // input.
    PutBe(s, 46, claimedForkLength ? *claimedForkLength : static_cast<uint32_t>(fork.size()), 4);
    s.replace(50, 8, typeCreator.substr(0, 8));
    PutBe(s, 58, finderFlags, 2);
    return s + fork;
}
