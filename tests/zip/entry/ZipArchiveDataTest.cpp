/*
 * Checks the state object that the entries of one archive share: how it converts names to and from
 * the archive's encoding, keeps its one-based entry list, looks names up, folds Mac companion
 * entries into their partners, recognises duplicate records and lets go of what it holds. Entries
 * are built by MakeEntry around a shared pointer to the archive and join the list only through
 * AppendEntry. From then on archive and entry own each other, so cleanup has to run before either
 * can be freed. Name conversion and pairing run from tables, while the list is compared with a
 * plain vector that undergoes the same changes.
 */
#include "zip/entry/ZipArchiveData.h"

#include "ZipEntryTestSupport.h"
#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipExtraField.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace {

using Central = ZipConfig::LongFileHeader;

// Takes the name as raw stored bytes, not as text, so a test can pass Shift JIS or broken
// sequences. The central record is an empty block. The entry holds the archive but is not in its
// list until the caller appends it.
std::shared_ptr<ZipEntry> MakeEntry(const std::shared_ptr<ZipArchiveData>& d, const std::string& storedName) {
    return std::make_shared<ZipEntry>(d, MemoryBlock(), storedName, nullptr, "", false, 0);
}

// One conversion: text is the UTF-8 input and bytes is what must be stored for it.
struct CodecCase {
    const char* label;
    std::string text;
    std::string bytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodecCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.label; }

class ShiftJISNames : public ::testing::TestWithParam<CodecCase> {};

TEST_P(ShiftJISNames, EncodeForZip) {
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(TextEncoding::ShiftJIS());
    const ZipEncodedString stored = d->encodeForZip(GetParam().text);
    EXPECT_EQ(stored.Bytes(), GetParam().bytes);
    // The stored name carries its encoding along with its bytes, since the bytes alone do not tell
    // how to read them.
    EXPECT_EQ(stored.Encoding(), TextEncoding::ShiftJIS());
}

// A character without a code becomes one underscore however many bytes it had, so the four-byte
// emoji in "x😀y" gives "x_y". Composition comes first: "e" plus U+0301 is one character by then
// and gives "caf_", not "cafe_". Some byte strings are split in two because a hex escape swallows
// all hex digits that follow: "\x4E4" would be read as a single, too large value.
INSTANTIATE_TEST_SUITE_P(Table, ShiftJISNames,
                         ::testing::Values(CodecCase{"wave_dash_from_a_mac", "〜", "\x81\x60"},
                                           CodecCase{"fullwidth_tilde", "～", "\x81\x60"},
                                           CodecCase{"mac_date_range", "2024年4月〜6月",
                                                     "2024\x94\x4E"
                                                     "4\x8C\x8E\x81\x60"
                                                     "6\x8C\x8E"},
                                           CodecCase{"circled_one", "①", "\x87\x40"},
                                           CodecCase{"trail_byte_5c", "表.txt", "\x95\x5C.txt"},
                                           CodecCase{"decomposed_ga_is_composed", "か\u3099", "\x82\xAA"},
                                           CodecCase{"decomposed_e_acute", "cafe\u0301", "caf_"},
                                           CodecCase{"composed_e_acute", "café", "caf_"},
                                           CodecCase{"zero_width_space_not_dropped", "a\u200Bb", "a_b"},
                                           CodecCase{"emoji", "x😀y", "x_y"},
                                           CodecCase{"invalid_utf8_byte",
                                                     std::string("a\xFF"
                                                                 "b"),
                                                     "a_b"},
                                           CodecCase{"backslash_and_tilde", "\\~", "\\~"},
                                           CodecCase{"empty", "", ""}),
                         LabelName());

TEST(ZipArchiveDataNames, CompatibilityIdeographSurvivesNormalisation) {
    // Plain NFC would turn U+FA11 into U+5D0E, a different code in code page 932.
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(TextEncoding::ShiftJIS());
    const ZipEncodedString compat = d->encodeForZip("\uFA11");
    // Two bytes show that the character was given a code; a replacement would be a single
    // underscore.
    EXPECT_EQ(compat.Size(), 2u);
    EXPECT_EQ(compat.Text(), "\uFA11");
    EXPECT_NE(compat.Bytes(), d->encodeForZip("\u5D0E").Bytes());
}

