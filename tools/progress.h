#pragma once
// The command-line tool's progress line: one line on standard error that
// updates in place while long work runs (reading the scene, subdividing,
// writing, checking), cleared before the final lines and before a failure
// message. While the export writes, the line shows what the host's progress
// says: the entry, the block and the share of the export's steps done.

#include "dzprogress.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum class ProgressPhase { ReadingScene, Subdividing, Writing, Checking };

// Where a job is.
struct ProgressState {
    ProgressPhase phase = ProgressPhase::ReadingScene;
    // The entry being worked on, as the document holds it (JSON-escaped,
    // without the quotes); empty when there is none.
    QString entryName;
    // The block of the entry being written ("hd faces"); empty when none.
    QString blockKey;
    // Units of the phase's whole work: bytes, or objects when subdividing. A
    // total of 0 is unknown, and no percentage is shown.
    qint64 done = 0;
    qint64 total = 0;
    qint64 elapsedMilliseconds = 0;
    // A failed job shows no line, so its message stands alone.
    bool failed = false;
};

// The line for a state, at most width - 1 characters (the last column is
// left free, where some terminals wrap); width 0 or less is no limit. A long
// name is shortened first. Empty for a failed job.
//   writing "Genesis" hd faces  42%  0:07
QString progressText(const ProgressState &state, int width);

// Whether the tool shows the line: on a terminal unless quiet; progress
// forces it on, also over quiet.
bool showsProgress(bool standardErrorIsTerminal, bool quiet, bool progress);

// Whether the stream is a terminal, and its width in columns (80 where the
// system doesn't say).
bool isTerminal(FILE *stream);
int terminalWidth(FILE *stream);

// The width to draw in, asked for at each draw, so a terminal that is resized
// gets lines of its new width.
typedef std::function<int()> WidthSource;

// Milliseconds from a monotonic clock.
typedef std::function<qint64()> MillisecondClock;
qint64 monotonicMilliseconds();

// Draws the line over a stream: a carriage return, the text, and blanks over
// what is left of the line before; no newline, so nothing scrolls. At most one
// draw per minimumInterval by the clock.
class ProgressLine {
public:
    static constexpr qint64 minimumInterval = 100;

    explicit ProgressLine(FILE *stream, MillisecondClock clock = monotonicMilliseconds);

    // Draws text unless the same text is shown or the last draw was less than
    // minimumInterval ago; true when it drew. An empty text clears the line.
    // With a width (above 0), the blanks over a longer line before stop at
    // width - 1 columns, so a line drawn after the terminal narrowed doesn't
    // wrap.
    bool show(const QString &text, int width = 0);
    // Blanks the line and puts the cursor at its start; nothing when nothing
    // is shown. The blanks stop at the width of the last draw.
    void clear();

private:
    void put(const QByteArray &bytes);

    FILE *m_stream;
    MillisecondClock m_clock;
    bool m_drawn = false;
    qint64 m_lastDraw = 0;
    int m_width = 0;
    QString m_shown;
};

// Stops every progress line of the program from writing, waiting a moment
// for a write under way on another thread; for the interrupt handler, whose
// message must be the last thing on the line. Async-signal-safe.
void stopProgressLines();

// The state of the job, updated from the threads that do the work, and drawn
// by a ticker thread about ten times a second (so the time moves also while
// one long step, a scene read or a subdivision, reports nothing). Without a
// line it only keeps the state.
class ProgressMeter {
public:
    static constexpr int tickMilliseconds = 50;

    ProgressMeter(ProgressLine *line, int width, MillisecondClock clock = monotonicMilliseconds);
    ProgressMeter(ProgressLine *line, WidthSource width,
                  MillisecondClock clock = monotonicMilliseconds);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter &) = delete;
    ProgressMeter &operator=(const ProgressMeter &) = delete;

    // A new phase: the count starts again, with no entry and no block.
    void setPhase(ProgressPhase phase, qint64 total);
    void setTotal(qint64 total);
    // The entry and its block (either may be empty), set together.
    void setPlace(const QString &entryName, const QString &blockKey);
    void advance(qint64 units);
    void setDone(qint64 units);
    void setFailed();

    // The state now, with the time since the meter was made.
    ProgressState state() const;
    // Draws the state now (as far as the line's rate allows).
    void draw();

    // Draws the state and starts the ticker thread; stop() ends it and clears the line, so the
    // lines printed next stand alone. The destructor stops as well. Where the
    // thread can't start, the line is drawn as the work reports its count
    // instead (at most once per ProgressLine::minimumInterval).
    void start();
    void stop();

private:
    void tick();
    void drawAsReported();

    ProgressLine *m_line;
    WidthSource m_width;
    MillisecondClock m_clock;
    qint64 m_started;
    std::atomic<qint64> m_done{0};
    mutable std::mutex m_mutex;
    ProgressState m_state; // everything but done and the time; under m_mutex
    std::mutex m_drawing;  // one draw at a time
    std::condition_variable m_wake;
    bool m_stopping = false; // under m_mutex
    std::thread m_ticker;
    std::atomic<bool> m_drawsAsReported{false}; // no ticker: drawn by the reports
    std::atomic<qint64> m_lastReportedDraw{0};
};

// Where the tool's Cancel comes from: in the tool, an interrupt whose handler
// leaves the export to end itself while it can be cancelled.
class ToolCancel {
public:
    virtual ~ToolCancel() {}
    // The export can be cancelled from begins() until ends(): its progress runs.
    virtual void begins() {}
    virtual void ends() {}
    // Whether the user asked to cancel; asked between the export's steps.
    virtual bool requested() = 0;
};

// The progress line behind the host's progress, while the export runs: the
// export's progress feeds the writing phase of the meter (the entry and block
// from its step text, and its share done, in units of the whole), and the
// tool's Cancel is the user's Cancel of that progress. Without a meter it
// only answers for the Cancel; without a Cancel, nobody cancels.
class HostProgressLine : public DzProgressDisplay {
public:
    // The writing phase's whole, in units.
    static constexpr qint64 wholeUnits = 10000;

    HostProgressLine(ProgressMeter *meter, ToolCancel *cancel);

    void progressChanged(const DzProgressView &view) override;
    void progressFinished() override;
    bool cancelRequested() override { return m_cancel && m_cancel->requested(); }

private:
    ProgressMeter *m_meter;
    ToolCancel *m_cancel;
    bool m_running = false;
    QString m_stepText;
};

// A pass-through device over a source being read to its end (the document a
// check reads): it counts the bytes read into the meter and passes the
// source's failures and reasons on. The source stays the caller's and must be
// open; the device opens read-only.
class ProgressReadingDevice : public QIODevice {
public:
    ProgressReadingDevice(QIODevice *source, ProgressMeter *meter);

    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QIODevice *m_source;
    ProgressMeter *m_meter;
};
