#include "streams/FileReader.h"

#include "platform/BinaryStream.h"
#include "platform/Exceptions.h"
#include "platform/FolderItem.h"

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
    return !error;
}

std::string FileReader::Read(int64_t count) {
    if (!bs)
        throw RuntimeException();
    return bs->Read(count);
}

bool FileReader::Skip(uint64_t count) {
    if (!bs)
        throw RuntimeException();
    uint64_t position = bs->Position();
    uint64_t target = position + count;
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
    auto stream = std::move(bs);
    bs.reset();
    stream->Close();
}

void FileReader::GetErrorDescription(int64_t& code, std::string& text) {
    code = error ? -1 : 0;
    text = error ? "open or read error" : "";
}
