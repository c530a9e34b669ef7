// The progress line: its text as a function of the job's state, the line
// printer's rate and clearing, when it is shown, following the host's progress
// of the export, and running programs under a terminal or pipes.
#include "progress.h"
#include "scenes/scenefile.h"
#include "support/programrun.h"
#include "support/recordingdevice.h"
#include "writer/exportprogress.h"
#include "writer/exportscene.h"

#include "dzapp.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const QString examples = QStringLiteral(QUORBEL_EXAMPLES_DIR);

// A FILE* whose bytes the test reads back.
class MemoryStream {
public:
    // open_memstream keeps the addresses of both members and updates them later. They are declared
    // before m_file so that their initializers have run by then; in the other order they would
    // overwrite what the stream had stored.
    MemoryStream() : m_file(open_memstream(&m_buffer, &m_size)) {}
    // The stream is closed first because closing may still write to the buffer. The buffer itself
    // belongs to the caller, who has to free it.
    ~MemoryStream() {
        std::fclose(m_file);
        std::free(m_buffer);
    }
    // A copy would close the same stream and free the same buffer twice, and the stream would
    // still update the members of the first object.
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    FILE *file() const { return m_file; }
    // The buffer pointer and the size are valid only after a flush and until the next write, so
    // the bytes are copied out at once. Each call returns everything written since the start.
    QByteArray bytes() {
        std::fflush(m_file);
        return QByteArray(m_buffer, int(m_size));
    }

private:
    char *m_buffer = nullptr;
    std::size_t m_size = 0;
    FILE *m_file;
};

// A clock the test sets; it may be read from the ticker thread.
struct FakeClock {
    // Shared, so that every clock handed out follows set() and stays valid even if it outlives
    // this object.
    std::shared_ptr<std::atomic<qint64>> now = std::make_shared<std::atomic<qint64>>(0);
    // The lambda captures a copy of the pointer, not this object.
    MillisecondClock clock() const {
        const std::shared_ptr<std::atomic<qint64>> time = now;
        return [time] { return time->load(); };
    }
    void set(qint64 milliseconds) { now->store(milliseconds); }
};

ProgressState stateOf(ProgressPhase phase, const char *entry, const char *block, qint64 done,
                      qint64 total, qint64 elapsed, bool failed = false) {
    ProgressState state;
    state.phase = phase;
    state.entryName = QString::fromLatin1(entry);
    state.blockKey = QString::fromLatin1(block);
    state.done = done;
    state.total = total;
    state.elapsedMilliseconds = elapsed;
    state.failed = failed;
    return state;
}

// The width is the terminal's number of columns, and 0 means no limit.
struct TextCase {
    const char *name;
    ProgressState state;
    int width;
    const char *expected;
};

void PrintTo(const TextCase &value, std::ostream *out) {
    *out << value.name;
}

class ProgressTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProgressTextTest, SaysWhereTheJobIs) {
    const QString text = progressText(GetParam().state, GetParam().width);
    EXPECT_EQ(text.toStdString(), GetParam().expected);
    // The text must stay one column short of the width: at 80 columns it may take 79.
    if (GetParam().width > 0) {
        EXPECT_LT(text.size(), GetParam().width);
    }
}

using P = ProgressPhase;

