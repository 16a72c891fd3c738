/*
 * Converts ZIP header structs to and from their fixed-size byte records, locates the end record of
 * an archive, translates MS-DOS dates, and turns exceptions into short texts. Both header types
 * run through the same three templates, which take the layout from the type's own Fields visitor,
 * so a field's offset and width are stated in one place for storing, loading and byte swapping.
 * Nothing here keeps state between calls. The loaders check the length of their input but not the
 * signature.
 */
#include "zip/entry/ZipConfig.h"

#include "platform/Exceptions.h"
#include "streams/ZLibStream.h"
#include "streams/clsCRC16.h"

#include <algorithm>
#include <cxxabi.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace {

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

uint32_t Swap32(uint32_t v) {
    return ((v & 0x000000FFu) << 24) | ((v & 0x0000FF00u) << 8) | ((v & 0x00FF0000u) >> 8) |
           ((v & 0xFF000000u) >> 24);
}

MemoryBlock BlockOf(size_t size, bool littleEndian) {
    MemoryBlock block(size);
    block.SetLittleEndian(littleEndian);
    return block;
}

// The size is compared before any block exists, so a short or overlong record throws and is never
// padded or truncated.
MemoryBlock BlockFrom(std::string_view bytes, size_t size, bool littleEndian) {
    if (bytes.size() != size) {
        throw OutOfBoundsException("a " + std::to_string(size) + "-byte record cannot be made of " +
                                   std::to_string(bytes.size()) + " bytes");
    }
    MemoryBlock block(bytes);
    block.SetLittleEndian(littleEndian);
    return block;
}

// The visitor receives each field by value and picks the write by its width: two bytes go out as
// 16 bits, anything else as 32. A header field of another width would need its own branch here and
// in the two templates below.
template <class Header> std::string StoreHeader(const Header& h, bool littleEndian) {
    MemoryBlock b = BlockOf(Header::kSize, littleEndian);
    Header::Fields(h, [&b](size_t offset, auto field) {
        if constexpr (sizeof(field) == 2)
            b.SetUInt16Value(offset, field);
        else
            b.SetUInt32Value(offset, field);
    });
    return b.ToString();
}

// The visitor takes fields by reference, so it assigns straight into h. BlockFrom throws before
// the first assignment, which leaves h unchanged when the size is wrong.
template <class Header> void LoadHeader(Header& h, bool littleEndian, std::string_view bytes) {
    const MemoryBlock b = BlockFrom(bytes, Header::kSize, littleEndian);
    Header::Fields(h, [&b](size_t offset, auto& field) {
        if constexpr (sizeof(field) == 2)
            field = b.UInt16Value(offset);
        else
            field = b.UInt32Value(offset);
    });
}

template <class Header> void SwapHeader(Header& h) {
    Header::Fields(h, [](size_t, auto& field) {
        if constexpr (sizeof(field) == 2)
            field = Swap16(field);
        else
            field = Swap32(field);
    });
}

// The caller must guarantee offset + 4 <= bytes.size(). Reading runs from the highest byte down:
// 50 4B 05 06 gives 0x06054B50. The cast to uint8_t keeps a char above 0x7F from being
// sign-extended into the upper bits.
uint32_t LittleEndian32(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    }
    return value;
}

std::string DemangledName(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, hence free as the deleter. If it fails, the
    // mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The fixed texts of the framework's common run-time errors, first match wins.
template <typename T> bool Is(const RuntimeException& e) { return dynamic_cast<const T*>(&e) != nullptr; }

// The dynamic_cast also matches subclasses, so a type derived from one of these gets its base's
// text. nullptr makes ShortDescription fall back to the class name.
const char* KnownKind(const RuntimeException& e) {
    if (Is<IllegalCastException>(e))
        return "Illegal Cast";
    if (Is<KeyNotFoundException>(e))
        return "Key Not Found";
    if (Is<NilObjectException>(e))
        return "Nil Object";
    if (Is<OutOfBoundsException>(e))
        return "Out Of Bounds";
    if (Is<OutOfMemoryException>(e))
        return "Out Of Memory";
    if (Is<StackOverflowException>(e))
        return "Stack Overflow";
    if (Is<TypeMismatchException>(e))
        return "Type Mismatch";
    if (Is<UnsupportedFormatException>(e))
        return "Unsupported Format";
    if (Is<InvalidParentException>(e))
        return "Invalid Parent";
    if (Is<EndException>(e))
        return "End (quit)";
    return nullptr;
}

} // namespace

std::string ZipConfig::ShortFileHeader::StringValue(bool littleEndian) const {
    return StoreHeader(*this, littleEndian);
}

void ZipConfig::ShortFileHeader::SetStringValue(bool littleEndian, std::string_view bytes) {
    LoadHeader(*this, littleEndian, bytes);
}

void ZipConfig::ShortFileHeader::EndianSwap() { SwapHeader(*this); }

std::string ZipConfig::LongFileHeader::StringValue(bool littleEndian) const {
    return StoreHeader(*this, littleEndian);
}

void ZipConfig::LongFileHeader::SetStringValue(bool littleEndian, std::string_view bytes) {
    LoadHeader(*this, littleEndian, bytes);
}

