/*
 * Keeps one status line rewritten in place on a stream while long work runs, showing the phase,
 * the place, a percentage and the time taken. The work reports to a ProgressMeter; a ticker
 * thread, or the reporting threads where none could start, takes a snapshot, turns it into text
 * that fits the width and hands it to a ProgressLine, which limits the rate and writes. Two
 * adapters feed the meter, one from the host's progress views and one from bytes read through a
 * device. The line must outlive its meter, whose destructor still clears it.
 */
#include "progress.h"

#include "writer/exportprogress.h"

#include <QStringList>

#include <chrono>
#include <cstring>
#include <system_error>

#if defined(Q_OS_UNIX)
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#endif

namespace {

// The gate of every line's writes: lock-free atomics, so the interrupt
// handler can close it.
std::atomic<int> linesWriting{0};
// Nothing sets this back to false: once it is true, put() writes nothing more for any line in the
// process.
std::atomic<bool> linesStopped{false};

// An array, not a pointer, so sizeof gives 4 with the closing NUL and progressText() gets 3 as the
// length.
const char ellipsis[] = "...";
const int defaultTerminalWidth = 80;

QString phaseWords(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::ReadingScene:
        return QStringLiteral("reading the scene");
    case ProgressPhase::Subdividing:
        return QStringLiteral("subdividing");
    case ProgressPhase::Writing:
        return QStringLiteral("writing");
    case ProgressPhase::Checking:
        return QStringLiteral("checking");
    }
    return QString();
}

// 0:07, 12:34, 1:02:03.
QString elapsedText(qint64 milliseconds) {
    const qint64 seconds = qMax<qint64>(0, milliseconds) / 1000;
    const qint64 hours = seconds / 3600;
    // Minutes are padded to two digits only behind an hour: 3723 seconds give 1 hour, 62 % 60 = 2
    // minutes and 3 seconds, so 1:02:03, while 7 seconds give 0:07.
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2")
            .arg(hours ? (seconds / 60) % 60 : seconds / 60, hours ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:").arg(hours) + minutesAndSeconds : minutesAndSeconds;
}

// 100 only when the count meets its total: a count past its total means the
// total was an estimate that fell short, and the end is not known yet.
qint64 percentDone(qint64 done, qint64 total) {
    if (done == total)
        return 100;
    // The total must not be 0 here; progressText() asks only when it is above 0. 999 of 1000 gives
    // 99, and so does 1200 of 1000, whose 120 is bounded.
    return qBound<qint64>(0, done * 100 / total, 99);
}

// The escaped name cut to at most length characters, never inside an escape
// sequence, so what is shown is still the start of the name as written.
QString cutEscapedName(const QString &name, int length) {
    int end = 0;
    while (end < name.size()) {
        int next = end + 1;
        if (name.at(end) == QLatin1Char('\\') && next < name.size())
            next = name.at(next) == QLatin1Char('u') ? qMin(end + 6, name.size()) : next + 1;
        if (next > length)
            break;
        end = next;
    }
    return name.left(end);
}

QString composeLine(const QString &phase, const QString &quotedName, const QString &block,
                    const QString &tail) {
    QString line = phase;
    if (!quotedName.isEmpty())
        line += QLatin1Char(' ') + quotedName;
    if (!block.isEmpty())
        line += QLatin1Char(' ') + block;
    return line + tail;
}

// Blanks over what is left of a line of shownLength after length columns,
// within width - 1 columns (any, for a width of 0 or less).
int blanksAfter(int length, int shownLength, int width) {
    // For a shown line of 30 and a new one of 20, 10 blanks are needed; at a width of 25 only 4
    // fit before the last column.
    const int blanks = qMax(0, shownLength - length);
    return width > 0 ? qMin(blanks, qMax(0, width - 1 - length)) : blanks;
}

} // namespace

QString progressText(const ProgressState &state, int width) {
    if (state.failed)
        return QString();
    QString tail;
    if (state.total > 0)
        tail += QStringLiteral("  %1%").arg(percentDone(state.done, state.total));
    tail += QStringLiteral("  ") + elapsedText(state.elapsedMilliseconds);

    const QString phase = phaseWords(state.phase);
    const QString quoted = state.entryName.isEmpty()
                               ? QString()
                               : QLatin1Char('"') + state.entryName + QLatin1Char('"');
    QString line = composeLine(phase, quoted, state.blockKey, tail);
    // The last column stays free, since a terminal may wrap once it is filled, and a carriage
    // return would then no longer reach the start of the line.
    const int limit = width - 1;
    if (width <= 0 || line.size() <= limit)
        return line;

    // Shorten the name, keeping at least one character of it.
    if (!state.entryName.isEmpty()) {
        // What the name may take once the rest of the line, its quotes included, and the ellipsis
        // are counted. At width 40 the limit is 39; "writing", a space, two quotes and a tail of
        // 11 take 21, which leaves 39 - 21 - 3 = 15 characters.
        const int room = limit - (line.size() - state.entryName.size()) - int(sizeof ellipsis - 1);
        const QString cut = cutEscapedName(state.entryName, room);
        if (!cut.isEmpty()) {
            return composeLine(phase,
                               QLatin1Char('"') + cut + QLatin1String(ellipsis) + QLatin1Char('"'),
                               state.blockKey, tail);
        }
    }
    // Too narrow for the name: without the name and the block, then cut.
    line = composeLine(phase, QString(), QString(), tail);
    return line.left(qMax(0, limit));
}

