#pragma once

// A sequential source over a file's data. Open lets the platform's IOException pass (a
// file that cannot be opened is an exception to the caller, not a false result). Given the
// identity a walk saw, it reads that very file or none (BinaryStream::OpenSeen), and the
// file as long as the walk saw it or none: the read that reaches the walk's length (for an
// empty file, the open) also asks whether the file ends there, and raises
// ItemChangedException when it holds more, a file that grew or one whose size says less
// than it holds. A reader that stops at the length it was told can then never take a cut
// file for the whole. A file that holds less simply ends early.

#include "platform/FileIdentity.h"
#include "streams/SeqDataInputStream.h"

#include <memory>
#include <optional>

class BinaryStream;
class FolderItem;

class FileReader : public SeqDataInputStream {
public:
    explicit FileReader(std::shared_ptr<FolderItem> file, std::optional<FileIdentity> seen = std::nullopt);
    ~FileReader() override;

    void ClearError() override { error = false; }
    void Close() override;
    bool Eof() override;
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool HadError() override { return error; }
    bool Open() override;
    std::string Read(int64_t count) override;
    bool Skip(uint64_t count) override;

protected:
    FileReader() = default;

    std::shared_ptr<BinaryStream> bs;
    bool error = false;
    std::shared_ptr<FolderItem> f;
    std::optional<FileIdentity> mSeen;

private:
    void RequireEndAtSeenLength();
};
