/*
 * Streams bytes into a file while keeping in written the length the file ought to have. Open
 * empties the file and zeroes the counters, Write and Skip advance the count, and Flush and Close
 * compare it with the stream's real length. PreAllocate belongs after Open, which resets its
 * record; before Open it throws.
 */
#include "streams/FileWriter.h"

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"

#include <limits>

FileWriter::FileWriter(std::shared_ptr<FolderItem> file) : f(std::move(file)) {}

FileWriter::~FileWriter() {
    try {
        Close();
    } catch (...) {
    }
}

void FileWriter::RequireOpen() const {
    if (!bs)
        throw RuntimeException();
}

bool FileWriter::Open() {
    if (bs)
        return true;
    if (!f)
        throw NilObjectException();
    bs = f->Exists() ? BinaryStream::Open(*f, true) : BinaryStream::Create(*f, false);
    if (bs)
        bs->SetLength(0);
    error = !bs || bs->Length() > 0;
    written = 0;
    mPreAllocated = 0;
    return !error;
}

bool FileWriter::Write(std::string_view bytes) {
    RequireOpen();
    written += bytes.size();
    bs->Write(bytes);
    return true;
}

bool FileWriter::Skip(uint64_t count) {
    RequireOpen();
    written += count;
    if (bs->Length() < written)
        bs->SetLength(written);
    // The next write lands after the gap, as with every other sink.
    bs->SetPosition(bs->Position() + count);
    return true;
}

void FileWriter::PreAllocate(uint64_t count) {
    RequireOpen();
    if (count > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        throw RuntimeException();
    mPreAllocated = static_cast<int64_t>(count);
    if (bs->Length() < count)
        bs->SetLength(count);
}

bool FileWriter::Flush() {
    RequireOpen();
    bs->Flush();
    uint64_t length = bs->Length();
    if (length != written && length != static_cast<uint64_t>(mPreAllocated))
        error = true;
    return !error;
}

bool FileWriter::Close() {
    if (!bs)
        return true;
    // Taking the stream out of bs first leaves the writer closed even if a later step throws, so
    // the destructor's own Close finds nothing to do.
    auto stream = std::move(bs);
    bs.reset();
    uint64_t length = stream->Length();
    if (length != written) {
        // After PreAllocate(1000) and 600 bytes written, a length of 1000 is expected: no error is
        // set and the file is cut to 600.
        if (length != static_cast<uint64_t>(mPreAllocated))
            error = true;
        stream->SetLength(written);
    }
    stream->Close();
    return !error;
}

void FileWriter::GetErrorDescription(int64_t& code, std::string& text) {
    code = error ? -1 : 0;
    text = error ? "open or write error" : "";
}
