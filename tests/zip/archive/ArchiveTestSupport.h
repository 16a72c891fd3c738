#pragma once

// Helpers of the archive tests: a monitor that records every callback, an archive that
// shows its protected state, sources that fail on demand, and file builders with modes,
// dates and AppleDouble companions.

#include "platform/AppleDouble.h"
#include "platform/Date.h"
#include "platform/FolderItem.h"
#include "streams/SeqDataInputStream.h"
#include "streams/StringReader.h"
#include "support/TestSupport.h"
#include "zip/archive/ZipArchive.h"
#include "zip/entry/ZipEntry.h"
#include "zip/entry/ZipProgressNotifier.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

// Exposes what the tests need to see or to set up of an archive's inner state.
class TestArchive : public ZipArchive {
public:
    using ZipArchiveBase::centralDirCorrupted;
    using ZipArchiveBase::comment_;
    using ZipArchiveBase::d;
    using ZipArchiveBase::errmsg;
    using ZipArchiveBase::startOfDirInArchive;
    using ZipArchiveBase::z_zip;
};

struct MonitorEvent {
    enum Kind { Error, Starting, Progress } kind;
    std::string item; // native path, "" for none
    int64_t code = 0;
    std::string message;
    bool fatal = false; // abort as it came in to ZipFileError
    int64_t total = 0;
    int64_t done = 0;
};

// Records the callbacks; the hooks may answer abort or act on the file system.
class RecordingMonitor : public ZipProgressNotifier {
public:
    std::vector<MonitorEvent> events;
    std::function<void(const MonitorEvent&, bool& abort)> onError;
    std::function<void(const MonitorEvent&, bool& abort)> onStarting;
    std::function<void(const MonitorEvent&, bool& abort)> onProgress;

    void ZipFileError(FolderItemPtr item, int64_t code, const std::string& message, bool& abort) override {
        events.push_back({MonitorEvent::Error, item ? item->NativePath() : "", code, message, abort, 0, 0});
        if (onError) {
            onError(events.back(), abort);
        }
    }
    void ZipFileStarting(FolderItemPtr item, bool& abort) override {
        events.push_back({MonitorEvent::Starting, item ? item->NativePath() : "", 0, "", false, 0, 0});
        if (onStarting) {
            onStarting(events.back(), abort);
        }
    }
    void ZipProgress(ZipEntry* entry, int64_t total, int64_t done, bool& abort) override {
        events.push_back({MonitorEvent::Progress, entry ? entry->RawPath() : "", 0, "", false, total, done});
        if (onProgress) {
            onProgress(events.back(), abort);
        }
    }

    std::vector<MonitorEvent> Only(MonitorEvent::Kind kind) const {
        std::vector<MonitorEvent> out;
        for (const MonitorEvent& e : events) {
            if (e.kind == kind) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::vector<int64_t> DoneValues() const {
        std::vector<int64_t> out;
        for (const MonitorEvent& e : Only(MonitorEvent::Progress)) {
            out.push_back(e.done);
        }
        return out;
    }
};

// A source over fixed bytes that counts its opens and reads and can refuse to open.
class ScriptedSource : public SeqDataInputStream {
public:
    explicit ScriptedSource(std::string bytes, bool opens = true) : mBytes(std::move(bytes)), mOpens(opens) {}

    int opened = 0;
    int closed = 0;
    std::vector<int64_t> reads; // the counts asked for

    void ClearError() override {}
    void Close() override { ++closed; }
    bool Eof() override { return mPos >= mBytes.size(); }
    void GetErrorDescription(int64_t& code, std::string& text) override {
        code = mOpens ? 0 : -1;
        text = mOpens ? "" : "refused";
    }
    bool HadError() override { return !mOpens; }
    bool Open() override {
        ++opened;
        return mOpens;
    }
    std::string Read(int64_t count) override {
        reads.push_back(count);
        const std::string out = mBytes.substr(std::min(mPos, mBytes.size()), static_cast<size_t>(count));
        mPos += out.size();
        return out;
    }
    bool Skip(uint64_t count) override {
        mPos += count;
        return mPos <= mBytes.size();
    }

private:
    std::string mBytes;
    bool mOpens;
    size_t mPos = 0;
};

// The MacBinary modes by name.
constexpr auto kNoMacBinary = ZipArchive::MacBinaryMode::None;
constexpr auto kForkedMacBinary = ZipArchive::MacBinaryMode::ItemsWithFork;
constexpr auto kAllMacBinary = ZipArchive::MacBinaryMode::EveryItem;

// The date every test file gets unless it asks for another: odd seconds, which MS-DOS
// dates round down.
inline Date TestDate() { return Date::FromFields(2024, 7, 15, 14, 30, 57); }
inline std::array<int, 6> TestDateFields() { return {2024, 7, 15, 14, 30, 56}; }

inline void SetTimes(const std::string& path, const Date& when) {
    const timespec times[2] = {{static_cast<time_t>(when.UnixTime()), 0},
                               {static_cast<time_t>(when.UnixTime()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Adds text as the member name (compressed, dated TestDate()); the add's result.
inline int64_t AddText(ZipArchive& zar, const std::string& name, const std::string& text) {
    return zar.AddItemByStreams(std::make_shared<StringReader>(text), static_cast<int64_t>(text.size()),
                                nullptr, 0, nullptr, name, nullptr, TestDate(), true);
}

// A file with its content, mode and date.
void MakeFile(const std::string& path, const std::string& content, mode_t mode = 0644,
              const Date& when = TestDate());
void MakeFolder(const std::string& path, mode_t mode = 0755, const Date& when = TestDate());
void MakeLink(const std::string& path, const std::string& target, const Date& when = TestDate());
// The AppleDouble companion of path with Finder info (type, flags) and, when given, a
// resource fork.
void MakeCompanion(const std::string& path, const std::string& type, uint16_t finderFlags,
                   const std::string& resourceFork = {});

// Little-endian field of bytes.
uint32_t Le(const std::string& bytes, size_t offset, size_t width);

// The kill tests: a change of an archive reports its steps (ZipArchiveBase::z_compactionStep).
// CountSteps runs change here and returns how many steps it took, its own result in result;
// KilledAtStep runs it in a child process that SIGKILL ends at the kill-th step, and says
// whether the child died so.
int CountSteps(const std::function<int()>& change, int& result);
bool KilledAtStep(int kill, const std::function<int()>& change);
