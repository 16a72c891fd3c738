#pragma once

// Starting the real program as a launcher or a script would: no window manager, no
// display, settings in a folder of the test's own.

#include "support/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The command line that runs the program on arguments: as the user "nobody" when asNobody
// (and the test runs as root, for whom no file is unreadable), in folder when not empty.
inline std::vector<std::string> ProgramArgv(const TempDir& config, const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& environment = {},
                                            bool asNobody = false, const std::string& folder = {}) {
    std::vector<std::string> argv;
    if (asNobody && ::geteuid() == 0) {
        argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.insert(argv.end(), {"env"});
    if (!folder.empty()) {
        argv.insert(argv.end(), {"-C", folder});
    }
    argv.insert(argv.end(), {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config.Path().string(),
                             "XDG_CACHE_HOME=" + (config / "cache")});
    argv.insert(argv.end(), environment.begin(), environment.end());
    // A hang is a failure, not a stuck test run.
    argv.insert(argv.end(), {"timeout", std::to_string(kHangGuardMs / 1000), BRISVANE_EXECUTABLE});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// The names in folder, sorted.
inline std::vector<std::string> FolderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A program started in the background, its output in a file.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv, const std::string& outputPath) {
        mPid = ::fork();
        if (mPid == 0) {
            const int out = ::open(outputPath.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Background() {
        if (mPid > 0 && !mWaited) {
            ::kill(mPid, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return mPid; }
    int Wait() {
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mWaited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t mPid = -1;
    bool mWaited = false;
};
