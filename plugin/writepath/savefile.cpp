#include "savefile.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

// Bytes gathered before they go to the file in one write.
const int fileBufferSize = 0x10000;

// Names tried for the new file before giving up: each is random, so only a
// folder that is full or refuses every name runs out of them.
const int newFileNamesTried = 64;

// The bits a file runs with someone else's rights by: kept only where the
// owner and group are.
const unsigned setIdBits = 04000 | 02000;
const unsigned stickyBit = 01000;

std::string nativePath(const QString &path) {
    return platformfile::pathsAreUtf8 ? std::string(path.toUtf8().constData())
                                      : std::string(QFile::encodeName(path).constData());
}

// Where the last separator of path is, npos where it has none.
std::string::size_type lastSeparator(const std::string &path) {
    return path.find_last_of(platformfile::separators);
}

// 64 bits from the system's source of randomness, in hexadecimal: a name no
// one can plant ahead. Where the system has none, the time and a count,
// which at least differ from call to call.
std::string randomText() {
    unsigned long long value = 0;
    try {
        std::random_device source;
        value = (static_cast<unsigned long long>(source()) << 32) ^ source();
    } catch (...) {
        static unsigned long long count = 0;
        value = static_cast<unsigned long long>(
                    std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
                    0x9e3779b97f4a7c15ull +
                ++count;
    }
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", value);
    return text;
}

// The new file's name: "." + name + suffix within the folder's limit, the
// part from the target shortened where needed, never inside a UTF-8
// sequence.
std::string newFileName(const std::string &name, const std::string &suffix,
                        const platformfile::Operations &operations, std::size_t limit) {
    std::size_t kept = name.size();
    while (kept > 0 && operations.nameLength("." + name.substr(0, kept) + suffix) > limit) {
        --kept;
        while (kept > 0 && (static_cast<unsigned char>(name[kept]) & 0xc0) == 0x80)
            --kept;
    }
    return "." + name.substr(0, kept) + suffix;
}

std::string kindProblem(platformfile::Kind kind) {
    switch (kind) {
    case platformfile::Kind::Folder:
        return "it is a folder, not a regular file";
    case platformfile::Kind::Fifo:
        return "it is a FIFO, not a regular file";
    case platformfile::Kind::Socket:
        return "it is a socket, not a regular file";
    case platformfile::Kind::Device:
        return "it is a device, not a regular file";
    default:
        return "it is not a regular file";
    }
}

} // namespace

SaveFile::SaveFile(const QString &name, const platformfile::Operations &operations,
                   WriteObserver *observer)
    : m_name(name), m_operations(operations), m_observer(observer),
      m_handle(platformfile::noHandle), m_otherLinks(0) {}

SaveFile::~SaveFile() {
    cancel();
}

bool SaveFile::open(OpenMode mode) {
    if (isOpen())
        return true;
    if ((mode & ReadOnly) || !(mode & WriteOnly)) {
        setErrorString(QString::fromLatin1("a save file is opened to write only"));
        return false;
    }
    std::string reason;
    if (!inspect(&reason) || !create(&reason))
        return fail(reason);
    m_buffer.reserve(fileBufferSize);
    return QIODevice::open(mode);
}

// The folder of the file to replace, as the user names it: without the
// separator it ends in, "." for the current one.
std::string SaveFile::folderShown() const {
    const std::string folder = m_folder.size() > 1 ? m_folder.substr(0, m_folder.size() - 1)
                               : m_folder.empty()  ? std::string(".")
                                                   : m_folder;
    return shown(folder).toLocal8Bit().constData();
}

QString SaveFile::shown(const std::string &path) const {
    return platformfile::pathsAreUtf8 ? QString::fromUtf8(path.c_str())
                                      : QFile::decodeName(path.c_str());
}