TEST(ZipArchiveDataNames, OtherEncodings) {
    auto d = std::make_shared<ZipArchiveData>();
    // A Unicode archive stores the text's bytes as they are, decomposed or not.
    EXPECT_EQ(d->archiveEncoding, TextEncoding::UTF8());
    EXPECT_EQ(d->encodeForZip("cafe\u0301").Bytes(), "cafe\u0301");
    // C3 opens a two-byte sequence that never ends. Even a Unicode archive replaces such a byte,
    // although it leaves valid text untouched.
    EXPECT_EQ(d->encodeForZip(std::string("a\xC3")).Bytes(), "a_");

    // DOS Latin US goes through Windows Latin 1: alpha exists in code page 437 but not in
    // 1252, the euro sign the other way round.
    d->setArchiveEncoding(d->dosLatinUS);
    // In code page 437 é is 82 and ü is 81. The next line gets the same 82 from the decomposed
    // form, so composition happens for this encoding too.
    EXPECT_EQ(d->encodeForZip("éü").Bytes(), "\x82\x81");
    EXPECT_EQ(d->encodeForZip("e\u0301").Bytes(), "\x82");
    EXPECT_EQ(d->encodeForZip("α€").Bytes(), "__");

    // Setting no encoding does not leave the archive without one: it returns to UTF-8.
    d->setArchiveEncoding(std::nullopt);
    EXPECT_EQ(d->archiveEncoding, TextEncoding::UTF8());
    EXPECT_EQ(ZipArchiveData::findFileNameEncoding(), TextEncoding::UTF8());
}

TEST(ZipArchiveDataNames, DecodeOnlyTags) {
    auto d = std::make_shared<ZipArchiveData>();
    d->setArchiveEncoding(TextEncoding::ShiftJIS());
    // The last byte, 81, is a lead byte with no trail byte. Decoding keeps the three bytes as they
    // came, and only Text shows the damage, as U+FFFD, so a damaged name can still be compared or
    // written byte for byte.
    const ZipEncodedString name = d->decodeFromZip("\x95\x5C\x81");
    EXPECT_EQ(name.Bytes(), "\x95\x5C\x81");
    EXPECT_EQ(name.Encoding(), TextEncoding::ShiftJIS());
    EXPECT_EQ(name.Text(), "表\uFFFD");
}

TEST(ZipArchiveDataNames, CleanNameAndLastInStr) {
    // Both kinds of slash become a dash, while a colon is left alone.
    EXPECT_EQ(ZipArchiveData::cleanName("a/b\\c"), "a-b-c");
    EXPECT_EQ(ZipArchiveData::cleanName("x:y"), "x:y");
    // The result is the one-based position of the last match: in "/a/._b/._c" the second "/._"
    // starts at character 7. Zero means no match, and an empty search string counts as none.
    // Matches may overlap, so "aa" is last found at 2 in "aaa".
    EXPECT_EQ(ZipArchiveData::lastInStr("/a/._b/._c", "/._"), 7);
    EXPECT_EQ(ZipArchiveData::lastInStr("/a/b", "/._"), 0);
    EXPECT_EQ(ZipArchiveData::lastInStr("表/._x", "/._"), 2); // counted in characters
    EXPECT_EQ(ZipArchiveData::lastInStr("aaa", "aa"), 2);
    EXPECT_EQ(ZipArchiveData::lastInStr("abc", ""), 0);
}

TEST(ZipArchiveDataEntries, OneBasedListBehindAccessors) {
    ScopedArchiveData archive;
    const auto& d = archive.d;
    EXPECT_EQ(d->EntryCount(), 0);
    // Index 0 is out of bounds like an index past the end; it is not a way to ask for nothing.
    EXPECT_THROW(d->Entry(0), OutOfBoundsException);
    EXPECT_THROW(d->Entry(1), OutOfBoundsException);
    const auto a = MakeEntry(d, "a"), b = MakeEntry(d, "b"), c = MakeEntry(d, "c");
    EXPECT_EQ(d->AppendEntry(a), 1);
    EXPECT_EQ(d->AppendEntry(b), 2);
    EXPECT_EQ(d->AppendEntry(c), 3);
    d->RemoveEntry(2);
    EXPECT_EQ(d->EntryCount(), 2);
    // Removing the second of three moves the third down, so c is now at index 2.
    EXPECT_EQ(d->Entry(2), c);
    // SetEntry hands back the entry it displaced, which lets the caller keep it alive.
    EXPECT_EQ(d->SetEntry(1, b), a);
    EXPECT_EQ(d->Entry(1), b);
    EXPECT_THROW(d->RemoveEntry(3), OutOfBoundsException);
    d->TruncateEntries(1);
    EXPECT_EQ(d->EntryCount(), 1);
    // A length beyond the count does nothing: the list is not padded with nulls.
    d->TruncateEntries(5);
    EXPECT_EQ(d->EntryCount(), 1);
}

