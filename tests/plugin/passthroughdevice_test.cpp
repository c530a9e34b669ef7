// The pass-through devices' base: the device beneath owned only when told,
// destroyed before the device's own end, opened and its failures passed on.
#include "plugin/writepath/passthroughdevice.h"

#include <QBuffer>
#include <QPointer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A device beneath that notes its own end in a log and can refuse to open or
// to take bytes, with a reason.
class LoggedDevice : public QIODevice {
public:
    enum Refusal { None, Open, Writes };
    LoggedDevice(std::vector<std::string> &log, Refusal refusal) : m_log(log), m_refusal(refusal) {}
    ~LoggedDevice() override { m_log.push_back("the device beneath ends"); }
    bool open(OpenMode mode) override {
        if (m_refusal == Open) {
            setErrorString(QStringLiteral("the device beneath refuses"));
            return false;
        }
        return QIODevice::open(mode);
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 size) override {
        if (m_refusal == Writes) {
            setErrorString(QStringLiteral("the device beneath is full"));
            return -1;
        }
        return size;
    }

private:
    std::vector<std::string> &m_log;
    Refusal m_refusal;
};

// A device whose own end comes after the device beneath's, as a tee's copy
// ends after the compressor beneath it finished its stream.
class EndingDevice : public PassThroughDevice {
public:
    EndingDevice(QIODevice *beneath, bool autoDelete, std::vector<std::string> &log) : m_log(log) {
        setDevice(beneath, autoDelete);
    }
    ~EndingDevice() override {
        destroyOwnedDevice();
        m_log.push_back("the device above ends");
    }

protected:
    qint64 writeData(const char *data, qint64 size) override { return passOn(data, size); }

private:
    std::vector<std::string> &m_log;
};

TEST(PassThroughDevice, DestroysTheDeviceBeneathOnlyWhenItOwnsIt) {
    std::vector<std::string> log;
    QPointer<QIODevice> owned = new LoggedDevice(log, LoggedDevice::None);
    { EndingDevice above(owned, true, log); }
    EXPECT_TRUE(owned.isNull());
    EXPECT_EQ(log, std::vector<std::string>({"the device beneath ends", "the device above ends"}));

    QBuffer kept;
    { EndingDevice above(&kept, false, log); }
    EXPECT_EQ(kept.data(), QByteArray()) << "the buffer is still there to read";
}

TEST(PassThroughDevice, OpensAnOwnedDeviceBeneathAndPassesItsRefusalOn) {
    std::vector<std::string> log;
    QIODevice *const opening = new LoggedDevice(log, LoggedDevice::None);
    EndingDevice above(opening, true, log);
    ASSERT_TRUE(above.open(QIODevice::WriteOnly));
    EXPECT_TRUE(opening->isOpen());
    EXPECT_TRUE(above.isSequential());

    EndingDevice refused(new LoggedDevice(log, LoggedDevice::Open), true, log);
    EXPECT_FALSE(refused.open(QIODevice::WriteOnly));
    EXPECT_EQ(refused.errorString(), QStringLiteral("the device beneath refuses"));
}

TEST(PassThroughDevice, PassesBytesOnAndAFailedWriteWithItsReason) {
    std::vector<std::string> log;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EndingDevice above(&buffer, false, log);
    ASSERT_TRUE(above.open(QIODevice::WriteOnly));
    EXPECT_EQ(above.write("text", 4), 4);
    EXPECT_EQ(buffer.data(), QByteArray("text"));
    char byte;
    EXPECT_EQ(above.read(&byte, 1), -1);

    EndingDevice failing(new LoggedDevice(log, LoggedDevice::Writes), true, log);
    ASSERT_TRUE(failing.open(QIODevice::WriteOnly));
    EXPECT_EQ(failing.write("text", 4), -1);
    EXPECT_EQ(failing.errorString(), QStringLiteral("the device beneath is full"));
}

} // namespace