// Percentages are rounded down, so 99999 of 100000 shows 99%. Work past the total stays at 99%,
// while exactly the total shows 100%. At width 24 there are 23 columns, 16 of them taken by the
// phase, the quotes and the time. The 7 left hold the dots and four characters of the name, but
// the fourth would split the escape, so only "ab" remains.
INSTANTIATE_TEST_SUITE_P(
    States, ProgressTextTest,
    ::testing::Values(
        TextCase{"Start", stateOf(P::ReadingScene, "", "", 0, 0, 0), 80, "reading the scene  0:00"},
        TextCase{"ReadingWholeSecondsOnly", stateOf(P::ReadingScene, "", "", 0, 0, 3999), 80,
                 "reading the scene  0:03"},
        TextCase{"Subdividing", stateOf(P::Subdividing, "Genesis", "", 1, 3, 5000), 80,
                 "subdividing \"Genesis\"  33%  0:05"},
        TextCase{"WritingTheHeader", stateOf(P::Writing, "", "", 0, 20000, 5200), 80,
                 "writing  0%  0:05"},
        TextCase{"MiddleOfABlock", stateOf(P::Writing, "Genesis", "hd faces", 42500, 100000, 7900),
                 80, "writing \"Genesis\" hd faces  42%  0:07"},
        TextCase{"TheLastEntryNearlyDone",
                 stateOf(P::Writing, "Table", "vertices", 99999, 100000, 65000), 80,
                 "writing \"Table\" vertices  99%  1:05"},
        TextCase{"PastAnEstimatedTotal", stateOf(P::Writing, "", "", 120, 100, 0), 80,
                 "writing  99%  0:00"},
        TextCase{"AllDone", stateOf(P::Checking, "", "", 200, 200, 1000), 80,
                 "checking  100%  0:01"},
        TextCase{"UnknownTotal", stateOf(P::Writing, "Genesis", "hd faces", 42, 0, 7000), 80,
                 "writing \"Genesis\" hd faces  0:07"},
        TextCase{"CheckingPastAnHour", stateOf(P::Checking, "", "", 50, 200, 3723000), 80,
                 "checking  25%  1:02:03"},
        TextCase{"AnEscapedNameAsTheDocumentHoldsIt",
                 stateOf(P::Writing, "Pony\\\"tail", "node", 1, 4, 0), 80,
                 "writing \"Pony\\\"tail\" node  25%  0:00"},
        TextCase{"AFailureShowsNothing",
                 stateOf(P::Writing, "Genesis", "hd faces", 42, 100, 7000, true), 80, ""},
        TextCase{"ALongNameShortened",
                 stateOf(P::Writing, "Genesis 8 Female with a very long name", "hd faces", 42, 100,
                         7000),
                 40, "writing \"Genesi...\" hd faces  42%  0:07"},
        TextCase{"ANameNeverCutInsideAnEscape", stateOf(P::Writing, "ab\\u00e9cd", "", 0, 0, 0), 24,
                 "writing \"ab...\"  0:00"},
        TextCase{"TooNarrowForTheName", stateOf(P::Writing, "Genesis", "hd faces", 42, 100, 7000),
                 12, "writing  42"},
        TextCase{"NoWidthNoLimit",
                 stateOf(P::Writing, "Genesis 8 Female with a very long name", "", 1, 2, 0), 0,
                 "writing \"Genesis 8 Female with a very long name\"  50%  0:00"}),
    [](const auto &info) { return std::string(info.param.name); });

// However narrow the line, a name is cut only where an escape sequence
// ends: the name shown is the start of the name as written, at one of its
// character boundaries, or the name is left out.
TEST(ProgressText, ANameIsNeverCutInsideAnEscapeAtAnyWidth) {
    // a b \u00e9 c \\ d \" e: the characters start at these offsets.
    const QString name = QStringLiteral("ab\\u00e9c\\\\d\\\"e");
    ASSERT_EQ(name.size(), 15);
    // Offset 0 is missing on purpose: dots with no character of the name before them do not count
    // as a shortened name.
    const std::vector<int> boundaries = {1, 2, 8, 9, 11, 12, 14, 15};
    // The whole line takes 40 columns, so it fits from width 41 on. The range thus covers the name
    // left out, cut and complete.
    for (int width = 1; width <= 60; ++width) {
        SCOPED_TRACE(width);
        ProgressState state = stateOf(ProgressPhase::Writing, "", "hd faces", 0, 0, 0);
        state.entryName = name;
        const QString line = progressText(state, width);
        EXPECT_LT(line.size(), width);
        const int open = line.indexOf(QLatin1Char('"'));
        if (open < 0) {
            // When the name does not fit, the block goes with it, and what remains is cut hard at
            // the width. At width 1 that leaves an empty line.
            EXPECT_EQ(line, QStringLiteral("writing  0:00").left(width - 1));
            continue;
        }
        // Searched from the end because the name itself holds an escaped quote, which a search
        // from the front would take for the closing one.
        const int close = line.lastIndexOf(QLatin1Char('"'));
        QString shown = line.mid(open + 1, close - open - 1);
        // The name has no dots of its own, so three at the end can only mark a cut.
        if (shown.endsWith(QLatin1String("..."))) {
            shown.chop(3);
            EXPECT_NE(std::find(boundaries.begin(), boundaries.end(), shown.size()),
                      boundaries.end())
                << shown.toStdString();
        } else {
            EXPECT_EQ(shown, name);
        }
        EXPECT_TRUE(name.startsWith(shown)) << shown.toStdString();
    }
}