// Every mix of removals (downwards, upwards, alternating between two distant places,
// scattered) with appends, sets, nulls and cuts keeps the order a plain list would have, and
// every change moves ListVersion.
TEST(ZipArchiveDataEntries, RemovalsInAnyOrderKeepTheListsOrder) {
    ScopedArchiveData archive;
    const auto& d = archive.d;
    // The reference: a plain vector that gets each change by the simplest means and is then
    // compared slot by slot.
    std::vector<std::shared_ptr<ZipEntry>> model;
    uint64_t version = d->ListVersion();
    // Compares only for a difference, so the version may move by any step. It must be called after
    // each change, or the next call would compare with an older version.
    auto changed = [&] {
        EXPECT_NE(d->ListVersion(), version);
        version = d->ListVersion();
    };
    // An ASSERT inside a lambda leaves only the lambda. The callers therefore wrap this in
    // ASSERT_NO_FATAL_FAILURE, which ends the test at the first difference.
    auto same = [&] {
        ASSERT_EQ(d->EntryCount(), static_cast<int64_t>(model.size()));
        for (size_t i = 0; i < model.size(); ++i) {
            ASSERT_EQ(d->Entry(static_cast<int64_t>(i) + 1), model[i]) << "index " << i + 1;
        }
    };
    auto append = [&](int count) {
        for (int k = 0; k < count; ++k) {
            // Every fifth slot holds null, which is a value like any other.
            auto entry = model.size() % 5 == 4 ? nullptr : MakeEntry(d, "e" + std::to_string(model.size()));
            model.push_back(entry);
            ASSERT_EQ(d->AppendEntry(entry), static_cast<int64_t>(model.size()));
            changed();
        }
    };
    // The index counts from one and must be between 1 and the size, because erasing from the
    // vector outside that range is undefined.
    auto remove = [&](int64_t index) {
        d->RemoveEntry(index);
        model.erase(model.begin() + (index - 1));
        changed();
    };
    append(40);
    // Of 40 entries this removes 39, 36 and so on down to 3, which is 13 removals and leaves 27.
    for (int64_t i = 39; i >= 1; i -= 3) { // downwards
        remove(i);
    }
    ASSERT_NO_FATAL_FAILURE(same());
    // The size is read again on each pass because the list shrinks. Indexes 2, 4, 6 hit what stood
    // at 2, 5, 8 before the loop. From 27 entries, nine go and 18 stay.
    for (int64_t i = 2; i <= static_cast<int64_t>(model.size()); i += 2) { // upwards
        remove(i);
    }
    ASSERT_NO_FATAL_FAILURE(same());
    append(200);
    for (int64_t i = 1; i <= 60; ++i) { // a file near the start, its companion far after it
        remove(i);
        // The near index climbs from 1 to 60 while the far one falls from 148 to 89, so the two
        // places approach each other but never cross.
        remove(static_cast<int64_t>(model.size()) - 70 + i);
        ASSERT_NO_FATAL_FAILURE(same()) << "pair " << i;
    }
    // A fixed seed and wrapping unsigned arithmetic give the same sequence on each run, so a
    // failing round can be repeated.
    uint32_t seed = 7;
    for (int round = 0; round < 600; ++round) { // scattered, with the other changes between
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, hence the shift. The pick runs from 0
        // to the size, and 0 stands for no entry.
        const auto pick = static_cast<int64_t>((seed >> 8) % (model.size() + 1));
        switch (round % 7) {
        case 3:
            append(round % 3 + 1);
            break;
        case 5:
            if (pick >= 1) {
                auto entry = round % 2 == 0 ? nullptr : MakeEntry(d, "set" + std::to_string(round));
                EXPECT_EQ(d->SetEntry(pick, entry), model[static_cast<size_t>(pick - 1)]);
                model[static_cast<size_t>(pick - 1)] = entry;
                changed();
            }
            break;
        case 6:
            if (model.size() > 30) {
                // Drops one to four entries from the end. The size check above keeps the cut far
                // from zero.
                const auto cut = static_cast<int64_t>(model.size()) - 1 - pick % 4;
                d->TruncateEntries(cut);
                model.resize(static_cast<size_t>(cut));
                changed();
            }
            break;
        default:
            if (pick >= 1) {
                remove(pick);
            } else {
                append(1);
            }
        }
        ASSERT_NO_FATAL_FAILURE(same()) << "round " << round;
    }
    // Cutting to the present length is no change, so the version must stay as it is.
    d->TruncateEntries(d->EntryCount());
    EXPECT_EQ(d->ListVersion(), version);
    EXPECT_THROW(d->RemoveEntry(d->EntryCount() + 1), OutOfBoundsException);
    EXPECT_THROW(d->RemoveEntry(0), OutOfBoundsException);
    EXPECT_THROW(d->Entry(d->EntryCount() + 1), OutOfBoundsException);
    d->TruncateEntries(0);
    model.clear();
    changed();
    EXPECT_THROW(d->Entry(1), OutOfBoundsException);
    // An emptied list is still usable, and numbering starts again at 1.
    append(3);
    ASSERT_NO_FATAL_FAILURE(same());
}

