/*
 * Builds files, folders, links and companions with given modes and times, decodes little-endian
 * fields, and runs archive changes under a step hook. CountSteps and KilledAtStep share two
 * counters through the hook CountOrKill: the first disables the kill and counts, the second forks
 * so that the signal ends the child alone.
 */
#include "ArchiveTestSupport.h"

#include "support/TestSupport.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

void MakeFile(const std::string& path, const std::string& content, mode_t mode, const Date& when) {
    WriteFile(path, content);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    SetTimes(path, when);
}

void MakeFolder(const std::string& path, mode_t mode, const Date& when) {
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    // The umask can clear bits of the mode given to mkdir; chmod sets them exactly.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    SetTimes(path, when);
}

void MakeLink(const std::string& path, const std::string& target, const Date& when) {
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    SetTimes(path, when);
}

void MakeCompanion(const std::string& path, const std::string& type, uint16_t finderFlags,
                   const std::string& resourceFork) {
    AppleDouble companion;
    std::string info(32, '\0');
    info.replace(0, 4, type.substr(0, 4));
    companion.SetFinderInfo(info);
    companion.SetFinderFlags(finderFlags);
    if (!resourceFork.empty()) {
        companion.SetResourceFork(resourceFork);
    }
    int error = 0;
    ASSERT_TRUE(AppleDouble::Save(AppleDouble::CompanionPath(path), companion, error))
        << path << ": " << error;
}

uint32_t Le(const std::string& bytes, size_t offset, size_t width) {
    uint32_t value = 0;
    // From the highest byte down: bytes 34 12 with width 2 give 0x12, then 0x1234.
    for (size_t i = width; i-- > 0;) {
        value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
    }
    return value;
}

namespace {

int gStepsSeen = 0;
int gKillAtStep = -1;

void CountOrKill(const char* /*step*/) {
    ++gStepsSeen;
    if (gStepsSeen == gKillAtStep) {
        ::raise(SIGKILL);
    }
}

} // namespace

int CountSteps(const std::function<int()>& change, int& result) {
    ZipArchiveBase::z_compactionStep = CountOrKill;
    gStepsSeen = 0;
    // The count is at least 1 when compared, so -1 matches no step.
    gKillAtStep = -1;
    result = change();
    ZipArchiveBase::z_compactionStep = nullptr;
    return gStepsSeen;
}

bool KilledAtStep(int kill, const std::function<int()>& change) {
    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ZipArchiveBase::z_compactionStep = CountOrKill;
        // fork copied the parent's count, so it starts again.
        gStepsSeen = 0;
        gKillAtStep = kill;
        ::_exit(change());
    }
    int status = 0;
    // A change that ends before the kill-th step exits normally, which gives false.
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
