#pragma once
// The file system's primitives beneath the save file, one implementation per
// platform (platformfile_posix.cpp, platformfile_windows.cpp): each does one
// system step and says what the system said. What to do with them (the new
// file beside the target, its name, owner and mode, the checks before the
// replace, the clean-up) is the save file's (savefile.cpp), written once.
// Plain C++ without Qt. Paths are UTF-8 where pathsAreUtf8 is true and in the
// local 8-bit encoding elsewhere; every failure gives the system's own error
// text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platformfile {

typedef std::intptr_t Handle;
const Handle noHandle = -1;

// Whether the platform's paths are UTF-8 (otherwise the local 8-bit
// encoding), and the characters that separate a path's parts.
extern const bool pathsAreUtf8;
extern const char separators[];

enum class Kind { Missing, Regular, Folder, Fifo, Socket, Device, Other };

// What the system tells of a path, after following symlinks. What a platform
// has no notion of keeps its default.
struct Status {
    Kind kind = Kind::Missing;
    // Permission bits (with set-user-ID, set-group-ID and sticky), owner and
    // group: POSIX.
    unsigned mode = 0;
    unsigned owner = 0;
    unsigned group = 0;
    // The names the file has (hard links).
    unsigned long links = 1;
    // Whether the caller may write the file; for a folder, make and remove
    // files in it.
    bool writable = true;
    // Whether the caller owns it, or may act as its owner (privileged).
    bool ownedByCaller = true;
    // The attributes that keep a file from being replaced or removed, where
    // the system tells them (Linux).
    bool appendOnly = false;
    bool immutable = false;
};

// The steps, one pointer each, so that tests can make any of them fail.
struct Operations {
    // What is at path, following symlinks. A missing path is Kind::Missing
    // and true; false with the reason when the system can't tell.
    bool (*status)(const std::string &path, Status *status, std::string *reason);
    // The file path leads to: the end of its chain of symlinks, also where
    // that end is missing (a dangling symlink), so that a link stays a link.
    bool (*resolve)(const std::string &path, std::string *resolved, std::string *reason);
    // Creates a new, empty file at path, open to read and write, never an
    // existing one: where the name is taken, false with *taken true.
    bool (*openExclusive)(const std::string &path, Handle *handle, bool *taken,
                          std::string *reason);
    // Gives the file the owner and the group (POSIX; where they already are,
    // nothing to do). False where the system refuses (a change of owner needs
    // privileges).
    bool (*setOwner)(Handle handle, unsigned owner, unsigned group, std::string *reason);
    // Gives the file the permission bits mode (POSIX; nothing to do on
    // Windows).
    bool (*setMode)(Handle handle, unsigned mode, std::string *reason);
    // Writes all size bytes.
    bool (*write)(Handle handle, const char *data, std::size_t size, std::string *reason);
    // Makes the written bytes durable on the disk.
    bool (*sync)(Handle handle, std::string *reason);
    // Closes the handle; it is gone whatever the result.
    bool (*close)(Handle handle, std::string *reason);
    // Moves the file at from over the file at to, in one step.
    bool (*replace)(const std::string &from, const std::string &to, std::string *reason);
    bool (*remove)(const std::string &path, std::string *reason);
    // Makes a folder's entries (a file moved into it) durable, where the
    // system can (POSIX); true where there is nothing to do.
    bool (*syncFolder)(const std::string &folder, std::string *reason);
    // The longest name the folder takes, in the units nameLength counts.
    std::size_t (*nameLimit)(const std::string &folder);
    // A name's length as the file system counts it: bytes (POSIX), UTF-16
    // code units (Windows).
    std::size_t (*nameLength)(const std::string &name);
};
// The platform's own steps.
const Operations &systemOperations();

} // namespace platformfile
