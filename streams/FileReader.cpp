/*
 * Reads a file through a stream that Open creates, Read and Skip require, and Close drops. Given
 * the identity seen earlier, it also throws once the seen length is reached and more bytes follow.
 * A failed open or seek stays in error for GetErrorDescription.
 */
#include "streams/FileReader.h"

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"

#include <cerrno>

FileReader::FileReader(std::shared_ptr<FolderItem> file, std::optional<FileIdentity> seen)
    : f(std::move(file)), mSeen(seen) {}

FileReader::~FileReader() {
    try {
        Close();
    } catch (...) {
    }
}

bool FileReader::Open() {
    if (bs)
        return true;
    if (!f)
        throw NilObjectException();
    bs = mSeen ? BinaryStream::OpenSeen(*f, *mSeen) : BinaryStream::Open(*f, false);
    error = !bs;
    // No position lies below a seen length of 0, so Read's check would never run for it.
    if (bs && mSeen && mSeen->length == 0)
        RequireEndAtSeenLength();
    return !error;
}

std::string FileReader::Read(int64_t count) {
    if (!bs)
        throw RuntimeException();
    const uint64_t before = bs->Position();
    std::string bytes = bs->Read(count);
    // With 10 bytes seen, a read from 8 to 10 checks; one starting at 10 does not.
    if (mSeen && before < mSeen->length && bs->Position() >= mSeen->length)
        RequireEndAtSeenLength();
    return bytes;
}

void FileReader::RequireEndAtSeenLength() {
    if (bs->EndsAt(mSeen->length))
        return;
    // Which words fit: a file whose size still says what the walk saw holds more than its
    // size tells (procfs and sysfs files say 0); any other has grown since.
    const std::string reason =
        bs->LengthNow() == mSeen->length ? "it holds more bytes than its size says" : "it is larger now";
    throw ItemChangedException(reason, EFBIG, "cannot read", f->NativePath());
}

bool FileReader::Skip(uint64_t count) {
    if (!bs)
        throw RuntimeException();
    uint64_t position = bs->Position();
    uint64_t target = position + count;
    // A sum that wraps comes out below position; either refusal leaves position and error as they
    // were.
    if (target < position || bs->Length() < target)
        return false;
    bs->SetPosition(target);
    if (bs->Position() != target)
        error = true;
    return !error;
}

bool FileReader::Eof() { return !bs || bs->Eof(); }

void FileReader::Close() {
    if (!bs)
        return;
    // Emptied first, so the reader counts as closed even if the stream's Close throws.
    auto stream = std::move(bs);
    bs.reset();
    stream->Close();
}

void FileReader::GetErrorDescription(int64_t& code, std::string& text) {
    code = error ? -1 : 0;
    text = error ? "open or read error" : "";
}
