#pragma once

// A sequential sink into a file's data. Open empties an existing file or creates a missing
// one, never through a symbolic link at the destination. Close trims the file to the bytes
// written; a length that is neither that nor the pre-allocated size is an error.

#include "streams/SeqDataOutputStream.h"

#include <memory>

class BinaryStream;
class FolderItem;

class FileWriter : public SeqDataOutputStream {
public:
    explicit FileWriter(std::shared_ptr<FolderItem> file);
    ~FileWriter() override;

    void ClearError() override { error = false; }
    bool Close() override;
    bool Flush() override;
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool Open() override;
    bool Skip(uint64_t count) override;
    bool Write(std::string_view bytes) override;
    // Extends the file (sparsely) to count bytes when it is shorter.
    void PreAllocate(uint64_t count) override;

private:
    void RequireOpen() const;

    std::shared_ptr<BinaryStream> bs;
    bool error = false;
    std::shared_ptr<FolderItem> f;
    uint64_t written = 0;
    int64_t mPreAllocated = 0;
};