void ZipConfig::LongFileHeader::EndianSwap() { SwapHeader(*this); }

MemoryBlock ZipConfig::LongFileHeader::AsRecord() const {
    MemoryBlock record(StringValue(true));
    // The bytes are already little-endian; this sets how later numeric reads and writes on the
    // block interpret them.
    record.SetLittleEndian(true);
    return record;
}

std::optional<size_t> ZipConfig::FindEndRecord(std::string_view tail) {
    if (tail.size() < kEndRecordSize) {
        return std::nullopt;
    }
    // The size check above keeps this subtraction from wrapping. For a tail of 100,000 bytes first
    // is 99,978 and last is 34,418.
    const size_t first = tail.size() - kEndRecordSize;
    const size_t last =
        first > kEndRecordSearchDistance ? first - static_cast<size_t>(kEndRecordSearchDistance) : 0;
    // Testing before decrementing visits first down to last inclusive, and ends properly at last
    // == 0 although pos is unsigned.
    for (size_t pos = first + 1; pos-- > last;) {
        if (LittleEndian32(tail, pos) == kEndRecordSignature) {
            return pos;
        }
    }
    return std::nullopt;
}

ZipConfig::DosDateTime ZipConfig::ToDosDateTime(const std::optional<Date>& date) {
    if (!date) {
        return {};
    }
    // The fields hold 1980-01-01 00:00:00 to 2107-12-31 23:59:58; a moment outside that
    // range is stored as the nearest one it holds, never wrapped into another year.
    if (date->Year() < 1980) {
        return {0, (1 << 5) | 1};
    }
    if (date->Year() > 2107) {
        return {(23 << 11) | (59 << 5) | 29, ((2107 - 1980) << 9) | (12 << 5) | 31};
    }
    // Hours start at bit 11, minutes at bit 5, and seconds are stored halved: 13:45:31 becomes
    // 26624 + 1440 + 15 = 28079, which reads back as 13:45:30.
    const auto time = static_cast<uint32_t>(date->Hour() * 2048 + date->Minute() * 32 + date->Second() / 2);
    // Years since 1980 start at bit 9 and months at bit 5: 2024-03-15 becomes 22528 + 96 + 15 =
    // 22639.
    const auto day = static_cast<uint32_t>((date->Year() - 1980) * 512 + date->Month() * 32 + date->Day());
    return {static_cast<uint16_t>(time & 0xFFFF), static_cast<uint16_t>(day & 0xFFFF)};
}

std::optional<Date> ZipConfig::FromDosDateTime(uint16_t time, uint16_t date) {
    if (time == 0 && date == 0) {
        return std::nullopt;
    }
    return Date::FromFields((date >> 9) + 1980, (date & 0x01E0) >> 5, date & 31, time >> 11,
                            (time & 0x07E0) >> 5, (time & 31) * 2);
}

uint32_t ZipConfig::CRC32(uint32_t crc, std::string_view bytes) {
    // zlib takes 32-bit lengths; longer input goes in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t left = bytes.size();
    // The checksum of one piece seeds the next, so the split does not alter the result. Empty
    // input still makes one call, with length 0.
    do {
        const size_t n = std::min(left, kPiece);
        crc = ZLibStream::CRC32(crc, data, static_cast<uint32_t>(n));
        data += n;
        left -= n;
    } while (left > 0);
    return crc;
}

uint16_t ZipConfig::CRC16(const MemoryBlock& block, int64_t length) {
    return clsCRC16::CCITT(block, 0, length);
}

// Picks a kind and a message separately, then joins them. The framework's exceptions are tested
// first, and std::bad_alloc leaves the message empty.
std::string ZipConfig::ShortDescription(const std::exception* error) {
    if (error == nullptr) {
        return "<null>";
    }
    std::string text;
    std::string message;
    if (const auto* runtime = dynamic_cast<const RuntimeException*>(error)) {
        message = runtime->Message();
        if (const char* known = KnownKind(*runtime)) {
            text = known;
        } else {
            text = runtime->ClassName();
        }
    } else if (dynamic_cast<const std::bad_alloc*>(error) != nullptr) {
        text = "Out Of Memory";
    } else {
        if (dynamic_cast<const std::out_of_range*>(error) != nullptr) {
            text = "Out Of Bounds";
        } else {
            text = DemangledName(typeid(*error));
        }
        // Outside the framework's hierarchy what() is often just the type's name again.
        message = error->what();
        // A plain std::exception, whose what() is commonly "std::exception", is thus reported once
        // and not as "std::exception (std::exception)".
        if (message == DemangledName(typeid(*error))) {
            message.clear();
        }
    }
    constexpr std::string_view kSuffix = "Exception";
    // The comparison is case-sensitive, so "std::exception" keeps its ending. A name that is
    // exactly "Exception" becomes empty here and ends up as "?".
    if (text.size() >= kSuffix.size() &&
        text.compare(text.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0) {
        text.resize(text.size() - kSuffix.size());
    }
    if (text.empty()) {
        // Not `text = "?"`: GCC 12 at -O2 takes that assignment for an overlapping copy of
        // unbounded length (a false -Wrestrict).
        text.assign(1, '?');
    }
    if (!message.empty()) {
        text += " (" + message + ")";
    }
    return text;
}
