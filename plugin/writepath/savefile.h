#pragma once
// The save file: a device that writes a new file beside the target and, on
// commit(), moves it over the target once it is whole, in the shape of
// QSaveFile (which Qt 4.8 lacks). The policy of the replacement is here,
// once, over the platform's primitives (platformfile.h).

#include "platformfile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <string>

// What a caller may follow and add to the save file's steps, called on the
// thread that uses the save file.
class WriteObserver {
public:
    virtual ~WriteObserver() {}
    // The new file now exists at newPath (the platform's form of the path).
    virtual void created(const std::string &newPath) { (void)newPath; }
    // The new file holds every byte written, synced; a last look through the
    // handle it was written with, before it replaces the target. An exception
    // from here passes out of commit(); the new file is removed when the save
    // file is destroyed, and the earlier file stays.
    virtual void beforeReplacing(platformfile::Handle file) { (void)file; }
    // The move over the target is asked for now: from here until ended(),
    // the new file is at its path only until the move has happened.
    virtual void replacing() {}
    // The new file no longer is where created() said: removed, or, when
    // replaced is true, moved over the target.
    virtual void ended(bool replaced) { (void)replaced; }
};

// Written to like a file; nothing of it is at the target until commit().
//
// open() inspects the target first: one that exists and is not a regular
// file (after following symlinks), that is write-protected, append-only or
// immutable, that another user owns in a shared (sticky) folder, or whose
// folder is not writable, append-only or immutable, is refused before
// anything is made. A dangling symlink gets the file it names. It then
// creates the new file beside the file to replace, under a name that can't be
// guessed, with the target's permission bits (without set-user-ID and
// set-group-ID) while it is written.
//
// Writes go through a buffer; the first failed one is kept with the system's
// reason, and every later write fails at once. close() is harmless: the file
// stays open, so a compressing device above that closes the device beneath it
// still gets its last bytes through.
//
// commit() flushes the buffer, syncs the file, lets the observer look, gives
// the earlier file's owner and group (where the system allows) and then its
// mode (the set-id bits only where the owner and group were kept) after the
// last write, closes the file once, moves it over the target and syncs the
// folder. cancel(), a failed commit() and the destructor of an uncommitted
// save file close it (once) and remove the new file; the earlier file stays
// as it was. errorString() says why open() or commit() failed.
class SaveFile : public QIODevice {
public:
    explicit SaveFile(const QString &name,
                      const platformfile::Operations &operations = platformfile::systemOperations(),
                      WriteObserver *observer = nullptr);
    ~SaveFile() override;

    QString fileName() const { return m_name; }

    // WriteOnly. Opened again while open, it changes nothing.
    bool open(OpenMode mode) override;
    void close() override {}
    bool isSequential() const override { return true; }

    bool commit();
    void cancel();
    // Writes out the buffered bytes; false when this or any write failed.
    bool flush();

    // The first failed write's reason; empty while none failed.
    QString failure() const { return m_failure; }
    bool failed() const { return !m_failure.isEmpty(); }
    // The other names (hard links) of the file replaced: they keep the
    // earlier content.
    unsigned long otherLinks() const { return m_otherLinks; }
    // Why the folder could not be synced after the move, empty when it was.
    QString folderSyncFailure() const { return m_folderSyncFailure; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool inspect(std::string *reason);
    bool create(std::string *reason);
    bool writeOut(const char *data, qint64 size);
    bool keepOwnerAndMode(std::string *reason);
    // Closes the handle, once, whatever the result.
    bool closeHandle(std::string *reason);
    // Closes and removes the new file; where it stays, says so in the reason.
    void discard(std::string *reason);
    bool fail(const std::string &reason);
    QString shown(const std::string &path) const;
    std::string folderShown() const;

    const QString m_name;
    const platformfile::Operations &m_operations;
    WriteObserver *const m_observer;

    platformfile::Status m_target;
    std::string m_replacedPath;
    std::string m_folder;
    platformfile::Handle m_handle;
    std::string m_newPath;
    QByteArray m_buffer;
    QString m_failure;
    unsigned long m_otherLinks;
    QString m_folderSyncFailure;
};
