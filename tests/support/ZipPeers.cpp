/*
 * Judges a ZIP archive by handing it to several independent tools and recording each disagreement
 * as a non-fatal GoogleTest failure. The other tools are judged by exit code and printed text,
 * while the expected entries and options travel to an embedded Python script as a JSON manifest,
 * so the keys written in C++ and those read in Python must stay in step. The manifest lies beside
 * the archive only while the script runs. The checks do not test whether a tool is installed, so
 * callers ask for the missing ones first.
 */
#include "support/ZipPeers.h"

#include "support/TestSupport.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Reads the archive with Python's zipfile and walks its records by hand. Arguments: the
// archive, then a JSON manifest. Prints one line per problem and exits 1 when there is one.
constexpr const char* kPythonCheck = R"PY(
import json, struct, sys, zipfile

path, manifest_path = sys.argv[1], sys.argv[2]
manifest = json.load(open(manifest_path, encoding='utf-8'))
enc = manifest['encoding']
data = open(path, 'rb').read()
problems = []
bad = problems.append

with zipfile.ZipFile(path, metadata_encoding=enc) as z:
    first_bad = z.testzip()
    if first_bad is not None:
        bad(f'testzip: member {first_bad!r} fails its CRC')
    infos = z.infolist()
    names = [i.filename for i in infos]
    wanted = [e['name'] for e in manifest['entries']]
    if names != wanted:
        bad(f'names {names!r} != expected {wanted!r}')
    by_name = {i.filename: i for i in infos}
    for e in manifest['entries']:
        i = by_name.get(e['name'])
        if i is None:
            continue
        n = e['name']
        if i.is_dir() != n.endswith('/'):
            bad(f'{n!r}: is_dir {i.is_dir()}')
        if 'content' in e or 'contentFile' in e:
            want = bytes.fromhex(e['content']) if 'content' in e else open(e['contentFile'], 'rb').read()
            got = z.read(i)
            if got != want:
                bad(f'{n!r}: content differs ({len(got)} bytes read, {len(want)} expected)')
        if 'unixMode' in e:
            if i.create_system != 3 or (i.external_attr >> 16) != e['unixMode']:
                bad(f'{n!r}: host {i.create_system}, mode {i.external_attr >> 16:o}, expected 3 and {e["unixMode"]:o}')
        if 'dosAttributes' in e and (i.external_attr & 0xFFFF) != e['dosAttributes']:
            bad(f'{n!r}: DOS attributes {i.external_attr & 0xFFFF:#x}, expected {e["dosAttributes"]:#x}')
        if 'dateTime' in e and list(i.date_time) != e['dateTime']:
            bad(f'{n!r}: date {i.date_time}, expected {e["dateTime"]}')
        if 'method' in e and i.compress_type != e['method']:
            bad(f'{n!r}: method {i.compress_type}, expected {e["method"]}')
    if manifest['jobSettings']:
        for i in infos:
            last = i.filename.rstrip('/').rsplit('/', 1)[-1]
            if i.flag_bits & 0x800:
                bad(f'{i.filename!r}: UTF-8 flag set')
            if i.filename.startswith('__MACOSX/') or last.startswith('._'):
                bad(f'{i.filename!r}: AppleDouble entry')
            if i.extra:
                bad(f'{i.filename!r}: extra field {i.extra.hex()}')

    # Local headers must agree with the central records; data descriptors must follow
    # the data they describe.
    end_of_members = 0
    for i in sorted(infos, key=lambda i: i.header_offset):
        off = i.header_offset
        if manifest['contiguous'] and off != end_of_members:
            bad(f'{i.filename!r}: local header at {off}, previous member ended at {end_of_members}')
        if off + 30 > len(data):
            bad(f'{i.filename!r}: local header beyond the end')
            continue
        sig, need, flags, method, mtime, mdate, crc, csize, usize, nlen, elen = struct.unpack_from('<IHHHHHIIIHH', data, off)
        if sig != 0x04034B50:
            bad(f'{i.filename!r}: no local header signature at {off}')
            continue
        if data[off + 30:off + 30 + nlen].decode(enc) != i.orig_filename:
            bad(f'{i.filename!r}: local name differs')
        y, mo, d, h, mi, sec = i.date_time
        if (mdate, mtime) != (((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (sec // 2)):
            bad(f'{i.filename!r}: local date/time {mdate:#x}/{mtime:#x} differ from the central ones')
        if flags != i.flag_bits or method != i.compress_type:
            bad(f'{i.filename!r}: local flags/method {flags}/{method}, central {i.flag_bits}/{i.compress_type}')
        if usize != i.file_size:
            bad(f'{i.filename!r}: local size {usize}, central {i.file_size}')
        end = off + 30 + nlen + elen + i.compress_size
        if flags & 8:
            desc = struct.unpack_from('<IIII', data, end) if end + 16 <= len(data) else None
            if desc != (0x08074B50, i.CRC, i.compress_size, i.file_size):
                bad(f'{i.filename!r}: data descriptor {desc} at {end}')
            end += 16
        elif (crc, csize) != (i.CRC, i.compress_size):
            bad(f'{i.filename!r}: local CRC/size {crc:#x}/{csize}, central {i.CRC:#x}/{i.compress_size}')
        end_of_members = end

    eocd = data.rfind(b'PK\x05\x06')
    if eocd < 0 or eocd + 22 > len(data):
        bad('no end record')
    else:
        _, disk, cd_disk, here, total, cd_size, cd_off, clen = struct.unpack_from('<IHHHHIIH', data, eocd)
        if (disk, cd_disk, here, total) != (0, 0, len(infos), len(infos)):
            bad(f'end record counts {disk} {cd_disk} {here} {total} for {len(infos)} entries')
        if eocd + 22 + clen != len(data):
            bad(f'end record at {eocd} with comment {clen} does not end the file ({len(data)} bytes)')
        if cd_off + cd_size != eocd:
            bad(f'directory {cd_off}+{cd_size} does not reach the end record at {eocd}')
        if manifest['contiguous'] and cd_off != end_of_members:
            bad(f'directory at {cd_off}, last member ended at {end_of_members}')

print('\n'.join(problems))
sys.exit(1 if problems else 0)
)PY";

// Escapes only what JSON demands: quotes, backslashes and control characters. Other bytes pass
// through unchanged, so the text must already be UTF-8, which is how the script opens the
// manifest.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xE3 would be negative, pass the test for
        // control characters below and be escaped wrongly.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Member contents may hold NUL or bytes that are not UTF-8, which a JSON string cannot carry as
// they are. Hex gets them through, and the script restores them with bytes.fromhex: "PK" travels
// as 504b.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Unsigned keeps both table indexes within 0 to 15; 0xE3 picks digits 14 and 3, giving
        // "e3".
        const auto u = static_cast<unsigned char>(c);
        out += digits[u >> 4];
        out += digits[u & 15];
    }
    return out;
}

// The three options are always written because the script reads them unconditionally. An entry's
// optional fields are written only when set: the script tests whether the key is there, so an
// unset field means "not checked", not "expected to be zero".
std::string Manifest(const std::vector<ZipPeerEntry>& expected, const ZipPeerOptions& options) {
    std::ostringstream json;
    json << "{\"encoding\":" << JsonString(options.encoding)
         << ",\"contiguous\":" << (options.contiguous ? "true" : "false")
         << ",\"jobSettings\":" << (options.jobSettings ? "true" : "false") << ",\"entries\":[";
    // Order matters, as the script compares the whole list of names with the directory's order.
    // With no expected entries the list is empty and the archive must have no members.
    for (size_t i = 0; i < expected.size(); ++i) {
        const ZipPeerEntry& e = expected[i];
        json << (i ? "," : "") << "{\"name\":" << JsonString(e.name);
        // Set but empty content still writes the key and demands a member of zero bytes. If a
        // content file is given as well, the script uses this value and ignores the file.
        if (e.content) {
            json << ",\"content\":\"" << Hex(*e.content) << "\"";
        }
        if (e.contentFile) {
            json << ",\"contentFile\":" << JsonString(*e.contentFile);
        }
        if (e.unixMode) {
            // Written in decimal, since JSON has no octal: 0100644 becomes 33188. Setting it also
            // makes the script require host system 3.
            json << ",\"unixMode\":" << *e.unixMode;
        }
        if (e.dosAttributes) {
            json << ",\"dosAttributes\":" << *e.dosAttributes;
        }
        if (e.dateTime) {
            // The script compares all six numbers exactly. ZIP times count in steps of two
            // seconds, so an odd second can never match.
            const auto& t = *e.dateTime;
            json << ",\"dateTime\":[" << t[0] << "," << t[1] << "," << t[2] << "," << t[3] << "," << t[4]
                 << "," << t[5] << "]";
        }
        if (e.method) {
            json << ",\"method\":" << *e.method;
        }
        json << "}";
    }
    json << "]}";
    return json.str();
}

// Blank lines are skipped and a last line without a newline still counts, so "a\n\nb" gives 2.
size_t LineCount(const std::string& text) {
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            ++lines;
        }
    }
    return lines;
}

} // namespace

