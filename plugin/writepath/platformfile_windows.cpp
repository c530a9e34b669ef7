// The file system's primitives on Windows: GetFileAttributesW, CreateFileW
// with CREATE_NEW, WriteFile, FlushFileBuffers, CloseHandle, MoveFileExW and
// DeleteFileW.
#include "platformfile.h"

#include <windows.h>

#include <cstdio>

namespace platformfile {

const bool pathsAreUtf8 = true;
const char separators[] = "/\\";

namespace {

std::wstring wide(const std::string &utf8) {
    if (utf8.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), NULL, 0);
    std::wstring out(std::size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], length);
    return out;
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

// Windows files have no owners or permission bits here: the new file's
// attributes are the usual ones, as a program that made the file anew would
// give it.
bool setOwner(Handle, unsigned, unsigned, std::string *) {
    return true;
}

bool setMode(Handle, unsigned, std::string *) {
    return true;
}

bool statusOf(const std::string &path, Status *status, std::string *reason) {
    *status = Status();
    const std::wstring widePath = wide(path);
    const DWORD attributes = GetFileAttributesW(widePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return true;
        *reason = systemText(code);
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status->kind = Kind::Folder;
        return true;
    }
    // A device (NUL, COM1, a pipe) opens, but is not a file on a disk.
    const HANDLE file =
        CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return fail(reason);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK)
        status->kind = Kind::Device;
    else
        status->kind = Kind::Regular;
    if (status->kind == Kind::Regular && GetFileInformationByHandle(file, &information))
        status->links = information.nNumberOfLinks;
    CloseHandle(file);
    status->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    return true;
}

// Windows follows the links itself, and MoveFileExW replaces a link rather
// than the file it leads to: the path as it is.
bool resolvePath(const std::string &path, std::string *resolved, std::string *) {
    *resolved = path;
    return true;
}

bool openExclusive(const std::string &path, Handle *handle, bool *taken, std::string *reason) {
    *taken = false;
    const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *taken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        *reason = systemText(code);
        return false;
    }
    *handle = reinterpret_cast<Handle>(file);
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

// MOVEFILE_WRITE_THROUGH returns once the move is on the disk.
bool replaceFile(const std::string &from, const std::string &to, std::string *reason) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           fail(reason);
}

bool removeFile(const std::string &path, std::string *reason) {
    return DeleteFileW(wide(path).c_str()) || fail(reason);
}

// The move was written through; a folder has nothing of its own to sync.
bool syncFolder(const std::string &, std::string *) {
    return true;
}

// A name in a folder holds at most this many UTF-16 code units.
std::size_t nameLimit(const std::string &) {
    return 255;
}

std::size_t nameLength(const std::string &name) {
    return wide(name).size();
}

} // namespace

const Operations &systemOperations() {
    static const Operations operations = {
        statusOf,  resolvePath, openExclusive, setOwner,   setMode,   writeAllBytes, syncFile,
        closeFile, replaceFile, removeFile,    syncFolder, nameLimit, nameLength};
    return operations;
}

} // namespace platformfile