bool showsProgress(bool standardErrorIsTerminal, bool quiet, bool progress) {
    // An explicit request for progress wins over quiet and over a stream that is no terminal.
    if (progress)
        return true;
    return standardErrorIsTerminal && !quiet;
}

bool isTerminal(FILE *stream) {
#if defined(Q_OS_UNIX)
    return isatty(fileno(stream)) == 1;
#elif defined(Q_OS_WIN)
    return _isatty(_fileno(stream)) != 0;
#else
    Q_UNUSED(stream);
    return false;
#endif
}

int terminalWidth(FILE *stream) {
#if defined(Q_OS_UNIX) && defined(TIOCGWINSZ)
    struct winsize size;
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#else
    Q_UNUSED(stream);
#endif
    // Reached when the system gives no width or reports 0 columns; a COLUMNS that is unset, not a
    // number or not positive gives the default.
    bool isNumber = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &isNumber);
    return isNumber && columns > 0 ? columns : defaultTerminalWidth;
}

qint64 monotonicMilliseconds() {
    // A steady clock, so setting the system time can't make intervals jump. Its zero point is
    // arbitrary: only differences between two readings mean anything.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ProgressLine::ProgressLine(FILE *stream, MillisecondClock clock)
    : m_stream(stream), m_clock(std::move(clock)) {}

bool ProgressLine::show(const QString &text, int width) {
    m_width = width; // the latest, for a clear
    if (text.isEmpty()) {
        clear();
        return false;
    }
    // A text refused here or by the rate below is dropped, not queued; m_shown keeps what is
    // really on the line, so the caller has to offer newer text later.
    if (text == m_shown)
        return false;
    const qint64 now = m_clock();
    if (m_drawn && now - m_lastDraw < minimumInterval)
        return false;
    const int blanks = blanksAfter(text.size(), m_shown.size(), width);
    put("\r" + text.toUtf8() + QByteArray(blanks, ' '));
    m_shown = text;
    m_drawn = true;
    m_lastDraw = now;
    return true;
}

void ProgressLine::clear() {
    if (m_shown.isEmpty())
        return;
    put("\r" + QByteArray(blanksAfter(0, m_shown.size(), m_width), ' ') + "\r");
    m_shown.clear();
}

void ProgressLine::put(const QByteArray &bytes) {
    // The count goes up before the gate is read, while stopProgressLines() closes the gate before
    // it reads the count. So either this write sees the closed gate or the stopper sees this
    // write; with either order swapped, a write could slip through unseen.
    linesWriting.fetch_add(1);
    if (!linesStopped.load()) {
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), m_stream);
        std::fflush(m_stream);
    }
    linesWriting.fetch_sub(1);
}

void stopProgressLines() {
    linesStopped.store(true);
    // A write under way on another thread ends within a moment. The wait is
    // bounded: the handler may have interrupted the writing thread itself.
    for (int waited = 0; linesWriting.load() != 0 && waited < 100; ++waited) {
#if defined(Q_OS_WIN)
        Sleep(1);
#else
        const timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
#endif
    }
}

ProgressMeter::ProgressMeter(ProgressLine *line, int width, MillisecondClock clock)
    : ProgressMeter(line, WidthSource([width] { return width; }), std::move(clock)) {}

// Members are initialised in the order the class declares them, so m_clock has to be declared
// before m_started, which calls it. Elapsed time runs from here, not from start().
ProgressMeter::ProgressMeter(ProgressLine *line, WidthSource width, MillisecondClock clock)
    : m_line(line), m_width(std::move(width)), m_clock(std::move(clock)), m_started(m_clock()) {}

ProgressMeter::~ProgressMeter() {
    stop();
}

void ProgressMeter::setPhase(ProgressPhase phase, qint64 total) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state.phase = phase;
    m_state.total = total;
    m_state.entryName.clear();
    m_state.blockKey.clear();
    m_done.store(0, std::memory_order_relaxed);
}

void ProgressMeter::advance(qint64 units) {
    // The count is atomic and outside m_mutex, so working threads can report often without waiting
    // for a draw.
    m_done.fetch_add(units, std::memory_order_relaxed);
    drawAsReported();
}

void ProgressMeter::setDone(qint64 units) {
    m_done.store(units, std::memory_order_relaxed);
    drawAsReported();
}

void ProgressMeter::setTotal(qint64 total) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state.total = total;
}

void ProgressMeter::setPlace(const QString &entryName, const QString &blockKey) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state.entryName = entryName;
    m_state.blockKey = blockKey;
}

