/*
 * Gives tests real system resources: temporary folders, small mounted file systems, child
 * processes, special files and a FIFO gate. SmallFileSystem mounts over its own TempDir, which is
 * destroyed only after the unmount. HaveTool is built on RunCommand, and MakeSpecialFiles on
 * MakeSocket. Failures to set up a folder, a pipe or a file's contents throw, whereas things a
 * machine may refuse, such as mounts, sockets and devices, are reported through results so that a
 * test can adapt.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brisvane-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempDir::~TempDir() {
    // The calls below report through ec instead of throwing, since this is a destructor. Removal
    // is best effort.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(
             mPath, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so without the second check a link to a folder outside would
        // have its target's permissions changed. The change is made before the iterator moves on
        // into the folder, which lets it enter one that was closed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(mPath, ec);
}

SmallFileSystem::SmallFileSystem(size_t bytes, bool readOnly) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", mFolder.Path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0) {
        mMounted = true;
    } else {
        mWhy = std::string("cannot mount a small file system here (") + std::strerror(errno) + ")";
    }
}

SmallFileSystem::~SmallFileSystem() {
    // Detached, so a descriptor still open on it cannot keep it mounted; the folder is
    // then empty again for TempDir to remove.
    if (mMounted) {
        ::umount2(mFolder.Path().c_str(), MNT_DETACH);
    }
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    // Inserting an empty file sets the fail bit on s, but str() still returns the empty string
    // that is wanted.
    s << in.rdbuf();
    return s.str();
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& stdinText) {
    int inPipe[2], outPipe[2];
    // Close-on-exec drops the child's extra pipe ends when the command starts. If it kept the
    // writing end of its own input, it would never see end-of-file there.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 stay open in the
        // command.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        // execvp finds the end of the arguments by this null pointer.
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if execvp fails; 127 is also what a shell returns for a command it cannot
        // find. _exit skips the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    close(inPipe[0]);
    // While the parent held this writing end, reading the output would never reach end-of-file.
    close(outPipe[1]);
    CommandResult result;
    size_t written = 0;
    bool inOpen = true;
    // With nothing to send, the input is closed at once, so a command that reads it sees
    // end-of-file.
    if (stdinText.empty()) {
        close(inPipe[1]);
        inOpen = false;
    }
    for (;;) {
        // poll ignores a negative descriptor, so once the input is closed only the output is
        // waited for.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {inOpen ? inPipe[1] : -1, POLLOUT, 0}};
        if (poll(fds, 2, -1) < 0)
            break;
        if (inOpen && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(inPipe[1], stdinText.data() + written, stdinText.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            // Closing after the last byte is what tells the command that its input is complete.
            if (n <= 0 || written == stdinText.size()) {
                close(inPipe[1]);
                inOpen = false;
            }
        }
        // A hang-up can be reported while output is still in the pipe, so reading goes on until
        // read returns 0.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[65536];
            ssize_t n = read(outPipe[0], buf, sizeof buf);
            if (n <= 0)
                break;
            result.output.append(buf, static_cast<size_t>(n));
        }
    }
    if (inOpen)
        close(inPipe[1]);
    close(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A command ended by a signal has no exit status and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveTool(const std::string& name) {
    // The name is passed as $0 rather than pasted into the script, so spaces or quotes in it are
    // not parsed by the shell.
    return RunCommand({"sh", "-c", "command -v \"$0\" >/dev/null", name}).exitCode == 0;
}

bool MakeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path of exactly this size is refused as well, which leaves room for the closing null that
    // the zeroed address supplies.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // bind creates the file and fails if the path already exists. Closing the descriptor does not
    // remove it.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

std::vector<std::string> MakeSpecialFiles(const std::string& folder) {
    // A kind that cannot be made is left out, so callers should go by the returned names and not
    // expect all three.
    std::vector<std::string> made;
    if (::mkfifo((folder + "/pipe").c_str(), 0644) == 0) {
        made.emplace_back("pipe");
    }
    if (MakeSocket(folder + "/socket")) {
        made.emplace_back("socket");
    }
    if (::mknod((folder + "/device").c_str(), S_IFCHR | 0644, ::makedev(1, 3)) == 0) {
        made.emplace_back("device");
    }
    return made;
}

std::string PseudoRandomBytes(size_t count, uint32_t seed) {
    std::string out(count, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < count; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after short cycles.
        // With seed 0 the first x is 0x3C6EF35F, giving 0x3C.
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

int OpenGateWhileAlive(const std::string& gate, int alive) {
    // The open blocks until the program opens the gate for reading; an ended program never
    // does, and then a reader from here lets the open return.
    int writer = -1;
    int opened[2];
    if (::pipe2(opened, O_CLOEXEC) != 0) {
        return -1;
    }
    // The blocking open gets its own thread so that this one can watch alive meanwhile. The byte
    // is sent even if the open fails, and -1 is then returned.
    std::thread opener([&] {
        writer = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
        const char done = 1;
        (void)!::write(opened[1], &done, 1);
    });
    // poll reports a hang-up on alive without being asked for it, so the end of the program wakes
    // this wait.
    pollfd events[2] = {{opened[0], POLLIN, 0}, {alive, POLLIN, 0}};
    ::poll(events, 2, kHangGuardMs);
    // Only the opener's byte counts, so if both events are there the gate is taken as reached.
    const bool waiting = (events[0].revents & POLLIN) != 0;
    if (!waiting) {
        // A non-blocking open for reading succeeds on a FIFO without a writer, which frees the
        // opener. Joining before this would hang.
        const int reader = ::open(gate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        opener.join();
        ::close(reader);
        // This end was opened only thanks to the reader above, not the program, so it is closed
        // and not returned.
        if (writer >= 0) {
            ::close(writer);
        }
        writer = -1;
    } else {
        // writer is set by the other thread, so it may be read only after the join.
        opener.join();
    }
    ::close(opened[0]);
    ::close(opened[1]);
    return writer;
}
