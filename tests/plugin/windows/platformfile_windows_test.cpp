// The Windows file replacement, built with MinGW-w64 and run under Wine by
// .ci/run: a new file beside the target replaces it, a folder and a read-only
// file are refused, a missing target is made, the longest names work. Plain C++, no Qt, no test
// framework.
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

std::wstring wide(const std::string &utf8) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, NULL, 0);
    std::wstring out(std::size_t(length > 0 ? length - 1 : 0), L'\0');
    if (length > 1)
        MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], length);
    return out;
}

// The bytes of a file named in UTF-8.
std::string readAllWide(const std::string &path) {
    std::string bytes;
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, NULL) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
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

    // A read-only file is refused before anything is written, as on POSIX
    // systems a file its owner protected from writing is.
    const std::string readOnly = folder + "\\read-only.dbz";
    check(replaceWith(readOnly, "earlier", &reason), "the read-only file is made");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    check(!replaceWith(readOnly, "text", &reason), "a read-only file is refused");
    check(reason == platformfile::writeProtectedProblem,
          "a read-only file is refused with its reason");
    check(readAll(readOnly) == "earlier", "the read-only file keeps its bytes");
    check(filesMatching(folder + "\\*.part") == 0, "nothing is left beside the read-only file");
    SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileA(readOnly.c_str());

    // Names as long as a folder takes: the new file's name keeps within the
    // limit. (Letters outside ASCII take more than one byte each in the
    // names of the file system Wine runs on, so the names here are ASCII.)
    for (const int length : {240, 255}) {
        const std::string name(std::size_t(length - 4), 'x');
        const std::string longTarget = folder + "\\" + name + ".dbz";
        check(replaceWith(longTarget, "earlier", &reason), "a long name is made");
        check(replaceWith(longTarget, "the new document", &reason), "a long name is replaced");
        check(readAllWide(longTarget) == "the new document", "the long name holds the new bytes");
        check(filesMatching(folder + "\\*.part") == 0, "nothing is left beside the long name");
        DeleteFileW(wide(longTarget).c_str());
    }

    RemoveDirectoryA(subfolder.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    std::printf(failures ? "platformfile_windows_test: %d failed\n"
                         : "platformfile_windows_test: all passed\n",
                failures);
    return failures ? 1 : 0;
}
