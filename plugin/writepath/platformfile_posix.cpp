// The safe replacement of a file on POSIX systems: open(2) with O_EXCL,
// write(2), fsync(2), close(2) and rename(2). Extended attributes and ACLs
// of the earlier file are not carried over.
#include "platformfile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformfile {

namespace {

// As many links as the system follows in one path.
const int maximumLinksFollowed = 40;

bool fail(std::string *reason) {
    *reason = std::strerror(errno);
    return false;
}

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "it is a folder, not a regular file";
    if (S_ISFIFO(mode))
        return "it is a FIFO, not a regular file";
    if (S_ISSOCK(mode))
        return "it is a socket, not a regular file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "it is a device, not a regular file";
    return "it is not a regular file";
}

bool writeAllBytes(Handle handle, const char *data, std::size_t size, std::string *reason) {
    while (size > 0) {
        const ssize_t written = ::write(int(handle), data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return fail(reason);
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

bool syncFile(Handle handle, std::string *reason) {
    return ::fsync(int(handle)) == 0 || fail(reason);
}

bool closeFile(Handle handle, std::string *reason) {
    return ::close(int(handle)) == 0 || fail(reason);
}

bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
    return ::rename(from.c_str(), to.c_str()) == 0 || fail(reason);
}

// The missing file a missing path names: the path itself, or, for a dangling
// symlink, the end of its chain of links, so that the link stays and leads to
// the file made. False with the reason for a chain that loops or a link that
// can't be read.
bool missingFileNamed(const std::string &path, std::string *missing, std::string *problem) {
    std::string current = path;
    for (int links = 0; links < maximumLinksFollowed; ++links) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *missing = current;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0) {
            *problem = std::strerror(errno);
            return false;
        }
        const std::string named(target, std::size_t(length));
        const std::string::size_type slash = current.rfind('/');
        current = named[0] == '/' || slash == std::string::npos
                      ? named
                      : current.substr(0, slash + 1) + named;
    }
    *problem = std::strerror(ELOOP);
    return false;
}

// The new file's name: "." + name + suffix within nameLimit bytes, the part
// from the target shortened where needed, never inside a UTF-8 sequence.
std::string newFileName(const std::string &name, const std::string &suffix, std::size_t nameLimit) {
    const std::size_t room = nameLimit > suffix.size() + 1 ? nameLimit - suffix.size() - 1 : 0;
    std::size_t kept = name.size() < room ? name.size() : room;
    while (kept > 0 && kept < name.size() &&
           (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
        --kept;
    return "." + name.substr(0, kept) + suffix;
}

bool setFileMode(Handle handle, unsigned mode, std::string *reason) {
    return ::fchmod(int(handle), mode_t(mode)) == 0 || fail(reason);
}

// The earlier file's owner and group where the system allows (a change of
// owner needs privileges), then its permission bits; a file whose owner or
// group could not be kept loses set-user-ID and set-group-ID, so that it never
// runs with the rights of someone other than its owner.
bool keepOwnerAndMode(int fd, const TargetState &target, const Operations &operations,
                      std::string *reason) {
    mode_t mode = mode_t(target.mode);
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return fail(reason);
    if ((status.st_uid != uid_t(target.owner) || status.st_gid != gid_t(target.group)) &&
        ::fchown(fd, uid_t(target.owner), gid_t(target.group)) != 0)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    return operations.setMode(fd, unsigned(mode), reason);
}

} // namespace

TargetState inspectTarget(const std::string &path) {
    TargetState state;
    state.exists = false;
    state.replacedPath = path;
    state.mode = 0;
    state.owner = 0;
    state.group = 0;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        // A missing target is made; any other reason ends the export here.
        if (errno != ENOENT)
            state.problem = std::strerror(errno);
        else
            missingFileNamed(path, &state.replacedPath, &state.problem);
        return state;
    }
    state.exists = true;
    if (!S_ISREG(status.st_mode)) {
        state.problem = kindOf(status.st_mode);
        return state;
    }
    state.mode = unsigned(status.st_mode & 07777);
    state.owner = unsigned(status.st_uid);
    state.group = unsigned(status.st_gid);
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        state.problem = std::strerror(errno);
        return state;
    }
    state.replacedPath = resolved;
    // The move would replace a file its owner protected from writing: refused,
    // as a program that opened the file to write it would be.
    if (::faccessat(AT_FDCWD, resolved, W_OK, AT_EACCESS) != 0)
        state.problem = errno == EACCES ? writeProtectedProblem : std::strerror(errno);
    return state;
}

bool createBeside(const TargetState &target, const Operations &operations, Handle *handle,
                  std::string *newPath, std::string *reason) {
    const std::string::size_type slash = target.replacedPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.replacedPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? target.replacedPath : target.replacedPath.substr(slash + 1);
    const long folderLimit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameLimit = folderLimit > 0 ? std::size_t(folderLimit) : NAME_MAX;
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld-%lx-%u.part", long(::getpid()),
                      static_cast<unsigned long>(std::time(nullptr)), ++attempt);
        const std::string candidate = folder + newFileName(name, suffix, nameLimit);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(reason);
        }
        if (target.exists && !keepOwnerAndMode(fd, target, operations, reason)) {
            ::close(fd);
            ::unlink(candidate.c_str());
            return false;
        }
        *handle = fd;
        *newPath = candidate;
        return true;
    }
    errno = EEXIST;
    return fail(reason);
}

const Operations &systemOperations() {
    static const Operations operations = {setFileMode, writeAllBytes, syncFile, closeFile,
                                          replaceFile};
    return operations;
}

void removeFile(const std::string &path) {
    ::unlink(path.c_str());
}

} // namespace platformfile