// These names must match the programs run below; a tool added there belongs here too, or tests
// would fail instead of being skipped where it is not installed.
std::string MissingZipPeers() {
    std::string missing;
    for (const char* tool : {"unzip", "7zz", "bsdtar", "python3"}) {
        if (!HaveTool(tool)) {
            missing += missing.empty() ? tool : std::string(", ") + tool;
        }
    }
    return missing;
}

// Every check is an EXPECT, so a rejection by one peer does not keep the later ones from running.
// The archive must be completely written before the call.
void ExpectZipPeersAccept(const std::string& zipPath, const std::vector<ZipPeerEntry>& expected,
                          const ZipPeerOptions& options) {
    const CommandResult unzip = RunCommand({"unzip", "-t", zipPath});
    if (expected.empty()) {
        // Info-ZIP warns about an archive without members, with exit code 1.
        EXPECT_EQ(unzip.exitCode, 1) << "unzip -t:\n" << unzip.output;
        // Exit code 1 stands for warnings in general, so the text is needed to tell the empty
        // archive from another complaint.
        EXPECT_NE(unzip.output.find("zipfile is empty"), std::string::npos) << "unzip -t:\n" << unzip.output;
    } else {
        EXPECT_EQ(unzip.exitCode, 0) << "unzip -t:\n" << unzip.output;
        EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << "unzip -t:\n"
                                                                              << unzip.output;
    }

    const CommandResult sevenZip = RunCommand({"7zz", "t", zipPath});
    EXPECT_EQ(sevenZip.exitCode, 0) << "7zz t:\n" << sevenZip.output;
    EXPECT_NE(sevenZip.output.find("Everything is Ok"), std::string::npos) << "7zz t:\n" << sevenZip.output;
    // The option alone does not lift the ban on warnings: 7-Zip must also have printed this
    // particular message.
    if (!options.bytesAfterEnd ||
        sevenZip.output.find("There are data after the end of archive") == std::string::npos) {
        EXPECT_EQ(sevenZip.output.find("WARNING"), std::string::npos) << "7zz t:\n" << sevenZip.output;
    }

    const CommandResult bsdtar = RunCommand({"bsdtar", "-tf", zipPath});
    EXPECT_EQ(bsdtar.exitCode, 0) << "bsdtar -tf:\n" << bsdtar.output;
    // Only the number of members is compared here; their names are left to the Python script,
    // which decodes them with the given encoding.
    EXPECT_EQ(LineCount(bsdtar.output), expected.size()) << "bsdtar -tf:\n" << bsdtar.output;
    // Streaming, bsdtar knows only the local headers and data descriptors; dead space
    // between members is beyond any streaming reader.
    if (options.contiguous) {
        // The second "sh" becomes $0 and the path $1. Passed as a quoted argument, a path with
        // spaces or shell characters is not parsed as script text.
        const CommandResult streamed = RunCommand({"sh", "-c", "bsdtar -tf - < \"$1\"", "sh", zipPath});
        EXPECT_EQ(streamed.exitCode, 0) << "bsdtar -tf - (streaming):\n" << streamed.output;
        EXPECT_EQ(LineCount(streamed.output), expected.size()) << "bsdtar -tf - (streaming):\n"
                                                               << streamed.output;
    }

    // The name derives from the archive's, so "a.zip" gives "a.zip.peers.json"; two checks of one
    // archive at the same time would share it.
    const std::string manifestPath = zipPath + ".peers.json";
    WriteFile(manifestPath, Manifest(expected, options));
    // With -c, Python sets sys.argv[0] to "-c", so the archive is argument 1 and the manifest
    // argument 2.
    const CommandResult python = RunCommand({"python3", "-c", kPythonCheck, zipPath, manifestPath});
    // An uncaught Python exception, such as zipfile refusing the archive, also exits non-zero, so
    // this one test covers both listed problems and a script that broke off.
    EXPECT_EQ(python.exitCode, 0) << "python3 zipfile:\n" << python.output;
    // Reached after a failed check too, because EXPECT does not leave the function.
    std::remove(manifestPath.c_str());
}