TEST(ZipArchiveDataEntries, LookupFindsFromTheGivenIndex) {
    ScopedArchiveData archive;
    const auto& d = archive.d;
    for (const char* name : {"a.txt", "README.TXT", "a.txt", "dir/"}) {
        d->AppendEntry(MakeEntry(d, name));
    }
    EXPECT_EQ(d->lookup(d->encodeForZip("a.txt"), 1), 1);
    // The search includes the index it starts from and returns a one-based index, or 0 for no
    // match. Starting at 5 in a list of four simply finds nothing, while starting at 0 throws.
    EXPECT_EQ(d->lookup(d->encodeForZip("a.txt"), 2), 3);
    EXPECT_EQ(d->lookup(d->encodeForZip("a.txt"), 4), 0);
    EXPECT_EQ(d->lookup(d->encodeForZip("a.txt"), 5), 0);
    // Letter case is ignored here, but the closing slash of a folder counts: "dir" does not find
    // "dir/".
    EXPECT_EQ(d->lookup(d->encodeForZip("readme.txt"), 1), 2);
    EXPECT_EQ(d->lookup(d->encodeForZip("dir"), 1), 0);
    EXPECT_THROW(d->lookup(d->encodeForZip("a.txt"), 0), OutOfBoundsException);
}

TEST(ZipArchiveDataEntries, LookupNeverFoldsShiftJISTrailBytes) {
    // 81 41 and 81 61 differ only in a trail byte that looks like "A" and "a".
    ScopedArchiveData archive(TextEncoding::ShiftJIS());
    const auto& d = archive.d;
    d->AppendEntry(MakeEntry(d, "\x81\x61"));
    EXPECT_EQ(d->lookup(d->decodeFromZip("\x81\x41"), 1), 0);
    EXPECT_EQ(d->lookup(d->decodeFromZip("\x81\x61"), 1), 1);
    // Two undecodable names are equal only byte for byte.
    d->AppendEntry(MakeEntry(d, "\x81"));
    // 81 and 82 are both lone lead bytes with no text of their own, so a match by decoded text
    // could confuse them.
    EXPECT_EQ(d->lookup(d->decodeFromZip("\x82"), 1), 0);
}

// One archive listing before and after merging. remaining is in list order, and adopted names the
// companions whose ownership is checked.
struct PairingCase {
    const char* label;
    std::vector<std::string> names;
    std::vector<std::string> remaining;
    std::vector<std::pair<std::string, std::string>> adopted; // partner, companion
    bool dittoFormat;
};

class Pairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(Pairing, MergeDittoEntries) {
    const PairingCase& c = GetParam();
    ScopedArchiveData archive;
    const auto& d = archive.d;
    ZipNameIndex index;
    std::map<std::string, std::shared_ptr<ZipEntry>> byName;
    for (const std::string& name : c.names) {
        auto entry = MakeEntry(d, name);
        d->AppendEntry(entry);
        index[ZipArchiveData::NameIndexKey(name)] = entry;
        byName[name] = entry;
    }
    d->mergeDittoEntries(index);
    std::vector<std::string> remaining;
    for (int64_t i = 1; i <= d->EntryCount(); ++i) {
        remaining.push_back(d->Entry(i)->RawPath());
    }
    EXPECT_EQ(remaining, c.remaining);
    EXPECT_EQ(d->dittoFormat, c.dittoFormat);
    // An adopted companion is held by its partner only.
    for (const auto& [partner, companion] : c.adopted) {
        // Once the map and the index let go of the companion, and with the list no longer holding
        // it, the weak pointer survives only if the partner owns it.
        std::weak_ptr<ZipEntry> watch = byName[companion];
        byName.erase(companion);
        index.clear();
        EXPECT_FALSE(watch.expired()) << companion << " should be held by " << partner;
    }
}

// A companion's name leads to its partner by dropping "__MACOSX/" and the "._" before the last
// part: "__MACOSX/dir/._sub" gives "dir/sub", which also matches the folder "dir/sub/". The bare
// __MACOSX folders leave the list too, though nothing adopts them. With two companions for one
// file, the one under __MACOSX goes and the other stays as an ordinary entry. A companion without
// a partner stays and does not set dittoFormat, and the lower-case "__macosx" is an ordinary
// folder.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, Pairing,
    ::testing::Values(
        PairingCase{"macosx_tree",
                    {"file", "__MACOSX/", "__MACOSX/._file"},
                    {"file"},
                    {{"file", "__MACOSX/._file"}},
                    true},
        PairingCase{"folder_partner",
                    {"dir/", "dir/sub/", "__MACOSX/", "__MACOSX/dir/", "__MACOSX/dir/._sub"},
                    {"dir/", "dir/sub/"},
                    {{"dir/sub/", "__MACOSX/dir/._sub"}},
                    true},
        PairingCase{"side_by_side", {"dir/f", "dir/._f"}, {"dir/f"}, {{"dir/f", "dir/._f"}}, true},
        PairingCase{"orphan_stays", {"a", "._orphan"}, {"a", "._orphan"}, {}, false},
        PairingCase{"one_companion_per_file", {"f", "._f", "__MACOSX/._f"}, {"f", "._f"}, {}, true},
        PairingCase{"not_a_ditto_name", {"__macosx/f", "f"}, {"__macosx/f", "f"}, {}, false}),
    LabelName());

TEST(ZipArchiveDataEntries, PairedFileHoldsItsCompanion) {
    auto d = std::make_shared<ZipArchiveData>();
    ZipNameIndex index;
    for (const char* name : {"file", "__MACOSX/._file"}) {
        auto e = MakeEntry(d, name);
        d->AppendEntry(e);
        index[ZipArchiveData::NameIndexKey(name)] = e;
    }
    // Taken before the merge, because afterwards index 2 no longer exists.
    std::weak_ptr<ZipEntry> companion = d->Entry(2);
    d->mergeDittoEntries(index);
    index.clear();
    ASSERT_EQ(d->EntryCount(), 1);
    EXPECT_FALSE(companion.expired());
    // Cleaning up the archive must reach the companion too, although the list does not hold it
    // directly.
    d->cleanup();
    EXPECT_TRUE(companion.expired());
}

// Sets only the signature, the flags and the local offset.
MemoryBlock RecordWithFlags(uint16_t flags, uint32_t localOffset) {
    Central h;
    h.signature = Central::kSignature;
    h.flags = flags;
    h.localHeaderOffset = localOffset;
    return h.AsRecord();
}