// The first three fields are the arguments of showsProgress(), in its order, and the last is the
// answer expected.
struct DecisionCase {
    bool terminal;
    bool quiet;
    bool progress;
    bool shown;
};

TEST(ShowsProgress, OnATerminalUnlessQuietAndWheneverForced) {
    // All eight combinations of the three flags. The rule they spell out is: forced, or on a
    // terminal and not quiet.
    const DecisionCase cases[] = {
        {true, false, false, true}, {true, true, false, false},   {true, false, true, true},
        {true, true, true, true},   {false, false, false, false}, {false, true, false, false},
        {false, false, true, true}, {false, true, true, true},
    };
    for (const DecisionCase &c : cases)
        EXPECT_EQ(showsProgress(c.terminal, c.quiet, c.progress), c.shown)
            << "terminal " << c.terminal << ", quiet " << c.quiet << ", progress " << c.progress;
}

TEST(ProgressLine, DrawsInPlaceAtMostTenTimesASecondAndBlanksWhatWasThere) {
    MemoryStream stream;
    FakeClock time;
    time.set(1000);
    ProgressLine line(stream.file(), time.clock());

    EXPECT_TRUE(line.show(QStringLiteral("writing  5%  0:01")));
    EXPECT_EQ(stream.bytes(), QByteArray("\rwriting  5%  0:01"));

    // 99 ms after the last draw is too early, and 100 ms is just enough. The refused text is
    // dropped, not kept for later: 6% does not appear in the stream.
    time.set(1099);
    EXPECT_FALSE(line.show(QStringLiteral("writing  6%  0:01")));
    EXPECT_EQ(stream.bytes(), QByteArray("\rwriting  5%  0:01"));

    time.set(1100);
    EXPECT_TRUE(line.show(QStringLiteral("writing  7%  0:01")));
    // Enough time has passed here, so it is the unchanged text that holds the draw back.
    time.set(1300);
    EXPECT_FALSE(line.show(QStringLiteral("writing  7%  0:01"))) << "the same text again";
    time.set(1400);
    // The new text has 10 characters and the one before it 17, so 7 blanks must follow to wipe the
    // rest.
    EXPECT_TRUE(line.show(QStringLiteral("done  0:01")));
    EXPECT_EQ(stream.bytes(), QByteArray("\rwriting  5%  0:01"
                                         "\rwriting  7%  0:01"
                                         "\rdone  0:01       "));
}

TEST(ProgressLine, ClearBlanksTheLineOnceAndAnEmptyTextClears) {
    MemoryStream stream;
    FakeClock time;
    ProgressLine line(stream.file(), time.clock());
    line.clear();
    EXPECT_EQ(stream.bytes(), QByteArray()) << "nothing shown, nothing to clear";

    // The clock still stands at 0, so the first draw must not wait for 100 ms to pass. The 14
    // characters are then covered by 14 blanks, and the second clear() finds nothing left to do.
    line.show(QStringLiteral("checking  1:02"));
    line.clear();
    line.clear();
    EXPECT_EQ(stream.bytes(), QByteArray("\rchecking  1:02\r              \r"));

    time.set(500);
    line.show(QStringLiteral("writing  0:00"));
    // The clock has not moved since the last draw, so clearing is not held to the rate. It returns
    // false because no text was drawn.
    EXPECT_FALSE(line.show(QString()));
    EXPECT_EQ(stream.bytes(), QByteArray("\rchecking  1:02\r              \r"
                                         "\rwriting  0:00\r             \r"));
}

