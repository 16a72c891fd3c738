#pragma once

// A sequential source over an item's resource fork: the fork entry of its AppleDouble
// companion, read whole at Open. An item without a companion or without a fork entry has
// an empty fork, as on a Mac; a companion that is not well formed counts as none.
//
// Errors are negative codes (-errno) and stay until ClearError; a missing item fails
// Open with -ENOENT. Reading or skipping while closed throws RuntimeException.

#include "streams/SeqDataInputStream.h"

#include <cstdint>
#include <memory>
#include <string>

class FolderItem;

class RsrcForkReader : public SeqDataInputStream {
public:
    explicit RsrcForkReader(std::shared_ptr<FolderItem> file);
    ~RsrcForkReader() override;
    RsrcForkReader(const RsrcForkReader&) = delete;
    RsrcForkReader& operator=(const RsrcForkReader&) = delete;

    void ClearError() override { errCode = 0; }
    void Close() override;
    bool Eof() override;
    // "open or read error (<code>)" while an error is kept.
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool HadError() override { return errCode != 0; }
    bool Open() override;
    std::string Read(int64_t count) override;
    // Past the end: moves to the end and answers false, recording no error.
    bool Skip(uint64_t count) override;
    int64_t Length() const { return mLength; }

private:
    void RequireOpen() const;

    int64_t bytesRead = 0;
    int64_t errCode = 0;
    std::shared_ptr<FolderItem> f;
    int64_t mLength = 0;
    bool mOpen = false;
    std::string mFork;
};
