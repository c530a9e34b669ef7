// The Windows file replacement, built with MinGW-w64 and run under Wine by
// .ci/run: a new file beside the target replaces it, a folder is refused, a
// missing target is made. Plain C++, no Qt, no test framework.
#include "plugin/platformfile.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool condition, const char *what) {
    if (!condition) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

std::string readAll(const std::string &path) {
    std::string bytes;
    if (FILE *file = std::fopen(path.c_str(), "rb")) {
        char buffer[256];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

bool replaceWith(const std::string &target, const std::string &text, std::string *reason) {
    const platformfile::TargetState state = platformfile::inspectTarget(target);
    if (!state.problem.empty()) {
        *reason = state.problem;
        return false;
    }
    const platformfile::Operations &operations = platformfile::systemOperations();
    platformfile::Handle handle;
    std::string newPath;
    if (!platformfile::createBeside(state, &handle, &newPath, reason))
        return false;
    const bool done = operations.write(handle, text.data(), text.size(), reason) &&
                      operations.sync(handle, reason) && operations.close(handle, reason) &&
                      operations.replace(newPath, state.replacedPath, reason);
    if (!done)
        platformfile::removeFile(newPath);
    return done;
}

int filesMatching(const std::string &pattern) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    do
        ++count;
    while (FindNextFileA(search, &found));
    FindClose(search);
    return count;
}

} // namespace

int main() {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char folderName[64];
    std::snprintf(folderName, sizeof folderName, "platformfile-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    const std::string folder = std::string(temp) + folderName;
    CreateDirectoryA(folder.c_str(), NULL);
    const std::string target = folder + "\\party.dbz";
    std::string reason;

    check(!platformfile::inspectTarget(target).exists, "a missing target does not exist");
    check(replaceWith(target, "earlier", &reason), "a missing target is made");
    check(readAll(target) == "earlier", "the made target holds its bytes");
    check(replaceWith(target, "the new document", &reason), "an existing target is replaced");
    check(readAll(target) == "the new document", "the replaced target holds the new bytes");
    check(filesMatching(folder + "\\*.part") == 0, "no new file is left");

    const std::string subfolder = folder + "\\folder.dbz";
    CreateDirectoryA(subfolder.c_str(), NULL);
    check(!replaceWith(subfolder, "text", &reason), "a folder is refused");
    check(reason == "it is a folder, not a regular file", "a folder is refused with its reason");

    check(!replaceWith(folder + "\\missing\\party.dbz", "text", &reason),
          "a target in a missing folder fails");
    check(!reason.empty(), "the system says why");

    RemoveDirectoryA(subfolder.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    std::printf(failures ? "platformfile_windows_test: %d failed\n"
                         : "platformfile_windows_test: all passed\n",
                failures);
    return failures ? 1 : 0;
}