TEST(ProgressMeter, DrawsItsStateAndAFailureClearsTheLine) {
    MemoryStream stream;
    FakeClock time;
    ProgressLine line(stream.file(), time.clock());
    ProgressMeter meter(&line, 80, time.clock());
    meter.setPhase(ProgressPhase::Writing, 200);
    meter.setPlace(QStringLiteral("Genesis"), QStringLiteral("hd faces"));
    // advance() adds to what is done, so 80 and 4 make 84 of 200, which is 42%.
    meter.advance(80);
    meter.advance(4);
    time.set(7000);

    const ProgressState state = meter.state();
    EXPECT_EQ(state.phase, ProgressPhase::Writing);
    EXPECT_EQ(state.done, 84);
    EXPECT_EQ(state.total, 200);
    EXPECT_EQ(state.elapsedMilliseconds, 7000);
    meter.draw();
    // One line in the stream shows that the setters only change the state. Without start(),
    // drawing is left to draw().
    EXPECT_EQ(stream.bytes(), QByteArray("\rwriting \"Genesis\" hd faces  42%  0:07"));

    // A new phase drops the count and the place together; otherwise the check would begin with the
    // name of the last entry written.
    meter.setPhase(ProgressPhase::Checking, 10);
    EXPECT_EQ(meter.state().done, 0) << "a new phase counts from the start";
    EXPECT_EQ(meter.state().entryName, QString());

    meter.setFailed();
    time.set(8000);
    meter.draw();
    // The 37 blanks match the length of the line on screen, and the carriage return after them
    // puts the cursor back at the start.
    EXPECT_EQ(stream.bytes(), QByteArray("\rwriting \"Genesis\" hd faces  42%  0:07\r" +
                                         QByteArray(37, ' ') + "\r"));
}

// The terminal is resized while the line is shown: each draw asks for the
// width, and neither the text nor the blanks after it pass the new width.
TEST(ProgressMeter, EachDrawTakesTheTerminalsWidthAsItIsNow) {
    MemoryStream stream;
    FakeClock time;
    ProgressLine line(stream.file(), time.clock());
    // The width is read through a function at each draw, so storing a new number here acts like a
    // resize of the terminal.
    auto columns = std::make_shared<std::atomic<int>>(120);
    ProgressMeter meter(&line, WidthSource([columns] { return columns->load(); }), time.clock());
    meter.setPhase(ProgressPhase::Writing, 100);
    meter.setPlace(QStringLiteral("Genesis 8 Female with a very long name"),
                   QStringLiteral("hd faces"));
    meter.setDone(42);
    time.set(7000);
    meter.draw();
    const QByteArray wide =
        "\rwriting \"Genesis 8 Female with a very long name\" hd faces  42%  0:07";
    EXPECT_EQ(stream.bytes(), wide);

    // The wide line had 68 characters and the new one has 39. Blanking the other 29 would run past
    // the edge of the 40 columns and wrap onto the next row.
    columns->store(40);
    time.set(7500);
    meter.draw();
    // 39 columns, and no blanks past them over the longer line before.
    const QByteArray narrow = "\rwriting \"Genesi...\" hd faces  42%  0:07";
    EXPECT_EQ(stream.bytes(), wide + narrow);

    columns->store(20);
    time.set(8000);
    // Stopping clears the line even though the meter was not started. It takes the width anew as
    // well: 19 blanks for 20 columns, though 39 characters had been written.
    meter.stop();
    EXPECT_EQ(stream.bytes(), wide + narrow + "\r" + QByteArray(19, ' ') + "\r");
}

TEST(ProgressLine, BlanksStopAtTheWidthGiven) {
    MemoryStream stream;
    FakeClock time;
    ProgressLine line(stream.file(), time.clock());
    // The three texts have 26, 14 and 4 characters. The second is padded to 19, one less than its
    // width. The third has no limit and is padded to 14, the length of the text before it, without
    // counting the blanks that followed that text.
    line.show(QStringLiteral("checking a long line  1:02"), 80);
    time.set(200);
    line.show(QStringLiteral("checking  1:02"), 20);
    time.set(400);
    line.show(QStringLiteral("done"), 0);
    EXPECT_EQ(stream.bytes(), QByteArray("\rchecking a long line  1:02"
                                         "\rchecking  1:02     "
                                         "\rdone          "));
}

