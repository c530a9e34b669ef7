// The safe replacement of a file on POSIX systems: open(2) with O_EXCL,
// write(2), fsync(2), close(2) and rename(2).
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

// Call it straight after the failed call, before anything else can change errno. It returns false
// so that callers can write "succeeded || fail(reason)".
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

// One write may take fewer bytes than asked: if it takes 4 of 10, the next round starts 4 bytes on
// with 6 left. After a failure part of the data may already be in the file.
bool writeAllBytes(Handle handle, const char *data, std::size_t size, std::string *reason) {
    while (size > 0) {
        const ssize_t written = ::write(int(handle), data, size);
        if (written < 0) {
            // A signal came before any byte was written, so the same range is tried again.
            if (errno == EINTR)
                continue;
            return fail(reason);
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

// A successful write may only have reached the system's cache; fsync brings out later disk errors
// while the earlier file is still in place.
bool syncFile(Handle handle, std::string *reason) {
    return ::fsync(int(handle)) == 0 || fail(reason);
}

bool closeFile(Handle handle, std::string *reason) {
    // Not repeated after EINTR: the descriptor may already be released and its number in use
    // elsewhere.
    return ::close(int(handle)) == 0 || fail(reason);
}

bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
    // Both paths must be on one file system, which is why createBeside uses the target's own
    // folder.
    return ::rename(from.c_str(), to.c_str()) == 0 || fail(reason);
}

} // namespace

TargetState inspectTarget(const std::string &path) {
    TargetState state;
    state.exists = false;
    state.replacedPath = path;
    state.mode = 0;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        // A missing target is made; any other reason ends the export here.
        if (errno != ENOENT)
            state.problem = std::strerror(errno);
        return state;
    }
    state.exists = true;
    if (!S_ISREG(status.st_mode)) {
        state.problem = kindOf(status.st_mode);
        return state;
    }
    // Drops the file type and keeps the permission bits: 0100644 becomes 0644.
    state.mode = unsigned(status.st_mode & 07777);
    char resolved[PATH_MAX];
    // With symbolic links resolved, the rename replaces the file they lead to and leaves the links
    // alone.
    if (::realpath(path.c_str(), resolved))
        state.replacedPath = resolved;
    else
        state.problem = std::strerror(errno);
    return state;
}

bool createBeside(const TargetState &target, Handle *handle, std::string *newPath,
                  std::string *reason) {
    // "/a/b.dbz" splits into "/a/" and "b.dbz"; without a slash the folder is empty, meaning the
    // current one.
    const std::string::size_type slash = target.replacedPath.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.replacedPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? target.replacedPath : target.replacedPath.substr(slash + 1);
    // Counts on across calls, so two files made within the same second get different names.
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%ld-%lx-%u.part", long(::getpid()),
                      static_cast<unsigned long>(std::time(nullptr)), ++attempt);
        const std::string candidate = folder + "." + name + suffix;
        // O_EXCL makes open fail if the name exists, so no other file is opened or overwritten.
        // The umask narrows 0666 for a new target.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(reason);
        }
        // The replacement keeps the earlier file's permissions.
        if (target.exists && ::fchmod(fd, mode_t(target.mode)) != 0) {
            // Comes before close and unlink, which could overwrite errno.
            fail(reason);
            ::close(fd);
            ::unlink(candidate.c_str());
            return false;
        }
        *handle = fd;
        *newPath = candidate;
        return true;
    }
    // All 100 names were taken; fail takes its text from errno.
    errno = EEXIST;
    return fail(reason);
}

const Operations &systemOperations() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // The initialisers must follow the order of the fields.
    static const Operations operations = {writeAllBytes, syncFile, closeFile, replaceFile};
    return operations;
}

void removeFile(const std::string &path) {
    ::unlink(path.c_str());
}

} // namespace platformfile
