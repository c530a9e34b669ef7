// The safe replacement of a file on Windows: CreateFileW with CREATE_NEW,
// WriteFile, FlushFileBuffers, CloseHandle and MoveFileExW.
#include "platformfile.h"

#include <windows.h>

#include <cstdio>

namespace platformfile {

namespace {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), NULL, 0);
    std::wstring out(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], length);
    return out;
}

std::string narrow(const std::wstring &utf16) {
    if (utf16.empty())
        return std::string();
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), NULL, 0, NULL, NULL);
    std::string out(std::size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), &out[0], length, NULL, NULL);
    return out;
}

// A name in a folder holds at most this many UTF-16 code units.
const std::size_t nameLimit = 255;

// The new file's name: "." + name + suffix within the limit on a name, the
// part from the target shortened where needed, never inside a surrogate pair.
std::string newFileName(const std::string &name, const std::string &suffix) {
    const std::wstring wideName = wide(name);
    const std::size_t room = nameLimit > suffix.size() + 1 ? nameLimit - suffix.size() - 1 : 0;
    std::size_t kept = wideName.size() < room ? wideName.size() : room;
    if (kept > 0 && kept < wideName.size() && wideName[kept] >= 0xdc00 && wideName[kept] <= 0xdfff)
        --kept;
    return "." + narrow(wideName.substr(0, kept)) + suffix;
}

std::string systemText(DWORD code) {
    char *buffer = NULL;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        NULL, code, 0, reinterpret_cast<char *>(&buffer), 0, NULL);
    std::string text = length ? std::string(buffer, length) : std::string();
    if (buffer)
        LocalFree(buffer);
    // The system's texts end in a full stop and a line break.
    while (!text.empty() && (text[text.size() - 1] == '\n' || text[text.size() - 1] == '\r' ||
                             text[text.size() - 1] == '.'))
        text.erase(text.size() - 1);
    if (text.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "system error %lu", static_cast<unsigned long>(code));
        text = number;
    }
    return text;
}

bool fail(std::string *reason) {
    *reason = systemText(GetLastError());
    return false;
}

HANDLE handleOf(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Windows files have no permission bits: the new file's attributes are the
// usual ones, as a program that made the file anew would give it.
bool setFileMode(Handle, unsigned, std::string *) {
    return true;
}

bool writeAllBytes(Handle handle, const char *data, std::size_t size, std::string *reason) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(handleOf(handle), data, chunk, &written, NULL))
            return fail(reason);
        data += written;
        size -= written;
    }
    return true;
}

bool syncFile(Handle handle, std::string *reason) {
    return FlushFileBuffers(handleOf(handle)) || fail(reason);
}

bool closeFile(Handle handle, std::string *reason) {
    return CloseHandle(handleOf(handle)) || fail(reason);
}

bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           fail(reason);
}

} // namespace

TargetState inspectTarget(const std::string &path) {
    TargetState state;
    state.exists = false;
    state.replacedPath = path;
    state.mode = 0;
    state.owner = 0;
    state.group = 0;
    const std::wstring widePath = wide(path);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // A missing target is made; any other reason ends the export here.
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            state.problem = systemText(code);
        return state;
    }
    state.exists = true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        state.problem = "it is a folder, not a regular file";
        return state;
    }
    // A device (NUL, COM1, a pipe) opens, but is not a file on a disk.
    const HANDLE file =
        CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        state.problem = systemText(GetLastError());
        return state;
    }
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK)
        state.problem = "it is a device, not a regular file";
    // MoveFileExW would refuse it only after the document is written.
    else if (attributes & FILE_ATTRIBUTE_READONLY)
        state.problem = writeProtectedProblem;
    return state;
}

bool createBeside(const TargetState &target, const Operations &operations, Handle *handle,
                  std::string *newPath, std::string *reason) {
    const std::string::size_type slash = target.replacedPath.find_last_of("/\\");
    const std::string folder =
        slash == std::string::npos ? std::string() : target.replacedPath.substr(0, slash + 1);
    const std::string name =
        slash == std::string::npos ? target.replacedPath : target.replacedPath.substr(slash + 1);
    static unsigned attempt = 0;
    for (int tries = 0; tries < 100; ++tries) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".%lu-%lx-%u.part",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), ++attempt);
        const std::string candidate = folder + newFileName(name, suffix);
        const HANDLE file = CreateFileW(wide(candidate).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return fail(reason);
        }
        // The same step as on POSIX systems, so that a failing one is handled
        // alike.
        if (target.exists &&
            !operations.setMode(reinterpret_cast<Handle>(file), target.mode, reason)) {
            CloseHandle(file);
            DeleteFileW(wide(candidate).c_str());
            return false;
        }
        *handle = reinterpret_cast<Handle>(file);
        *newPath = candidate;
        return true;
    }
    *reason = systemText(ERROR_FILE_EXISTS);
    return false;
}

const Operations &systemOperations() {
    static const Operations operations = {setFileMode, writeAllBytes, syncFile, closeFile,
                                          replaceFile};
    return operations;
}

void removeFile(const std::string &path) {
    DeleteFileW(wide(path).c_str());
}

} // namespace platformfile
