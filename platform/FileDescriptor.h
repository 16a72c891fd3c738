#pragma once

// An open file descriptor that closes itself when it goes. Destruction closes quietly, as
// a fallback; code that must know whether the data reached the disk calls Close() and
// checks it. Neither the destructor nor a move onto a descriptor changes errno, so an
// invalid FileDescriptor returned after a failed call still leaves that call's errno.

class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes fd over; a negative value (a failed open) makes an invalid descriptor.
    explicit FileDescriptor(int fd) : mFd(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : mFd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return mFd; }
    bool Valid() const { return mFd >= 0; }
    // Hands the descriptor to the caller (fdopendir, say), which closes it from then on.
    int Release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }
    // Closes now. False, with errno set, when close reports an error; true when nothing
    // was open.
    bool Close();

private:
    int mFd = -1;
};
