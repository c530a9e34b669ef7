#pragma once
// The file-system steps that replace a target file safely, one implementation
// per platform (platformfile_posix.cpp, platformfile_windows.cpp). Plain C++
// without Qt. Paths are UTF-8 on Windows and in the local 8-bit encoding
// elsewhere; every failure gives the system's own error text.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platformfile {

typedef std::intptr_t Handle;
const Handle noHandle = -1;

// What is at a target path before anything is written.
struct TargetState {
    bool exists;
    // The file a symlink leads to, or the path itself: the file to replace,
    // so that a link stays a link. For a dangling symlink, the missing file
    // it names, which is made.
    std::string replacedPath;
    // Why the target can't be replaced (not a regular file, write-protected),
    // empty if it can.
    std::string problem;
    // The permission bits, owner and group to give the new file (POSIX),
    // when the target exists.
    unsigned mode;
    unsigned owner;
    unsigned group;
};
TargetState inspectTarget(const std::string &path);

// The text of the problem of an existing target that can't be written.
const char writeProtectedProblem[] = "it is write-protected";

// The steps that tests can make fail, one pointer each.
struct Operations {
    // Gives the file the permission bits mode (POSIX; nothing to do on
    // Windows).
    bool (*setMode)(Handle handle, unsigned mode, std::string *reason);
    // Writes all size bytes.
    bool (*write)(Handle handle, const char *data, std::size_t size, std::string *reason);
    // Makes the written bytes durable on the disk.
    bool (*sync)(Handle handle, std::string *reason);
    bool (*close)(Handle handle, std::string *reason);
    // Moves the file at from over the file at to, in one step.
    bool (*replace)(const std::string &from, const std::string &to, std::string *reason);
};
// The platform's own steps.
const Operations &systemOperations();

// Creates a new, empty file with a unique name in the folder of
// target.replacedPath, exclusively (never an existing file), open for
// reading and writing. Its name fits the folder's limit on a name: the part
// taken from the target is shortened where needed. When the target exists it
// gets the target's owner and group where the system allows, then the
// target's permission bits through operations.setMode; where the owner or
// group could not be kept, the bits without set-user-ID and set-group-ID. A
// file whose bits can't be given is removed: false with the reason.
bool createBeside(const TargetState &target, const Operations &operations, Handle *handle,
                  std::string *newPath, std::string *reason);

// Removes a file; used to clean up, so no result.
void removeFile(const std::string &path);

} // namespace platformfile
