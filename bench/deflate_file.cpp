// Deflates a file the way the archive writer does (FileReader in 64 KiB chunks, ZLibDeflator
// at level -1 with its CRC on) and compares the speed with gzip -6 on the same file.
//
//   deflate_file FILE

#include "platform/FolderItem.h"
#include "streams/FileReader.h"
#include "streams/ZLibDeflator.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A megabyte is 10^6 bytes here, so 250,000,000 bytes in 2 s give 125. A zero duration gives 0
// instead of a division by zero.
double MBPerSecond(uint64_t bytes, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0;
}

// gzip -6 -c path > /dev/null; the time in seconds, or a negative value when it failed.
double TimeGzip(const char* path) {
    // The clock covers the fork, the start of gzip and its own reading of the file, up to the wait
    // that collects it.
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        // The child leaves by _exit, which flushes no stdio: main has already printed by now, and
        // buffered text copied by the fork would otherwise appear twice.
        if (null < 0 || dup2(null, 1) < 0)
            _exit(126);
        // The "--" keeps a path that starts with "-" from being read as an option. A missing gzip
        // falls through to status 127, which the parent turns into -1.
        execlp("gzip", "gzip", "-6", "-c", "--", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return Seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];

    FileReader reader(std::make_shared<FolderItem>(path));
    if (!reader.Open()) {
        std::fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    // The deflated bytes are only counted, then dropped, matching gzip's output to /dev/null.
    ZLibDeflator deflater(
        [&bytesOut](const uint8_t*, uint32_t length, std::any&) {
            bytesOut += length;
            return true;
        },
        -1);
    deflater.EnableCRCCalculation();
    const auto start = Clock::now();
    for (;;) {
        const std::string chunk = reader.Read(65536);
        if (chunk.empty())
            break;
        bytesIn += chunk.size();
        deflater.Write(chunk);
    }
    // Deflate holds back output until the stream ends, so bytesOut is complete only after this
    // call, which also belongs in the measured time.
    deflater.Finish();
    const double ours = Seconds(start);
    reader.Close();

    std::printf("input            %.1f MB\n", static_cast<double>(bytesIn) / 1e6);
    std::printf("ZLibDeflator -1  %.2f s  %.1f MB/s  output %.1f%% of input  CRC %08llx\n", ours,
                MBPerSecond(bytesIn, ours),
                bytesIn ? 100.0 * static_cast<double>(bytesOut) / static_cast<double>(bytesIn) : 0,
                static_cast<unsigned long long>(deflater.CRC()));
    const double gzip = TimeGzip(path);
    if (gzip < 0) {
        std::printf("gzip -6          failed or missing\n");
        return 0;
    }
    std::printf("gzip -6          %.2f s  %.1f MB/s\n", gzip, MBPerSecond(bytesIn, gzip));
    // Both sides handle the same input, so the speed ratio is the inverse of the times: gzip 3 s
    // and ours 2 s print 1.50.
    std::printf("speed ratio      %.2f (ZLibDeflator / gzip; 1 or more is as fast or faster)\n", gzip / ours);
    return 0;
}
