#pragma once

// The framework's random-access stream, over a file or over bytes in memory.
//
// File streams are buffered. Failures of the file system raise IOException where they
// happen: at Write when the buffer spills, at Flush, at Close. A full disk is never a
// silent success. Close on a stream that failed still releases the descriptor and then
// reports. The destructor closes quietly; code that cares calls Close and lets it throw.
//
// WriteAt patches bytes at an earlier position (a local header once its sizes are known)
// without flushing the write buffer.

#include "platform/Readable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class FolderItem;
struct FileIdentity;

class BinaryStream : public Readable {
public:
    // Opens an existing file; writable streams are opened without following a final link.
    static std::shared_ptr<BinaryStream> Open(const FolderItem& file, bool writable);
    // Opens read-only the very file a walk saw (OpenSeenFile): never through a link, never
    // a FIFO or another file put in its place.
    static std::shared_ptr<BinaryStream> OpenSeen(const FolderItem& file, const FileIdentity& seen);
    // Creates a new file (read-write). Without overwrite an existing item raises
    // IOException with error number 104.
    static std::shared_ptr<BinaryStream> Create(const FolderItem& file, bool overwrite);

    // An in-memory stream over a copy of bytes, read-write, positioned at 0.
    explicit BinaryStream(std::string bytes = {});
    ~BinaryStream() override;
    BinaryStream(const BinaryStream&) = delete;
    BinaryStream& operator=(const BinaryStream&) = delete;

    virtual void Close();
    bool IsOpen() const { return mOpen; }
    bool IsWritable() const { return mWritable; }
    bool IsFile() const { return mFd >= 0; }

    uint64_t Position() const { return mPosition; }
    void SetPosition(uint64_t position);
    virtual uint64_t Length() const;
    // Truncates or extends (sparse zeros for a file).
    virtual void SetLength(uint64_t length);
    // Asks the file system for the space up to end without changing the length, so that
    // writes there cannot run out of it. False when the file system cannot set space
    // aside (and for an in-memory stream): the writes themselves then find out. A full disk
    // raises IOException; whatever was set aside is let go by the next Restore or SetLength.
    bool Reserve(uint64_t end);
    // Undoes writes that failed or are no longer wanted: bytes still buffered and an
    // earlier failed write are forgotten, and the file is cut back to length.
    void Restore(uint64_t length);

    bool LittleEndian() const { return mLittleEndian; }
    void SetLittleEndian(bool little) { mLittleEndian = little; }

    // Readable: up to count bytes from the position; "" at the end.
    std::string Read(int64_t count) override;
    bool Eof() override;
    bool ReadError() override { return false; } // read failures raise IOException
    // Whether the file ends at position now, whatever length it had when it was opened: a
    // read there meets the end (one read of one byte, the position unchanged). Files that
    // grow, and files whose size says less than they hold (procfs, sysfs), are told apart
    // from files that end where they were expected to.
    bool EndsAt(uint64_t position);
    // The file's length as the file system has it now (the bytes' length in memory).
    uint64_t LengthNow() const;
    uint8_t ReadUInt8();
    uint16_t ReadUInt16();
    uint32_t ReadUInt32();
    uint64_t ReadUInt64();

    virtual void Write(std::string_view bytes);
    void WriteUInt8(uint8_t value);
    virtual void WriteUInt16(uint16_t value);
    virtual void WriteUInt32(uint32_t value);
    void WriteUInt64(uint64_t value);
    // Writes bytes at position without moving the stream's position.
    void WriteAt(uint64_t position, std::string_view bytes);
    virtual void Flush();

    // The bytes of an in-memory stream.
    const std::string& Data() const { return mMemory; }

protected:
    void RequireOpen() const;
    void RequireWritable() const;

private:
    BinaryStream(int fd, bool writable, std::string path);
    void FlushBuffer();
    void RequireNoWriteError() const;
    void WriteRaw(uint64_t position, std::string_view bytes);
    std::string ReadRaw(uint64_t position, size_t count);
    std::string Encode(uint64_t value, size_t width) const;
    uint64_t Decode(const std::string& bytes) const;

    int mFd = -1;
    std::string mPath;
    std::string mMemory;
    bool mOpen = true;
    bool mWritable = true;
    bool mLittleEndian = false;
    uint64_t mPosition = 0;
    uint64_t mFileLength = 0; // a file's length as the file system has it
    // Write-behind buffer: bytes for [mBufferStart, mBufferStart + mBuffer.size()).
    std::string mBuffer;
    uint64_t mBufferStart = 0;
    int mWriteError = 0; // errno of the first failed write; sticky
};
