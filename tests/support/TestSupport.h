#pragma once

// Helpers shared by the test programs: temporary folders, files and peer tools.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A fresh folder under the system temp folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return (mPath / name).string(); }

private:
    std::filesystem::path mPath;
};

// A tmpfs of a given size mounted on a fresh folder and unmounted at the end: a disk that
// fills up, or, read-only, one that takes no file at all. Mounting needs root; where it is
// refused, Mounted() is false and Why() says so, for GTEST_SKIP.
class SmallFileSystem {
public:
    explicit SmallFileSystem(size_t bytes, bool readOnly = false);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return mMounted; }
    const std::string& Why() const { return mWhy; }
    std::string Path() const { return mFolder.Path().string(); }
    std::string operator/(const std::string& name) const { return mFolder / name; }

private:
    TempDir mFolder;
    bool mMounted = false;
    std::string mWhy;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs argv without a shell (no quoting troubles with Japanese or odd names).
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& stdinText = {});
bool HaveTool(const std::string& name);

// A Unix socket bound at path (the socket itself closed, its file left); false when it
// cannot be made (a path longer than a socket address holds, say).
bool MakeSocket(const std::string& path);

// Files that are neither regular files, folders nor links, made in folder: a FIFO
// "pipe", a socket "socket" and, where this user may make one (root), a character device
// "device" with the numbers of /dev/null. Returns the names made, in that order.
std::vector<std::string> MakeSpecialFiles(const std::string& folder);

// Deterministic bytes that deflate poorly (a simple LCG), for size and round-trip tests.
std::string PseudoRandomBytes(size_t count, uint32_t seed = 1);

// How long a test waits for something a correct program always does before it calls the
// program hung. Waits return as soon as their condition holds, so this only bounds a
// failing run: a loaded two-core machine under sanitizers has taken 90 s for a job that
// takes one on a quiet one.
inline constexpr int kHangGuardMs = 600000;

// Opens for writing the gate (a FIFO) at which a program under test waits, opening it for
// reading, once it has reached the point the test holds it at. alive is the read end of a
// pipe whose write end only the program holds: it reads end-of-file when the program ends.
// Returns the gate's writing end, which lets the program go on when closed, or -1 when the
// program ended without reaching the gate.
int OpenGateWhileAlive(const std::string& gate, int alive);

// Pins the local time zone (dates in archives are local time) and restores the old one.
class ScopedTZ {
public:
    explicit ScopedTZ(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            mOld = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTZ() {
        if (mOld) {
            ::setenv("TZ", mOld->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    ScopedTZ(const ScopedTZ&) = delete;
    ScopedTZ& operator=(const ScopedTZ&) = delete;

private:
    std::optional<std::string> mOld;
};
