#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utility>

namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Every owner closes exactly once: a descriptor closed twice may by then be another
// thread's file.
TEST(FileDescriptor, ClosesOnceWhoeverOwnsIt) {
    int raw = -1;
    {
        FileDescriptor first(OpenNull());
        raw = first.Get();
        ASSERT_TRUE(first.Valid());
        FileDescriptor second(std::move(first));
        EXPECT_FALSE(first.Valid()); // the moved-from owner has nothing to close
        EXPECT_EQ(second.Get(), raw);
        FileDescriptor third(OpenNull());
        const int replaced = third.Get();
        third = std::move(second);
        EXPECT_FALSE(IsOpen(replaced)) << "the descriptor it held is closed";
        EXPECT_TRUE(IsOpen(raw));
    }
    EXPECT_FALSE(IsOpen(raw));

    FileDescriptor closed(OpenNull());
    raw = closed.Get();
    EXPECT_TRUE(closed.Close());
    EXPECT_FALSE(closed.Valid());
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_TRUE(closed.Close()) << "nothing left to close";

    FileDescriptor released(OpenNull());
    raw = released.Release();
    EXPECT_FALSE(released.Valid());
    { const FileDescriptor gone(std::move(released)); }
    EXPECT_TRUE(IsOpen(raw)) << "released: the caller's now";
    ::close(raw);
}

// Callers return an invalid descriptor after a failed call and read errno after the
// descriptors they held went.
TEST(FileDescriptor, LeavesErrnoAlone) {
    FileDescriptor failed(::open("/no such folder/x", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(failed.Valid());
    EXPECT_EQ(errno, ENOENT);
    {
        const FileDescriptor open(OpenNull());
        errno = ENOENT;
    }
    EXPECT_EQ(errno, ENOENT);
    FileDescriptor target(OpenNull());
    errno = ELOOP;
    target = std::move(failed);
    EXPECT_EQ(errno, ELOOP);
}

} // namespace