// Runs on two clocks: the sleeps give the ticker real time to wake, while the time shown and the
// drawing rate follow the fake one. A text that has not changed is not drawn again, so the bytes
// expected do not depend on how often the ticker woke.
TEST(ProgressMeter, ItsTickerMovesTheTimeOnItsOwnAndStopClears) {
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    FakeClock time;
    {
        // The meter is declared after the line it draws on, so it is destroyed first. Both are
        // gone before the file is read back and closed.
        ProgressLine line(file, time.clock());
        ProgressMeter meter(&line, 80, time.clock());
        meter.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        time.set(2000); // nothing reports; the ticker draws the new time
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        meter.stop();
    }
    std::rewind(file);
    QByteArray bytes;
    char buffer[256];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, int(got));
    std::fclose(file);
    EXPECT_EQ(bytes, QByteArray("\rreading the scene  0:00\rreading the scene  0:02\r" +
                                QByteArray(23, ' ') + "\r"));
}

TEST(ProgressMeter, WithoutALineItOnlyKeepsTheState) {
    // With no line there is nowhere to draw, yet start(), the setters and stop() must all work, so
    // callers need no special case for hidden progress.
    ProgressMeter meter(nullptr, 80);
    meter.start();
    meter.setPhase(ProgressPhase::Subdividing, 3);
    meter.setDone(2);
    EXPECT_EQ(meter.state().done, 2);
    meter.stop();
}

// An entry's name and the key of the block within it.
typedef std::pair<QString, QString> Place;

Place place(const char *entry, const char *block) {
    return Place(QString::fromLatin1(entry), QString::fromLatin1(block));
}

// Puts the line behind the host's progress and keeps every place the meter
// was given, and the share done at the end.
class FollowedExport : public DzProgressDisplay {
public:
    // The total is set to the units in which the host line reports, which makes a finished export
    // come out as 100%. Registering with dzApp requires a DzApp to exist already, so the tests
    // declare their host first.
    FollowedExport() : m_meter(nullptr, 80), m_line(&m_meter, nullptr) {
        m_meter.setPhase(ProgressPhase::Writing, HostProgressLine::wholeUnits);
        dzApp->progressCenter().setDisplay(this);
    }
    // Unregistered here because the host outlives this object and would otherwise keep a pointer
    // to a destroyed display.
    ~FollowedExport() override { dzApp->progressCenter().setDisplay(nullptr); }

    void progressChanged(const DzProgressView &view) override {
        // The line has to update the meter before the state is read, or each place would be
        // recorded one report late.
        m_line.progressChanged(view);
        const ProgressState state = m_meter.state();
        const Place now(state.entryName, state.blockKey);
        // Reports that only move the percentage leave the place as it was and are not recorded
        // again, so the list holds the changes alone.
        if (places.empty() || places.back() != now)
            places.push_back(now);
    }
    void progressFinished() override { m_line.progressFinished(); }
    bool cancelRequested() override { return m_line.cancelRequested(); }

    ProgressState state() const { return m_meter.state(); }

    std::vector<Place> places;

private:
    // Declared before the line, which is given its address.
    ProgressMeter m_meter;
    HostProgressLine m_line;
};

