// The contract of the file system's primitives beneath the save file: one
// table of cases that every platform's primitives pass, built and run here
// natively and, for Windows, with MinGW-w64 under Wine
// (.ci/windows-file-replacement). Plain C++ without Qt or a test framework,
// so that it builds wherever the primitives do; what differs between the
// platforms (modes, the units of a name) is said in the case.
#include "plugin/writepath/platformfile.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using platformfile::Handle;
using platformfile::Kind;
using platformfile::Status;

// Within this namespace the name hides the C library's system(), so the cases read as calls on the
// platform's own table of operations.
const platformfile::Operations &system() {
    return platformfile::systemOperations();
}

// A folder of its own for each case, removed after it with what it holds.
class Folder {
public:
    // On POSIX a failed mkdtemp leaves m_path empty; main looks for that before it runs the case.
    Folder() {
#ifdef _WIN32
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        // The process id keeps two runs at the same time apart, and the counter keeps the folders
        // of one run apart.
        static unsigned count = 0;
        char name[64];
        std::snprintf(name, sizeof name, "platformfile-%lu-%u",
                      static_cast<unsigned long>(GetCurrentProcessId()), ++count);
        // GetTempPathA gives a path that ends in a backslash, so the name follows without a
        // separator.
        m_path = std::string(temp) + name;
        CreateDirectoryA(m_path.c_str(), NULL);
#else
        // mkdtemp writes the chosen letters over the six X's, so this has to be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/platformfile-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
#endif
    }
    // The files go first, because the system's call removes a folder only when it is empty. The
    // cleaning uses the same remove primitive that the cases test.
    ~Folder() {
        // The list may hold names that were never created, or that the case has moved or removed.
        // Their removal fails, and the reason lands in m_ignored.
        for (const std::string &made : m_made)
            system().remove(made, &m_ignored);
#ifdef _WIN32
        RemoveDirectoryA(m_path.c_str());
#else
        ::rmdir(m_path.c_str());
#endif
    }
    // A copy would remove the folder and its files when it is destroyed, while the other object
    // still works in them.
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    const std::string &path() const {
        return m_path;
    }
    // A path in the folder; the file there, if any, is removed at the end.
    std::string file(const std::string &name) {
        const std::string made = m_path + platformfile::separators[0] + name;
        // Noted before the file exists, so that a case which returns early at a failed expectation
        // still has its files removed.
        m_made.push_back(made);
        return made;
    }

private:
    std::string m_path;
    std::vector<std::string> m_made;
    std::string m_ignored;
};

