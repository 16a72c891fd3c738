// Fuzzes the record and extra-field parsers of the entry layer with arbitrary bytes: the
// first byte picks the archive's name encoding, the rest is read as an extra field, as the
// tail of an archive, as a central record with its name, extra field and comment, and as
// the archive stream that the entry's local header is read from. Any exception other than
// the documented misuse ones, any sanitizer report or a broken round trip is a finding.

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "zip/entry/ZipArchiveData.h"
#include "zip/entry/ZipConfig.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using Central = ZipConfig::LongFileHeader;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

TextEncoding EncodingOf(uint8_t selector) {
    switch (selector % 4) {
    case 0:
        return TextEncoding::UTF8();
    case 1:
        return TextEncoding::ShiftJIS();
    case 2:
        return TextEncoding::DOSLatinUS();
    default:
        return TextEncoding::MacRoman();
    }
}

void ExerciseExtraField(const std::shared_ptr<ZipArchiveData>& d, std::string_view bytes) {
    ZipExtraField field(d, bytes.substr(0, ZipConfig::kMaxFieldLength));
    std::string type, creator;
    ZipEncodedString name;
    if (field.GetTypeCreatorName(type, creator, name)) {
        Require(type.size() == 4 && creator.size() == 4 && name.Size() <= 255);
        (void)name.Text();
    }
    int64_t access = 0, modification = 0;
    (void)field.GetUnixTimes(access, modification);
    (void)field.IsUnixType1Only();

    // What the builder writes, the reader reads back unchanged.
    if (bytes.size() >= 8) {
        const std::string_view macName = bytes.substr(8, 255);
        ZipExtraField built(d, ZipExtraField::MakeZipItData(bytes.substr(0, 4), bytes.substr(4, 4), macName));
        Require(built.GetTypeCreatorName(type, creator, name));
        Require(type == bytes.substr(0, 4) && creator == bytes.substr(4, 4) && name.Bytes() == macName);
    }
}

void ExerciseEntry(const std::shared_ptr<ZipArchiveData>& d, std::string_view bytes) {
    if (bytes.size() < Central::kSize) {
        return;
    }
    Central parsed;
    parsed.SetStringValue(true, bytes.substr(0, Central::kSize));
    Require(parsed.StringValue(true) == bytes.substr(0, Central::kSize));

    // Name, extra field and comment as the record's lengths say, cut to what is there.
    std::string_view rest = bytes.substr(Central::kSize);
    auto take = [&rest](size_t n) {
        const std::string_view part = rest.substr(0, n);
        rest.remove_prefix(part.size());
        return std::string(part);
    };
    const std::string name = take(parsed.nameLength);
    const std::string extra = take(parsed.extraLength);
    const std::string comment = take(parsed.commentLength);

    MemoryBlock record(bytes.substr(0, Central::kSize));
    record.SetLittleEndian(true);
    d->zipStream = std::make_shared<BinaryStream>(std::string(bytes));
    d->zipStream->SetPosition(7);
    auto entry = std::make_shared<ZipEntry>(d, record, name, std::make_shared<ZipExtraField>(d, extra),
                                            comment, false, ZipEntry::kOffsetFromRecord);
    d->AppendEntry(entry);

    std::vector<std::string> path;
    entry->GetPath(path);
    try {
        Require(entry->Name() == path.back());
    } catch (const OutOfBoundsException&) {
        Require(path.empty());
    }
    (void)entry->Time();
    (void)entry->CanExtract();
    (void)entry->ExternalFileAttributes();
    (void)entry->Comment();
    // Names that decode strictly encode back to an equal name, except through DOS Latin US,
    // whose detour through Windows Latin 1 loses the characters Latin 1 lacks.
    Require(entry->SameRawPath(entry->RawPath()) || !entry->z_origEncodedName().Encoding().Decode(name) ||
            d->archiveEncoding == TextEncoding::DOSLatinUS());
    Require(entry->ExtraFieldInCentralDir()->AsData() == extra);
    if (const std::shared_ptr<ZipExtraField> local = entry->ExtraField()) {
        Require(local->IsLocked());
    } else {
        Require(!entry->ErrorMessage().empty());
    }
    Require(d->zipStream->Position() == 7);
    (void)d->isFakeEntry(record, -1);
    Require(d->zipStream->Position() == 7);

    Require(d->lookup(entry->z_origEncodedName(), 1) == 1);
    ZipNameIndex index{{ZipArchiveData::NameIndexKey(name), entry}};
    d->AppendEntry(
        std::make_shared<ZipEntry>(d, MemoryBlock(), "._" + name.substr(0, 100), nullptr, "", true, 0));
    d->mergeDittoEntries(index);
    d->cleanup();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(EncodingOf(data[0]));
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    ExerciseExtraField(d, bytes);
    if (const std::optional<size_t> end = ZipConfig::FindEndRecord(bytes)) {
        Require(*end + ZipConfig::kEndRecordSize <= bytes.size());
    }
    if (bytes.size() >= 4) {
        const auto time =
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[0]) | (static_cast<uint8_t>(bytes[1]) << 8));
        const auto date =
            static_cast<uint16_t>(static_cast<uint8_t>(bytes[2]) | (static_cast<uint8_t>(bytes[3]) << 8));
        (void)ZipConfig::FromDosDateTime(time, date);
    }
    const ZipEncodedString stored = d->encodeForZip(bytes.substr(0, 512));
    (void)d->decodeFromZip(stored.Bytes()).Text();
    ExerciseEntry(d, bytes);
    d->cleanup();
    return 0;
}
