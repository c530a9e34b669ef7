// The platform file's own steps where the system really refuses them: each
// returns false with the system's own text, never true over a failure.
#include "plugin/writepath/platformfile.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace {

// The two ends of a pipe, closed at the end of the test unless a case closed
// one itself.
class Pipe {
public:
    // On failure both ends are -1, so the destructor closes nothing and one check of the read end
    // is enough for the test.
    Pipe() {
        if (::pipe(m_ends) != 0)
            m_ends[0] = m_ends[1] = -1;
    }
    // Zero is a valid descriptor, so only negative numbers are passed over.
    ~Pipe() {
        for (int end : m_ends)
            if (end >= 0)
                ::close(end);
    }
    // A copy would close the same two numbers a second time, by when they could belong to another
    // file.
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // Both accessors lend the number; the pipe still closes it.
    platformfile::Handle readEnd() const { return m_ends[0]; }
    platformfile::Handle writeEnd() const { return m_ends[1]; }
    // The read end's number, no longer a descriptor.
    platformfile::Handle closedReadEnd() {
        const int end = m_ends[0];
        ::close(end);
        // Keeps the destructor from closing the number again. The system gives out the lowest free
        // number, so the returned one stays invalid only until something else is opened; the cases
        // use it at once.
        m_ends[0] = -1;
        return end;
    }

private:
    // In the order pipe() fills them: the read end first, then the write end.
    int m_ends[2];
};

struct RefusedStepCase {
    const char *name;
    // Runs the step; its result and the reason it gave.
    std::function<bool(const platformfile::Operations &, Pipe &, const std::string &folder,
                       std::string *reason)>
        step;
    int error; // the errno whose text is the reason
};

void PrintTo(const RefusedStepCase &c, std::ostream *os) {
    *os << c.name;
}

class RefusedStep : public ::testing::TestWithParam<RefusedStepCase> {};

TEST_P(RefusedStep, ReturnsFalseWithTheSystemsText) {
    const RefusedStepCase &c = GetParam();
    // A fresh folder for each case, removed with its contents at the end, so a name in it is
    // missing unless the case makes it.
    QTemporaryDir folder;
    Pipe pipe;
    ASSERT_GE(pipe.readEnd(), 0);
    std::string reason;
    EXPECT_FALSE(c.step(platformfile::systemOperations(), pipe,
                        folder.path().toLocal8Bit().constData(), &reason));
    // Compares the whole text, so a reason with a prefix or a path added would fail.
    EXPECT_EQ(reason, std::strerror(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedStep,
    ::testing::Values(RefusedStepCase{"syncOfAPipe",
                                      [](const platformfile::Operations &operations, Pipe &pipe,
                                         const std::string &, std::string *reason) {
                                          // A pipe has no storage to flush, so fsync() refuses it
                                          // with EINVAL although the descriptor is open.
                                          return operations.sync(pipe.writeEnd(), reason);
                                      },
                                      EINVAL},
                      RefusedStepCase{"closeOfAClosedDescriptor",
                                      [](const platformfile::Operations &operations, Pipe &pipe,
                                         const std::string &, std::string *reason) {
                                          return operations.close(pipe.closedReadEnd(), reason);
                                      },
                                      EBADF},
                      RefusedStepCase{"closeOfAnInvalidDescriptor",
                                      [](const platformfile::Operations &operations, Pipe &,
                                         const std::string &, std::string *reason) {
                                          // The invalid handle has to be reported like any bad
                                          // descriptor, not passed over as nothing to close.
                                          return operations.close(platformfile::noHandle, reason);
                                      },
                                      EBADF},
                      RefusedStepCase{"replaceOfAMissingFile",
                                      [](const platformfile::Operations &operations, Pipe &,
                                         const std::string &folder, std::string *reason) {
                                          // The folder exists and only the source is missing, so
                                          // ENOENT can come from the source alone.
                                          return operations.replace(folder + "/missing.part",
                                                                    folder + "/party.dbz", reason);
                                      },
                                      ENOENT},
                      RefusedStepCase{"writeToAReadEnd",
                                      [](const platformfile::Operations &operations, Pipe &pipe,
                                         const std::string &, std::string *reason) {
                                          // The descriptor is open but not for writing, which
                                          // gives EBADF. EPIPE would need a write end whose reader
                                          // has gone.
                                          return operations.write(pipe.readEnd(), "x", 1, reason);
                                      },
                                      EBADF},
                      RefusedStepCase{"modeOfAClosedDescriptor",
                                      [](const platformfile::Operations &operations, Pipe &pipe,
                                         const std::string &, std::string *reason) {
                                          // The mode is an ordinary one, octal 0644, so the closed
                                          // descriptor is the only reason to refuse.
                                          return operations.setMode(pipe.closedReadEnd(), 0644,
                                                                    reason);
                                      },
                                      EBADF}),
    [](const ::testing::TestParamInfo<RefusedStepCase> &info) { return info.param.name; });

} // namespace
