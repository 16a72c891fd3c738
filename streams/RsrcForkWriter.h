#pragma once

// A sequential sink into an item's resource fork: the fork entry of its AppleDouble
// companion. Open empties the fork; the bytes are gathered in memory and Flush and Close
// write them into the companion, keeping its other entries (Finder info written meanwhile
// by someone else included). An empty fork leaves no fork entry, and no companion where
// there was none.
//
// Errors are negative codes (-errno) and stay until ClearError; they surface where the
// companion is written (Open, Flush, Close), or at Write when the fork would outgrow the
// companion's 32-bit offsets (-EFBIG). Writing or skipping while closed throws
// RuntimeException.

#include "streams/SeqDataOutputStream.h"

#include <cstdint>
#include <memory>
#include <string>

class FolderItem;

class RsrcForkWriter : public SeqDataOutputStream {
public:
    explicit RsrcForkWriter(std::shared_ptr<FolderItem> file);
    ~RsrcForkWriter() override;
    RsrcForkWriter(const RsrcForkWriter&) = delete;
    RsrcForkWriter& operator=(const RsrcForkWriter&) = delete;

    void ClearError() override { errCode = 0; }
    // True when no error is kept and the companion was written.
    bool Close() override;
    bool Flush() override;
    // "open or write error" while an error is kept.
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool Open() override;
    // Leaves a gap of count zero bytes.
    bool Skip(uint64_t count) override;
    bool Write(std::string_view bytes) override;
    void PreAllocate(uint64_t /*count*/) override {}

private:
    void RequireOpen() const;
    bool Grow(uint64_t count);
    int64_t Store(const std::string& fork) const;

    int64_t errCode = 0;
    std::shared_ptr<FolderItem> f;
    bool mOpen = false;
    bool mDirty = false; // bytes gathered since the companion was last written
    std::string mFork;
};
