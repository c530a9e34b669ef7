// A seam for the tests of quorbel-export: loaded with LD_PRELOAD, it holds
// the program at one step of the write path's end until a signal ends it, and
// says it is held by making the file named in QUORBEL_HELD_MARK. The step is
// named in QUORBEL_HELD_STEP:
//   file-sync      the sync of the new file (before the check and the move)
//   before-rename  the move, before it is made
//   after-rename   the move, made, before the program hears of its result
//   folder-sync    the sync of the folder (after the move)
// Without QUORBEL_HELD_STEP every call goes on to the system's.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool holdsAt(const char *step) {
    const char *held = std::getenv("QUORBEL_HELD_STEP");
    return held && std::strcmp(held, step) == 0;
}

// Says it is held, then waits for the signal, whose handler ends the program.
void hold() {
    if (const char *mark = std::getenv("QUORBEL_HELD_MARK")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    for (;;)
        ::pause();
}

template <typename Function> Function next(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd) {
    static const auto systemFsync = next<int (*)(int)>("fsync");
    struct stat status;
    if (::fstat(fd, &status) == 0 && ((S_ISREG(status.st_mode) && holdsAt("file-sync")) ||
                                      (S_ISDIR(status.st_mode) && holdsAt("folder-sync"))))
        hold();
    return systemFsync(fd);
}

extern "C" int rename(const char *from, const char *to) {
    static const auto systemRename = next<int (*)(const char *, const char *)>("rename");
    if (holdsAt("before-rename"))
        hold();
    const int result = systemRename(from, to);
    if (holdsAt("after-rename"))
        hold();
    return result;
}
