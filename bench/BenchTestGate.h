#pragma once

// Where a test holds a benchmark at one moment of its work, so that it can look at the disk
// or send a signal then, on an event rather than after a sleep. The test makes a FIFO and
// names it in the benchmark's gate variable; the benchmark opens it for reading at that
// moment, which returns once the test has opened it for writing, and goes on when the test
// closes it.

#include <fcntl.h>
#include <unistd.h>

inline void WaitAtTestGate(const char* fifo) {
    const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char byte = 0;
        while (::read(fd, &byte, 1) > 0) {
        }
        ::close(fd);
    }
}
