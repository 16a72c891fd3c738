#pragma once

// A sequential source whose bytes are a symbolic link's target text, read whole at Open
// (however long it is). Open fails, with code -1 and "open or read error", for anything
// that is not a link. Reading or skipping while closed throws RuntimeException.
//
// Given the target's length a walk saw, Open raises ItemChangedException when the target
// is longer now: a reader that stops at that length would store a cut target.

#include "streams/SeqDataInputStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class KasFolderItem;

class SymlinkReader : public SeqDataInputStream {
public:
    explicit SymlinkReader(std::shared_ptr<KasFolderItem> link,
                           std::optional<uint64_t> walkedLength = std::nullopt);
    ~SymlinkReader() override;
    SymlinkReader(const SymlinkReader&) = delete;
    SymlinkReader& operator=(const SymlinkReader&) = delete;

    void ClearError() override { error = false; }
    void Close() override;
    bool Eof() override;
    void GetErrorDescription(int64_t& code, std::string& text) override;
    bool HadError() override { return error; }
    bool Open() override;
    std::string Read(int64_t count) override;
    // Beyond the end: false, nothing moves and no error is recorded.
    bool Skip(uint64_t count) override;

private:
    void RequireOpen() const;

    bool error = false;
    bool mOpened = false;
    std::string mSymlinkData;
    std::shared_ptr<KasFolderItem> f;
    std::optional<uint64_t> mWalkedLength;
    uint64_t mReadOfs = 0;
};