TEST(HostProgressLine, FollowsTheExportEntryByEntryAndBlockByBlock) {
    DzApp host;
    openSceneFile(examples + QStringLiteral("/sample.json"));
    FollowedExport followed;
    RecordingDevice device;
    exportScene(&device);

    const std::vector<Place> expected = {
        place("", ""), // the progress starts before the first entry
        place("Genesis", ""),
        place("Genesis", "hd vertices"),
        place("Genesis", "hd uvs"),
        place("Genesis", "hd faces"),
        place("Genesis", "hd material groups"),
        place("Genesis", "material groups"),
        place("Genesis", "vertices"),
        place("Genesis", "bones"),
        place("Ponytail", ""),
        place("Ponytail", "node"),
        place("Ponytail", "faces"),
        place("Ponytail", "material groups"),
        place("Ponytail", "vertices"),
        place("Table", ""),
        place("Table", "material groups"),
        place("Table", "vertices"),
    };
    EXPECT_EQ(followed.places, expected);
    ProgressState state = followed.state();
    EXPECT_EQ(state.done, HostProgressLine::wholeUnits) << "every step done";
    // This meter runs on the real clock, so the time is zeroed to make the text predictable.
    state.elapsedMilliseconds = 0;
    EXPECT_EQ(progressText(state, 80), QStringLiteral("writing \"Table\" vertices  100%  0:00"));
}

TEST(HostProgressLine, TakesANameAsTheDocumentHoldsItEscaped) {
    DzApp host;
    openSceneText(R"({"nodes": [{"name": "Stool \"A\" \\ 2", "object": {
                      "resolution": {"lodlevel": {"value": 0}, "SubDIALevel": {"value": 0}},
                      "mesh": {"vertices": [[0, 0, 0]]}}}]})",
                  QStringLiteral("test"), QString());
    FollowedExport followed;
    RecordingDevice device;
    exportScene(&device);
    // An assertion, because the next line reads the second place. The first is the empty one from
    // before any entry.
    ASSERT_GE(followed.places.size(), 2u);
    EXPECT_EQ(followed.places[1], place("Stool \\\"A\\\" \\\\ 2", ""));
}

// The tool's Cancel, from a flag as a signal handler sets it, with the times
// the line says the export can be cancelled.
class FlagCancel : public ToolCancel {
public:
    void begins() override { calls.append(QStringLiteral("begins")); }
    void ends() override { calls.append(QStringLiteral("ends")); }
    bool requested() override { return flag != 0; }

    // The type that C++ lets a signal handler write. No signal is raised in this test; it sets the
    // flag directly.
    volatile std::sig_atomic_t flag = 0;
    QStringList calls;
};

// The export stops at its next step, as Cancel in the host stops it, and can
// be cancelled exactly while its progress runs.
TEST(HostProgressLine, TheToolsCancelCancelsTheExport) {
    DzApp host;
    openSceneFile(examples + QStringLiteral("/sample.json"));
    FlagCancel cancel;
    // A null meter is allowed: the line then draws nothing and still passes the Cancel on.
    HostProgressLine line(nullptr, &cancel);
    host.progressCenter().setDisplay(&line);
    RecordingDevice device;
    EXPECT_NO_THROW(exportScene(&device)) << "no Cancel while the flag is clear";
    EXPECT_EQ(cancel.calls, QStringList({"begins", "ends"}));
    cancel.flag = SIGINT;
    // The same scene is exported a second time, now with the flag set before it starts.
    EXPECT_THROW(exportScene(&device), ExportCancelled);
    EXPECT_TRUE(host.progressCenter().recorded().contains(QStringLiteral("cancel")));
    // The second pair shows that ends() is called also when the export is left by an exception, so
    // the tool does not go on believing that it can be cancelled.
    EXPECT_EQ(cancel.calls, QStringList({"begins", "ends", "begins", "ends"}));
    // The line is destroyed before the host, so the host must let go of it first.
    host.progressCenter().setDisplay(nullptr);
}

TEST(ProgressReadingDevice, PassesTheSourceOnAndCountsWhatIsRead) {
    QByteArray content;
    for (int i = 0; i < 5000; ++i)
        content += QByteArray::number(i) + ' ';
    QBuffer source;
    source.setData(content);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ProgressMeter meter(nullptr, 80);
    // The size of the content is the total, so reading to the end gives exactly 100%.
    meter.setPhase(ProgressPhase::Checking, content.size());
    ProgressReadingDevice reading(&source, &meter);
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));

    QByteArray read;
    char buffer[1000];
    qint64 got = 0;
    while ((got = reading.read(buffer, sizeof buffer)) > 0) {
        read.append(buffer, int(got));
        // The count must match what the caller has received after every single read. A device that
        // read ahead and counted that would fail here.
        EXPECT_EQ(meter.state().done, read.size());
    }
    // The loop ends on 0 and on -1 alike, so the end is told from a failure here.
    EXPECT_EQ(got, 0) << "the end, as the source says it";
    EXPECT_EQ(read, content);
    EXPECT_EQ(progressText(meter.state(), 80), QStringLiteral("checking  100%  0:00"));
}