void ProgressMeter::setFailed() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_state.failed = true;
}

ProgressState ProgressMeter::state() const {
    ProgressState state;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    state.done = m_done.load(std::memory_order_relaxed);
    state.elapsedMilliseconds = m_clock() - m_started;
    return state;
}

void ProgressMeter::draw() {
    if (!m_line)
        return;
    const int width = m_width();
    const QString text = progressText(state(), width);
    // state() has already released m_mutex, so the two locks are never held together here. This
    // one keeps the ticker and reporting threads from entering the line at once, as ProgressLine
    // has no lock itself.
    const std::lock_guard<std::mutex> lock(m_drawing);
    m_line->show(text, width);
}

void ProgressMeter::start() {
    if (!m_line || m_ticker.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared so that a meter can start again after stop(); otherwise the new ticker would end
        // after its first draw.
        m_stopping = false;
    }
    // The first line at once, whenever the thread gets to run.
    draw();
    try {
        m_ticker = std::thread(&ProgressMeter::tick, this);
    } catch (const std::system_error &) {
        // No room for the thread (the system's limit of threads): the line
        // is drawn as the work reports, within the line's rate.
        m_drawsAsReported.store(true);
    }
}

void ProgressMeter::drawAsReported() {
    if (!m_drawsAsReported.load(std::memory_order_relaxed))
        return;
    const qint64 now = m_clock();
    qint64 last = m_lastReportedDraw.load(std::memory_order_relaxed);
    // Of several threads reporting at once, one draws: if two read 1000 as the last draw, the
    // first swaps in its own time and the second, no longer finding 1000, returns.
    if (now - last < ProgressLine::minimumInterval ||
        !m_lastReportedDraw.compare_exchange_strong(last, now))
        return;
    draw();
}

void ProgressMeter::stop() {
    m_drawsAsReported.store(false);
    if (m_ticker.joinable()) {
        {
            // Set under the mutex, so the ticker can't miss it between testing the flag and going
            // to sleep. The lock is released before the join, because the ticker needs it to wake
            // and finish.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_ticker.join();
    }
    // Only after the join, or the ticker could draw the line again once it is cleared. A second
    // stop() finds nothing shown and writes nothing.
    if (m_line) {
        const int width = m_width();
        const std::lock_guard<std::mutex> lock(m_drawing);
        m_line->show(QString(), width); // clears, within the width as it is now
    }
}

void ProgressMeter::tick() {
    for (;;) {
        // Drawn before the lock is taken: state() locks the same mutex, which is not recursive.
        // The wait returns false on a timeout, for another round, and true once stopping.
        draw();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_wake.wait_for(lock, std::chrono::milliseconds(tickMilliseconds),
                            [this] { return m_stopping; }))
            return;
    }
}

HostProgressLine::HostProgressLine(ProgressMeter *meter, ToolCancel *cancel)
    : m_meter(meter), m_cancel(cancel) {}

void HostProgressLine::progressChanged(const DzProgressView &view) {
    // The first report of a run announces it to the cancel object, once; progressFinished() resets
    // the flag for the next run.
    if (!m_running) {
        m_running = true;
        if (m_cancel)
            m_cancel->begins();
    }
    if (!m_meter)
        return;
    if (view.stepText != m_stepText) {
        m_stepText = view.stepText;
        QString entryName;
        QString blockKey;
        if (splitExportStepText(view.stepText, &entryName, &blockKey))
            m_meter->setPlace(entryName, blockKey);
        else
            m_meter->setPlace(QString(), QString());
    }
    // A fraction of 0.25 becomes a quarter of wholeUnits, so the percentage holds only if the
    // phase's total is in those units.
    m_meter->setDone(qint64(view.fraction * wholeUnits));
}

void HostProgressLine::progressFinished() {
    m_running = false;
    if (m_cancel)
        m_cancel->ends();
}

ProgressReadingDevice::ProgressReadingDevice(QIODevice *source, ProgressMeter *meter)
    : m_source(source), m_meter(meter) {}

bool ProgressReadingDevice::open(OpenMode mode) {
    // ReadWrite contains the WriteOnly bit and is refused too. The source is not opened here, so
    // it must already be open for reading.
    if (mode & WriteOnly) {
        setErrorString(QStringLiteral("the device only reads"));
        return false;
    }
    // Unbuffered: every read goes to the source as it is asked for, so the
    // count follows the reader.
    return QIODevice::open(mode | Unbuffered);
}

qint64 ProgressReadingDevice::readData(char *data, qint64 maxSize) {
    const qint64 read = m_source->read(data, maxSize);
    if (read < 0) {
        setErrorString(m_source->errorString());
        return read;
    }
    // Counts bytes, so the phase's total should be in bytes as well. Unlike in HostProgressLine,
    // the meter must not be null.
    m_meter->advance(read);
    return read;
}

qint64 ProgressReadingDevice::writeData(const char *, qint64) {
    return -1;
}