// Reads with C stdio and not with the primitives, so that what they wrote is checked by other
// means. A file that can't be opened reads as empty, so a case that expects no bytes has to check
// separately that the file is there.
std::string readAll(const std::string &path) {
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// A new file holding bytes, made through the primitives.
bool makeFile(const std::string &path, const std::string &bytes, std::string *reason) {
    Handle handle = platformfile::noHandle;
    bool taken = false;
    // A failed open returns here, before there is a handle to close. The caller learns the reason
    // but not whether the name was taken.
    if (!system().openExclusive(path, &handle, &taken, reason))
        return false;
    // A failed write skips the sync, so the reason stays that of the write.
    const bool written =
        system().write(handle, bytes.data(), bytes.size(), reason) && system().sync(handle, reason);
    // Close runs even after a failed write or sync, with a string of its own, so that its reason
    // can't replace the earlier one. It is handed on only when close is the first step to fail.
    std::string closing;
    const bool closed = system().close(handle, &closing);
    if (written && !closed)
        *reason = closing;
    return written && closed;
}

// What only each platform's own calls do: a device's path, and a file
// protected from writing (false where the caller may write any file).
#ifdef _WIN32
const char devicePath[] = "NUL";
bool protectFromWriting(const std::string &path) {
    return SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
}
void allowWriting(const std::string &path) {
    // Also undoes the protection for the clean-up: Windows refuses to delete a file that is still
    // read-only.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#else
const char devicePath[] = "/dev/null";
bool protectFromWriting(const std::string &path) {
    // Root may write whatever the mode bits say. For an effective user id of 0 the chmod is not
    // run at all, and the case is skipped with the file as it was.
    return ::geteuid() != 0 && ::chmod(path.c_str(), 0444) == 0;
}
void allowWriting(const std::string &path) {
    ::chmod(path.c_str(), 0644);
}
#endif

// What a case returns where it can't run here.
const char skipped[] = "skipped: ";

// A status call that fails gives Other, a kind that no case expects, so the failure shows up as a
// broken expectation.
Kind kindAt(const std::string &path) {
    Status status;
    std::string reason;
    if (!system().status(path, &status, &reason))
        return Kind::Other;
    return status.kind;
}

// A case: empty when the primitives keep the contract, else what broke.
struct Case {
    const char *name;
    // The text returned has three readings in main: empty is a pass, one that starts with the
    // skipped prefix is a skip, and the rest is a failure.
    std::function<std::string(Folder &)> run;
};

// Returns from the enclosing function, so it fits only where a std::string is returned; the
// lambdas end with std::string() so that their return types agree. A false limit >= 14 gives
// "expected limit >= 14". Whatever must be undone has to come before the check that may return.
#define EXPECT_THAT(condition)                                                                     \
    do {                                                                                           \
        if (!(condition))                                                                          \
            return std::string("expected ") + #condition;                                          \
    } while (0)

const std::vector<Case> cases = {
    {"aMissingPathIsMissing",
     [](Folder &folder) {
         Status status;
         std::string reason;
         // The call itself has to succeed: a path with nothing at it is an answer, told by the
         // kind, and not an error.
         EXPECT_THAT(system().status(folder.file("missing.dbz"), &status, &reason));
         EXPECT_THAT(status.kind == Kind::Missing);
         return std::string();
     }},
    {"aFolderIsAWritableFolder",
     [](Folder &folder) {
         Status status;
         std::string reason;
         EXPECT_THAT(system().status(folder.path(), &status, &reason));
         EXPECT_THAT(status.kind == Kind::Folder);
         EXPECT_THAT(status.writable);
         EXPECT_THAT(status.ownedByCaller);
         EXPECT_THAT(!status.appendOnly && !status.immutable);
         return std::string();
     }},
    {"aDeviceIsADevice",
     [](Folder &) {
         EXPECT_THAT(kindAt(devicePath) == Kind::Device);
         return std::string();
     }},
    {"aFileProtectedFromWritingIsNotWritable",
     [](Folder &folder) {
         const std::string path = folder.file("protected.dbz");
         std::string reason;
         EXPECT_THAT(makeFile(path, "earlier", &reason));
         if (!protectFromWriting(path))
             return std::string(skipped) + "the user running the tests may write any file";
         Status status;
         // The result is kept and checked after allowWriting, because a check here could return
         // with the file still protected.
         const bool told = system().status(path, &status, &reason);
         allowWriting(path);
         EXPECT_THAT(told);
         EXPECT_THAT(status.kind == Kind::Regular);
         EXPECT_THAT(!status.writable);
         return std::string();
     }},
    {"anExclusiveOpenMakesAnEmptyRegularFileOfOneName",
     [](Folder &folder) {
         const std::string path = folder.file("new.part");
         Handle handle = platformfile::noHandle;
         // Starts as the opposite of what is expected, so the check below holds only if the open
         // sets it to false.
         bool taken = true;
         std::string reason;
         EXPECT_THAT(system().openExclusive(path, &handle, &taken, &reason));
         EXPECT_THAT(!taken);
         EXPECT_THAT(system().close(handle, &reason));
         Status status;
         EXPECT_THAT(system().status(path, &status, &reason));
         EXPECT_THAT(status.kind == Kind::Regular);
         // One link means that no second name, such as a leftover temporary one, leads to the
         // file.
         EXPECT_THAT(status.links == 1);
         EXPECT_THAT(status.writable);
         EXPECT_THAT(readAll(path).empty());
         return std::string();
     }},
    {"anExclusiveOpenOfATakenNameFailsAndSaysItIsTaken",
     [](Folder &folder) {
         const std::string path = folder.file("taken.part");
         std::string reason;
         EXPECT_THAT(makeFile(path, "earlier", &reason));
         Handle handle = platformfile::noHandle;
         bool taken = false;
         EXPECT_THAT(!system().openExclusive(path, &handle, &taken, &reason));
         EXPECT_THAT(taken);
         EXPECT_THAT(!reason.empty());
         // The failed open must neither empty nor replace the file that holds the name.
         EXPECT_THAT(readAll(path) == "earlier");
         return std::string();
     }},
    {"anExclusiveOpenInAMissingFolderFailsWithTheReason",
     [](Folder &folder) {
         Handle handle = platformfile::noHandle;
         bool taken = true;
         std::string reason;
         // Built by hand and not with folder.file, since nothing can come to exist under a folder
         // that isn't there.
         EXPECT_THAT(!system().openExclusive(folder.path() + platformfile::separators[0] +
                                                 "missing" + platformfile::separators[0] + "a",
                                             &handle, &taken, &reason));
         EXPECT_THAT(!taken);
         EXPECT_THAT(!reason.empty());
         return std::string();
     }},
    {"writtenBytesAreReadBackAfterSyncAndClose",
     [](Folder &folder) {
         const std::string path = folder.file("bytes.part");
         std::string bytes(1 << 20, '\0');
         // The division shifts the pattern from block to block. i * 7 alone would repeat every 256
         // bytes; with it byte 0 is 0 and byte 256 is 1793, which is 1 in the low eight bits. A
         // block written twice or out of place is therefore likely to show.
         for (std::size_t i = 0; i < bytes.size(); ++i)
             bytes[i] = char(i * 7 + i / 251);
         std::string reason;
         EXPECT_THAT(makeFile(path, bytes, &reason));
         EXPECT_THAT(readAll(path) == bytes);
         return std::string();
     }},
    {"theOwnOwnerAndAModeAreGiven",
     [](Folder &folder) {
         const std::string path = folder.file("mode.part");
         Handle handle = platformfile::noHandle;
         bool taken = false;
         std::string reason;
         EXPECT_THAT(system().openExclusive(path, &handle, &taken, &reason));
         Status before;
         EXPECT_THAT(system().status(path, &before, &reason));
         // The owner and group given are those the file already has, so the case needs no second
         // account. The mode is set only if that succeeded.
         const bool given = system().setOwner(handle, before.owner, before.group, &reason) &&
                            system().setMode(handle, 0640, &reason);
         // Closed before the result is checked, so that a failed setOwner or setMode doesn't leave
         // the handle open.
         EXPECT_THAT(system().close(handle, &reason));
         EXPECT_THAT(given);
         Status after;
         EXPECT_THAT(system().status(path, &after, &reason));
         // A platform without permission bits has none to show.
         EXPECT_THAT(after.mode == 0640 || (before.mode == 0 && after.mode == 0));
         EXPECT_THAT(after.owner == before.owner && after.group == before.group);
         return std::string();
     }},
    {"aReplaceMovesTheFileOverAnEarlierOne",
     [](Folder &folder) {
         const std::string from = folder.file("new.part");
         const std::string to = folder.file("party.dbz");
         std::string reason;
         EXPECT_THAT(makeFile(to, "earlier", &reason));
         EXPECT_THAT(makeFile(from, "the new document", &reason));
         EXPECT_THAT(system().replace(from, to, &reason));
         EXPECT_THAT(readAll(to) == "the new document");
         // The earlier name has to be gone: a copy would pass the check above but not this one.
         EXPECT_THAT(kindAt(from) == Kind::Missing);
         EXPECT_THAT(system().syncFolder(folder.path(), &reason));
         return std::string();
     }},
    {"aReplaceOfAMissingFileFailsAndKeepsTheTarget",
     [](Folder &folder) {
         const std::string to = folder.file("party.dbz");
         std::string reason;
         EXPECT_THAT(makeFile(to, "earlier", &reason));
         EXPECT_THAT(!system().replace(folder.file("missing.part"), to, &reason));
         EXPECT_THAT(!reason.empty());
         EXPECT_THAT(readAll(to) == "earlier");
         return std::string();
     }},
    {"aRemoveRemovesAndARemoveOfAMissingFileFails",
     [](Folder &folder) {
         const std::string path = folder.file("gone.part");
         std::string reason;
         EXPECT_THAT(makeFile(path, "x", &reason));
         EXPECT_THAT(system().remove(path, &reason));
         EXPECT_THAT(kindAt(path) == Kind::Missing);
         // Emptied so that the reason checked below can only come from the second remove.
         reason.clear();
         EXPECT_THAT(!system().remove(path, &reason));
         EXPECT_THAT(!reason.empty());
         return std::string();
     }},
    {"stepsOnNoHandleOrAClosedOneFailWithTheSystemsReason",
     [](Folder &folder) {
         std::string reason;
         EXPECT_THAT(!system().write(platformfile::noHandle, "x", 1, &reason));
         EXPECT_THAT(!reason.empty());
         reason.clear();
         EXPECT_THAT(!system().sync(platformfile::noHandle, &reason));
         EXPECT_THAT(!reason.empty());
         // Closed once: a second close fails (nothing else opens meanwhile, so
         // the number is no other file's yet).
         Handle handle = platformfile::noHandle;
         bool taken = false;
         EXPECT_THAT(system().openExclusive(folder.file("closed.part"), &handle, &taken, &reason));
         EXPECT_THAT(system().close(handle, &reason));
         reason.clear();
         EXPECT_THAT(!system().close(handle, &reason));
         EXPECT_THAT(!reason.empty());
         return std::string();
     }},
    {"theFileAPathLeadsToIsThePathItselfOrTheSameFile",
     [](Folder &folder) {
         const std::string path = folder.file("party.dbz");
         std::string reason;
         std::string resolved;
         // Nothing exists at the path yet, and resolve still has to succeed. Only the end of the
         // result is compared, as the folder's part may be spelled differently once resolved.
         EXPECT_THAT(system().resolve(path, &resolved, &reason));
         // The size is checked first: for a shorter result size() - 9 would wrap around to a huge
         // position, and compare would throw std::out_of_range.
         EXPECT_THAT(resolved.size() >= 9 &&
                     resolved.compare(resolved.size() - 9, 9, "party.dbz") == 0);
         EXPECT_THAT(makeFile(path, "earlier", &reason));
         EXPECT_THAT(system().resolve(path, &resolved, &reason));
         EXPECT_THAT(readAll(resolved) == "earlier");
         return std::string();
     }},
    {"aNameAsLongAsTheLimitIsTakenAndALongerOneIsNot",
     [](Folder &folder) {
         // Asked for this folder, since the limit can differ from one file system to another.
         const std::size_t limit = system().nameLimit(folder.path());
         EXPECT_THAT(limit >= 14);
         // An ASCII letter is one unit in UTF-8 and in UTF-16 alike, so limit letters make a name
         // of exactly limit units.
         const std::string longest(limit, 'n');
         EXPECT_THAT(system().nameLength(longest) == limit);
         std::string reason;
         EXPECT_THAT(makeFile(folder.file(longest), "x", &reason));
         Handle handle = platformfile::noHandle;
         bool taken = true;
         // One unit over the limit: with a limit of 255 the name has 256. The failure must not be
         // reported as a taken name, because the name itself is at fault and no file holds it.
         EXPECT_THAT(!system().openExclusive(folder.file(longest + "n"), &handle, &taken, &reason));
         EXPECT_THAT(!taken);
         return std::string();
     }},
    {"aNameIsCountedInTheFileSystemsUnits",
     [](Folder &) {
         // "é" is two bytes of UTF-8 and one UTF-16 code unit.
         const std::size_t length = system().nameLength("caf\xc3\xa9");
         EXPECT_THAT(length == (platformfile::pathsAreUtf8 ? 4u : 5u));
         return std::string();
     }},
};

} // namespace

int main() {
    int failures = 0;
    int skips = 0;
    for (const Case &c : cases) {
        // Made inside the loop, so that it is removed before the next case starts and no case sees
        // another's files.
        Folder folder;
        // Without a folder the case is not run and counts as a failure, not as a skip.
        const std::string failure = folder.path().empty() ? "no folder to work in" : c.run(folder);
        if (failure.empty()) {
            std::printf("[       OK ] %s\n", c.name);
        } else if (failure.compare(0, std::strlen(skipped), skipped) == 0) {
            // The prefix is cut off, as the tag at the start of the line already says it.
            std::printf("[  SKIPPED ] %s: %s\n", c.name, failure.c_str() + std::strlen(skipped));
            ++skips;
        } else {
            std::printf("[  FAILED  ] %s: %s\n", c.name, failure.c_str());
            ++failures;
        }
    }
    // Skipped cases count as neither passed nor failed: with one skip among the 16 cases the line
    // says 15 passed, 1 skipped.
    if (failures)
        std::printf("platformfile_test: %d of %d failed\n", failures, int(cases.size()));
    else
        std::printf("platformfile_test: %d passed, %d skipped\n", int(cases.size()) - skips, skips);
    // Skips leave the exit code at 0; a single failure makes it 1.
    return failures ? 1 : 0;
}
