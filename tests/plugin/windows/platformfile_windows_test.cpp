// The Windows file replacement, built with MinGW-w64 and run under Wine by
// .ci/run: a new file beside the target replaces it, a folder and a read-only
// file are refused, a missing target is made, the longest names work, and
// each step the system refuses returns false with the system's text. Plain
// C++, no Qt, no test framework.
#include "plugin/writepath/platformfile.h"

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
    if (!platformfile::createBeside(state, operations, &handle, &newPath, reason))
        return false;
    const bool done = operations.write(handle, text.data(), text.size(), reason) &&
                      operations.sync(handle, reason) && operations.close(handle, reason) &&
                      operations.replace(newPath, state.replacedPath, reason);
    if (!done)
        platformfile::removeFile(newPath);
    return done;
}

// The system's text for an error code, as the steps give it: without the
// full stop and line break it ends in.
std::string systemText(DWORD code) {
    char buffer[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                  code, 0, buffer, sizeof buffer, NULL);
    while (length > 0 &&
           (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' || buffer[length - 1] == '.'))
        --length;
    return std::string(buffer, length);
}

// A step the system refuses: false, with the text of the error it gave.
void checkRefused(bool result, const std::string &reason, DWORD code, const char *what) {
    check(!result, what);
    if (reason != systemText(code)) {
        std::printf("FAILED: %s: the reason is \"%s\", not \"%s\"\n", what, reason.c_str(),
                    systemText(code).c_str());
        ++failures;
    }
}

// The steps where the system really refuses them.
void checkRefusedSteps(const std::string &folder) {
    const platformfile::Operations &operations = platformfile::systemOperations();
    std::string reason;
    HANDLE readEnd = NULL;
    HANDLE writeEnd = NULL;
    check(CreatePipe(&readEnd, &writeEnd, NULL, 0) != 0, "a pipe is made");
    const platformfile::Handle reading = reinterpret_cast<platformfile::Handle>(readEnd);
    // A pipe's buffers flush on Windows (the call waits for the reader), so
    // the sync is refused where the handle may not write: a file opened to
    // read.
    const std::string readOnlyOpened = folder + "\\opened-to-read.dbz";
    std::fclose(std::fopen(readOnlyOpened.c_str(), "wb"));
    const HANDLE file = CreateFileA(readOnlyOpened.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    check(file != INVALID_HANDLE_VALUE, "a file is opened to read");
    checkRefused(operations.sync(reinterpret_cast<platformfile::Handle>(file), &reason), reason,
                 ERROR_ACCESS_DENIED, "the sync of a file opened to read");
    CloseHandle(file);
    DeleteFileA(readOnlyOpened.c_str());
    checkRefused(operations.write(reading, "x", 1, &reason), reason, ERROR_ACCESS_DENIED,
                 "a write to a pipe's read end");
    CloseHandle(writeEnd);
    CloseHandle(readEnd);
    checkRefused(operations.close(reading, &reason), reason, ERROR_INVALID_HANDLE,
                 "the close of a closed handle");
    checkRefused(operations.replace(folder + "\\missing.part", folder + "\\party.dbz", &reason),
                 reason, ERROR_FILE_NOT_FOUND, "the replace of a missing file");
}

bool refuseMode(platformfile::Handle, unsigned, std::string *reason) {
    *reason = "the mode can't be given";
    return false;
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

    checkRefusedSteps(folder);

    // A new file whose mode can't be given is removed; the target stays.
    platformfile::Operations modeRefused = platformfile::systemOperations();
    modeRefused.setMode = refuseMode;
    platformfile::Handle handle = platformfile::noHandle;
    std::string newPath;
    check(!platformfile::createBeside(platformfile::inspectTarget(target), modeRefused, &handle,
                                      &newPath, &reason),
          "a new file whose mode can't be given fails");
    check(reason == "the mode can't be given", "the mode step's reason is given");
    check(filesMatching(folder + "\\*.part") == 0, "no new file is left when the mode fails");
    check(readAll(target) == "the new document", "the target stays when the mode fails");

    RemoveDirectoryA(subfolder.c_str());
    DeleteFileA(target.c_str());
    RemoveDirectoryA(folder.c_str());
    std::printf(failures ? "platformfile_windows_test: %d failed\n"
                         : "platformfile_windows_test: all passed\n",
                failures);
    return failures ? 1 : 0;
}
