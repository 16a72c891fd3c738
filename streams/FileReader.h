#pragma once

// A sequential source over a file's data. Open lets the platform's IOException pass (a
// file that cannot be opened is an exception to the caller, not a false result). Given the
// identity a walk saw, it reads that very file or none (BinaryStream::OpenSeen).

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
};