TEST(ProgressReadingDevice, PassesAFailedReadAndItsReasonOn) {
    QBuffer source; // never opened: every read fails
    ProgressMeter meter(nullptr, 80);
    ProgressReadingDevice reading(&source, &meter);
    // Opening succeeds although the source is closed; the failure shows at the first read.
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
    char buffer[16];
    // It must be -1 and not 0, which a reader would take for the normal end of the file.
    EXPECT_EQ(reading.read(buffer, sizeof buffer), -1);
    EXPECT_EQ(reading.errorString(), source.errorString());
    EXPECT_FALSE(reading.errorString().isEmpty());
    EXPECT_EQ(meter.state().done, 0);
}

// The harness the tool's own tests use: what a program sees as its streams.
const QString shell = QStringLiteral("/bin/sh");
// Each stream reports for itself whether it is a terminal, standard error first, which fixes the
// order when both share one. Exit code 3 shows that the script's own code comes through. The
// doubled backslashes leave the \n for the shell's printf to turn into a newline.
const QString reportStreams =
    QStringLiteral("if [ -t 2 ]; then printf 'err: terminal\\n' >&2; else printf 'err: pipe\\n' "
                   ">&2; fi; if [ -t 1 ]; then printf 'out: terminal\\n'; else printf 'out: "
                   "pipe\\n'; fi; exit 3");

TEST(ProgramRun, UnderATerminalOnStandardErrorOnly) {
    const CapturedRun run =
        runCaptured(shell, {QStringLiteral("-c"), reportStreams}, TerminalStreams::StandardError);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.terminal, QByteArray("err: terminal\n")) << "newlines are not translated";
    EXPECT_EQ(run.out, QByteArray("out: pipe\n"));
    EXPECT_EQ(run.err, QByteArray());
}

TEST(ProgramRun, UnderATerminalOnBothStreams) {
    const CapturedRun run =
        runCaptured(shell, {QStringLiteral("-c"), reportStreams}, TerminalStreams::Both);
    EXPECT_EQ(run.exitCode, 3);
    // Both streams end up in the one terminal capture, in the order the script writes them.
    EXPECT_EQ(run.terminal, QByteArray("err: terminal\nout: terminal\n"));
}

TEST(ProgramRun, UnderPipes) {
    const CapturedRun run =
        runCaptured(shell, {QStringLiteral("-c"), reportStreams}, TerminalStreams::None);
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.terminal, QByteArray());
    EXPECT_EQ(run.err, QByteArray("err: pipe\n"));
    EXPECT_EQ(run.out, QByteArray("out: pipe\n"));
}

TEST(ProgramRun, TheTerminalHasTheWidthAskedForAndTheFolderIsTheOneGiven) {
    QTemporaryDir dir;
    // stty reads the size from /dev/tty, which works only if the terminal is the program's
    // controlling one, not merely its standard error.
    const CapturedRun run =
        runCaptured(shell, {QStringLiteral("-c"), QStringLiteral("stty size </dev/tty >&2; pwd")},
                    TerminalStreams::StandardError, dir.path(), 57);
    EXPECT_EQ(run.exitCode, 0);
    // stty prints rows before columns, so 57 is the width passed in.
    EXPECT_EQ(run.terminal, QByteArray("24 57\n"));
    EXPECT_EQ(run.out, QFile::encodeName(dir.path()) + "\n");
}

TEST(ProgramRun, AProgramThatCannotStartExits127) {
    const CapturedRun run =
        runCaptured(QStringLiteral("/nonexistent/program"), {}, TerminalStreams::None);
    // 127 is the code shells use for a command not found.
    EXPECT_EQ(run.exitCode, 127);
}

} // namespace
