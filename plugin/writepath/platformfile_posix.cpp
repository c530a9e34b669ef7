// The file system's primitives on POSIX systems: stat(2), open(2) with
// O_EXCL, fchown(2), fchmod(2), write(2), fsync(2), close(2), rename(2) and
// unlink(2). Extended attributes and ACLs of an earlier file are not carried
// over.
#include "platformfile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platformfile {

const bool pathsAreUtf8 = false;
const char separators[] = "/";

namespace {

// As many links as the system follows in one path.
const int maximumLinksFollowed = 40;

bool fail(std::string *reason) {
    *reason = std::strerror(errno);
    return false;
}

Kind kindOf(mode_t mode) {
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    return Kind::Other;
}

// The append-only and immutable attributes, where the system tells them.
void readAttributes(const std::string &path, Status *status) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx extended;
    if (::statx(AT_FDCWD, path.c_str(), 0, 0, &extended) != 0)
        return;
    if (extended.stx_attributes_mask & STATX_ATTR_APPEND)
        status->appendOnly = (extended.stx_attributes & STATX_ATTR_APPEND) != 0;
    if (extended.stx_attributes_mask & STATX_ATTR_IMMUTABLE)
        status->immutable = (extended.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
#else
    (void)path;
    (void)status;
#endif
}

bool statusOf(const std::string &path, Status *status, std::string *reason) {
    *status = Status();
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        return fail(reason);
    }
    status->kind = kindOf(info.st_mode);
    status->mode = unsigned(info.st_mode & 07777);
    status->owner = unsigned(info.st_uid);
    status->group = unsigned(info.st_gid);
    status->links = static_cast<unsigned long>(info.st_nlink);
    status->ownedByCaller = info.st_uid == ::geteuid() || ::geteuid() == 0;
    // A folder is written by making and removing files in it, which also
    // needs the right to search it.
    const int wanted = status->kind == Kind::Folder ? W_OK | X_OK : W_OK;
    if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0) {
        // EPERM: an immutable file or folder.
        if (errno != EACCES && errno != EPERM)
            return fail(reason);
        status->writable = false;
    }
    if (status->kind == Kind::Regular || status->kind == Kind::Folder)
        readAttributes(path, status);
    return true;
}

bool resolvePath(const std::string &path, std::string *resolved, std::string *reason) {
    char whole[PATH_MAX];
    if (::realpath(path.c_str(), whole)) {
        *resolved = whole;
        return true;
    }
    if (errno != ENOENT)
        return fail(reason);
    // A missing path: the path itself, or, for a dangling symlink, the end of
    // its chain of links.
    std::string current = path;
    for (int links = 0; links < maximumLinksFollowed; ++links) {
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            *resolved = current;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return fail(reason);
        const std::string named(target, std::size_t(length));
        const std::string::size_type slash = current.rfind('/');
        current = named[0] == '/' || slash == std::string::npos
                      ? named
                      : current.substr(0, slash + 1) + named;
    }
    errno = ELOOP;
    return fail(reason);
}

bool openExclusive(const std::string &path, Handle *handle, bool *taken, std::string *reason) {
    *taken = false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *taken = errno == EEXIST;
        return fail(reason);
    }
    *handle = fd;
    return true;
}

bool setOwner(Handle handle, unsigned owner, unsigned group, std::string *reason) {
    struct stat status;
    if (::fstat(int(handle), &status) != 0)
        return fail(reason);
    if (status.st_uid == uid_t(owner) && status.st_gid == gid_t(group))
        return true;
    return ::fchown(int(handle), uid_t(owner), gid_t(group)) == 0 || fail(reason);
}

bool setMode(Handle handle, unsigned mode, std::string *reason) {
    return ::fchmod(int(handle), mode_t(mode)) == 0 || fail(reason);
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

// Not retried on EINTR: on Linux the descriptor is gone whatever close
// returned, and a second close could close another thread's new file.
bool closeFile(Handle handle, std::string *reason) {
    return ::close(int(handle)) == 0 || fail(reason);
}

bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
    return ::rename(from.c_str(), to.c_str()) == 0 || fail(reason);
}

bool removeFile(const std::string &path, std::string *reason) {
    return ::unlink(path.c_str()) == 0 || fail(reason);
}

bool syncFolder(const std::string &folder, std::string *reason) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail(reason);
    bool synced = ::fsync(fd) == 0;
    // Some file systems can't sync a folder; there is nothing more to do.
    if (!synced && (errno == EINVAL || errno == ENOTSUP))
        synced = true;
    if (!synced)
        fail(reason);
    ::close(fd);
    return synced;
}

std::size_t nameLimit(const std::string &folder) {
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : NAME_MAX;
}

std::size_t nameLength(const std::string &name) {
    return name.size();
}

} // namespace

const Operations &systemOperations() {
    static const Operations operations = {
        statusOf,  resolvePath, openExclusive, setOwner,   setMode,   writeAllBytes, syncFile,
        closeFile, replaceFile, removeFile,    syncFolder, nameLimit, nameLength};
    return operations;
}

} // namespace platformfile
