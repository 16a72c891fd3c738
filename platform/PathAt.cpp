#include "platform/PathAt.h"

#include "platform/FileDescriptor.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>

namespace {

// Each step opens at most this many bytes of path: far below PATH_MAX, far above a name.
constexpr size_t kStep = 2048;

} // namespace

class PathAt::Handle {
public:
    Handle(FileDescriptor fd, std::string path) : mFd(std::move(fd)), mPath(std::move(path)) {}

    int Fd() const { return mFd.Get(); }
    const std::string& Path() const { return mPath; }

private:
    FileDescriptor mFd;
    std::string mPath;
};

namespace {

thread_local std::shared_ptr<const PathAt::Handle> tLastParent;

// Opens below dir the path piece (relative unless dir is AT_FDCWD), in steps of at most
// kStep bytes. The folder, or an invalid descriptor with errno set. dir stays open.
FileDescriptor OpenSteps(int dir, std::string_view piece) {
    FileDescriptor current; // the step reached so far; dir until the first step
    size_t at = 0;
    if (piece.empty()) {
        errno = ENOENT;
    }
    while (at < piece.size()) {
        const int from = current.Valid() ? current.Get() : dir;
        while (from != AT_FDCWD && at < piece.size() && piece[at] == '/') {
            ++at; // relative to the folder opened before: "/a/b" below it is "a/b"
        }
        size_t end = piece.size();
        if (end - at > kStep) {
            end = piece.rfind('/', at + kStep);
            if (end == std::string_view::npos || end <= at) {
                end = piece.find('/', at + 1);
                if (end == std::string_view::npos) {
                    end = piece.size();
                }
            }
        }
        const std::string step(piece.substr(at, end - at));
        // O_PATH: only a place to name things from, so a folder that may be searched but
        // not read is still reached, as a path lookup would.
        const int next = step.empty() ? -1 : ::openat(from, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (step.empty()) {
            errno = ENOENT;
        }
        current = FileDescriptor(next); // the step before is closed; errno stays
        if (!current.Valid()) {
            return current;
        }
        at = end;
    }
    return current;
}

} // namespace

PathAt::PathAt(const std::string& path) : mDir(AT_FDCWD) {
    const size_t slash = path.rfind('/');
    if (path.size() < PATH_MAX || slash == std::string::npos || slash == 0) {
        mName = path;
        return;
    }
    mName = path.substr(slash + 1);
    const std::string_view parent(path.data(), slash);
    std::shared_ptr<const Handle> last = tLastParent;
    if (last && last->Path() == parent) {
        mHandle = std::move(last);
        mDir = mHandle->Fd();
        return;
    }
    const bool below = last && parent.size() > last->Path().size() &&
                       parent.substr(0, last->Path().size()) == last->Path() &&
                       parent[last->Path().size()] == '/';
    // Further down from the last parent: only the rest of the way.
    FileDescriptor fd =
        below ? OpenSteps(last->Fd(), parent.substr(last->Path().size())) : OpenSteps(AT_FDCWD, parent);
    if (!fd.Valid()) {
        mError = errno;
        mDir = -1;
        return;
    }
    mHandle = std::make_shared<const Handle>(std::move(fd), std::string(parent));
    tLastParent = mHandle;
    mDir = mHandle->Fd();
}