// The checks that can be made before anything is written, each with what
// refused and why in the words of the user.
bool SaveFile::inspect(std::string *reason) {
    const std::string path = nativePath(m_name);
    if (!m_operations.status(path, &m_target, reason))
        return false;
    if (m_target.kind != platformfile::Kind::Missing &&
        m_target.kind != platformfile::Kind::Regular) {
        *reason = kindProblem(m_target.kind);
        return false;
    }
    if (!m_operations.resolve(path, &m_replacedPath, reason))
        return false;
    const std::string::size_type separator = lastSeparator(m_replacedPath);
    m_folder =
        separator == std::string::npos ? std::string() : m_replacedPath.substr(0, separator + 1);
    const std::string quotedFolder = "\"" + folderShown() + "\"";
    platformfile::Status folder;
    std::string ignored;
    // A folder the system can't tell of is left to the creation of the new
    // file, which says why.
    const bool folderKnown =
        m_operations.status(m_folder.empty() ? std::string(".") : m_folder, &folder, &ignored) &&
        folder.kind == platformfile::Kind::Folder;
    const bool exists = m_target.kind == platformfile::Kind::Regular;
    if (exists && m_target.immutable) {
        *reason = "it is marked immutable: no one may change, replace or remove it";
        return false;
    }
    if (exists && m_target.appendOnly) {
        *reason = "it is marked append-only: it may be added to, not replaced";
        return false;
    }
    if (folderKnown && folder.immutable) {
        *reason = "its folder " + quotedFolder +
                  " is marked immutable: no file in it may be made, replaced or removed";
        return false;
    }
    if (folderKnown && folder.appendOnly) {
        *reason = "its folder " + quotedFolder +
                  " is marked append-only: files in it may be added, not replaced or removed";
        return false;
    }
    if (folderKnown && !folder.writable) {
        *reason = "its folder " + quotedFolder +
                  " is not writable: you may not make or replace files in it";
        return false;
    }
    // The move would replace a file its owner protected from writing: refused,
    // as a program that opened the file to write it would be.
    if (exists && !m_target.writable) {
        *reason = "it is write-protected";
        return false;
    }
    if (exists && folderKnown && (folder.mode & stickyBit) && !m_target.ownedByCaller &&
        !folder.ownedByCaller) {
        *reason = "it is owned by another user in a shared folder (" + quotedFolder +
                  "): only its owner may replace it";
        return false;
    }
    m_otherLinks = exists && m_target.links > 1 ? m_target.links - 1 : 0;
    return true;
}

bool SaveFile::create(std::string *reason) {
    const std::string name = m_replacedPath.substr(m_folder.size());
    const std::string refused = "no new file can be made in its folder \"" + folderShown() + "\": ";
    const std::size_t limit = m_operations.nameLimit(m_folder);
    std::string candidate;
    int taken = 0;
    for (; taken < newFileNamesTried; ++taken) {
        candidate = m_folder + newFileName(name, "." + randomText() + ".part", m_operations, limit);
        bool nameTaken = false;
        std::string why;
        if (m_operations.openExclusive(candidate, &m_handle, &nameTaken, &why))
            break;
        if (!nameTaken) {
            *reason = refused + why;
            return false;
        }
    }
    if (taken == newFileNamesTried) {
        char text[80];
        std::snprintf(text, sizeof text, "the %d names tried were all taken", newFileNamesTried);
        *reason = refused + text;
        return false;
    }
    m_newPath = candidate;
    if (m_observer)
        m_observer->created(m_newPath);
    // While it is written, the new file is no more open to others than the
    // earlier one; the set-id bits come after the last write, which would
    // clear them.
    if (m_target.kind == platformfile::Kind::Regular &&
        !m_operations.setMode(m_handle, m_target.mode & 0777, reason)) {
        std::string removal = *reason;
        discard(&removal);
        *reason = removal;
        return false;
    }
    return true;
}

qint64 SaveFile::readData(char *, qint64) {
    return -1;
}