TEST(ZipArchiveDataFakeEntry, DuplicateRecordsAreRecognised) {
    auto d = std::make_shared<ZipArchiveData>();
    // No bit 3: false without touching the (missing) stream.
    EXPECT_FALSE(d->isFakeEntry(RecordWithFlags(0x0000, 0), -1));
    // With bit 3 set, the second argument decides: 0 means a duplicate and 8 means none, both
    // without a stream. Only -1 makes the call read the local header, which throws when there is
    // no stream.
    EXPECT_TRUE(d->isFakeEntry(RecordWithFlags(0x0008, 0), 0));
    EXPECT_FALSE(d->isFakeEntry(RecordWithFlags(0x0008, 0), 8));
    EXPECT_THROW(d->isFakeEntry(RecordWithFlags(0x0008, 0), -1), NilObjectException);

    // Local header at 10 with flags 0x0002; the stream's position is left alone.
    const std::string local = Le32(ZipConfig::ShortFileHeader::kSignature) + Le16(20) + Le16(0x0002);
    d->zipStream = std::make_shared<BinaryStream>(std::string(10, 'x') + local);
    d->zipStream->SetPosition(3);
    EXPECT_TRUE(d->isFakeEntry(RecordWithFlags(0x000A, 10), -1));
    EXPECT_FALSE(d->isFakeEntry(RecordWithFlags(0x0008, 10), -1));
    EXPECT_EQ(d->zipStream->Position(), 3u);
    // An offset whose flags lie beyond the end: no duplicate, no read past the end.
    EXPECT_FALSE(d->isFakeEntry(RecordWithFlags(0x0008, 13), -1));
    // The stream has 18 bytes. Flags sit 6 bytes into a local header, so offset 13 above would
    // need byte 19. With FFFFFFFF, adding 6 in 32 bits would wrap to 5 and land inside the stream.
    EXPECT_FALSE(d->isFakeEntry(RecordWithFlags(0x0008, 0xFFFFFFFF), -1));
    EXPECT_EQ(d->zipStream->Position(), 3u);
}

TEST(ZipArchiveDataShifts, UnixModeInTheHighHalf) {
    // 81A4 moved up sets the top bit, so the result is negative as a signed 32-bit value. Shifting
    // back must give 81A4 again without dragging the sign along.
    EXPECT_EQ(ZipArchiveData::ShiftLeft16(0x81A4), static_cast<int64_t>(static_cast<int32_t>(0x81A40000u)));
    EXPECT_LT(ZipArchiveData::ShiftLeft16(0x81A4), 0);
    EXPECT_EQ(ZipArchiveData::ShiftRight16(ZipArchiveData::ShiftLeft16(0x81A4)), 0x81A4);
    EXPECT_EQ(ZipArchiveData::ShiftLeft16(0x8000), -2147483648LL);
    EXPECT_EQ(ZipArchiveData::ShiftLeft16(0x41ED), 0x41ED0000);
    // Only the low 32 bits remain: 123456 moved up is 1234560000, of which 34560000 is kept.
    EXPECT_EQ(ZipArchiveData::ShiftLeft16(0x123456), 0x34560000);
}

// Really closes the stream before it throws, so the failure lies only in what the caller is told.
class FailingCloseStream : public BinaryStream {
public:
    using BinaryStream::BinaryStream;
    void Close() override {
        BinaryStream::Close();
        throw IOException("disk full", 28);
    }
};

TEST(ZipArchiveDataCleanup, ReleasesEverythingAndBreaksTheCycle) {
    auto d = std::make_shared<ZipArchiveData>();
    std::weak_ptr<ZipArchiveData> watch = d;
    // This second reference keeps the stream alive after the archive drops it, so that it can be
    // asked whether it was closed.
    auto stream = std::make_shared<BinaryStream>("bytes");
    d->zipStream = stream;
    d->theFile = FolderItem::Make("/tmp/x.zip");
    d->dirty = true;
    d->copyChunkSize = 4096;
    d->AppendEntry(MakeEntry(d, "a"));
    d->AppendEntry(MakeEntry(d, "b"));
    d->cleanup();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_EQ(d->zipStream, nullptr);
    EXPECT_EQ(d->theFile, nullptr);
    EXPECT_EQ(d->EntryCount(), 0);
    // Encodings, sizes and flags keep their values.
    EXPECT_TRUE(d->dirty);
    EXPECT_EQ(d->copyChunkSize, 4096);
    // The entries held the archive and the archive held the entries. Since cleanup emptied the
    // list, this is the last reference, and a remaining cycle would keep the weak pointer alive.
    d.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ZipArchiveDataCleanup, FailingCloseStillReleasesEverything) {
    ScopedArchiveData archive;
    const auto& d = archive.d;
    d->zipStream = std::make_shared<FailingCloseStream>("bytes");
    d->AppendEntry(MakeEntry(d, "a"));
    // The error reaches the caller, but only after the stream and the entries have been released,
    // so nothing is left for a second attempt.
    EXPECT_THROW(d->cleanup(), IOException);
    EXPECT_EQ(d->zipStream, nullptr);
    EXPECT_EQ(d->EntryCount(), 0);
}

} // namespace