qint64 SaveFile::writeData(const char *data, qint64 size) {
    if (failed() || m_handle == platformfile::noHandle)
        return -1;
    if (m_buffer.size() + size < fileBufferSize) {
        m_buffer.append(data, int(size));
        return size;
    }
    if (!flush())
        return -1;
    if (size < fileBufferSize) {
        m_buffer.append(data, int(size));
        return size;
    }
    return writeOut(data, size) ? size : -1;
}

bool SaveFile::flush() {
    if (failed())
        return false;
    const bool written = writeOut(m_buffer.constData(), m_buffer.size());
    m_buffer.clear();
    return written;
}

bool SaveFile::writeOut(const char *data, qint64 size) {
    if (size == 0)
        return true;
    std::string reason;
    if (m_operations.write(m_handle, data, std::size_t(size), &reason))
        return true;
    m_failure = QString::fromLocal8Bit(reason.c_str());
    if (m_failure.isEmpty())
        m_failure = QString::fromLatin1("the write failed");
    setErrorString(m_failure);
    return false;
}

// The earlier file's owner and group where the system allows (a change of
// owner needs privileges), then its mode; a file whose owner or group could
// not be kept loses set-user-ID and set-group-ID, so that it never runs with
// the rights of someone other than its owner.
bool SaveFile::keepOwnerAndMode(std::string *reason) {
    if (m_target.kind != platformfile::Kind::Regular)
        return true;
    unsigned mode = m_target.mode;
    std::string ignored;
    if (!m_operations.setOwner(m_handle, m_target.owner, m_target.group, &ignored))
        mode &= ~setIdBits;
    return m_operations.setMode(m_handle, mode, reason);
}

bool SaveFile::closeHandle(std::string *reason) {
    const platformfile::Handle handle = m_handle;
    m_handle = platformfile::noHandle;
    return m_operations.close(handle, reason);
}

void SaveFile::discard(std::string *reason) {
    std::string ignored;
    if (m_handle != platformfile::noHandle)
        closeHandle(&ignored);
    if (m_newPath.empty())
        return;
    std::string why;
    if (!m_operations.remove(m_newPath, &why)) {
        const QByteArray name = shown(m_newPath).toLocal8Bit();
        *reason += "; the unfinished file \"" + std::string(name.constData()) +
                   "\" is left behind: it could not be removed (" + why + ")";
    }
    m_newPath.clear();
    if (m_observer)
        m_observer->ended(false);
}

bool SaveFile::fail(const std::string &reason) {
    std::string said = reason;
    discard(&said);
    QIODevice::close();
    setErrorString(QString::fromLocal8Bit(said.c_str()));
    return false;
}

bool SaveFile::commit() {
    if (!isOpen() || m_handle == platformfile::noHandle) {
        setErrorString(QString::fromLatin1("the save file is not open"));
        return false;
    }
    if (!flush()) {
        const QByteArray failure = m_failure.toLocal8Bit();
        return fail(failure.constData());
    }
    std::string reason;
    if (!m_operations.sync(m_handle, &reason))
        return fail(reason);
    if (m_observer)
        m_observer->beforeReplacing(m_handle);
    if (!keepOwnerAndMode(&reason) || !closeHandle(&reason))
        return fail(reason);
    if (m_observer)
        m_observer->replacing();
    if (!m_operations.replace(m_newPath, m_replacedPath, &reason))
        return fail(reason);
    m_newPath.clear();
    // The move is in the folder's entries, which are durable only once the
    // folder is synced.
    if (!m_operations.syncFolder(m_folder.empty() ? std::string(".") : m_folder, &reason))
        m_folderSyncFailure = QString::fromLocal8Bit(reason.c_str());
    if (m_observer)
        m_observer->ended(true);
    QIODevice::close();
    return true;
}

void SaveFile::cancel() {
    std::string ignored;
    discard(&ignored);
    QIODevice::close();
}
