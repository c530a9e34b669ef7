// quorbel-export's progress line, end to end: shown in place on a terminal,
// cleared before the final lines and before a failure message; nothing of it
// where standard error is a pipe, unless forced; none with --quiet.
#include "scenes/gridscene.h"
#include "support/programrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Runs the built program in a child process with standard error, both output streams or neither of
// them on a terminal, and judges the bytes that come back. screenOf replays those bytes to find
// what stays visible at the end, while drawnLines recovers the successive texts that were drawn
// over one another; expectProgressShownAndCleared builds on the first for the check most tests
// share. Where the final output matters, the same command is run again under pipes and the two
// outputs are compared, with the seconds masked by withoutSeconds because they vary from run to
// run.
const QString program = QStringLiteral(QUORBEL_EXPORT_PATH);
const QString examples = QStringLiteral(QUORBEL_EXAMPLES_DIR);

// The screen a terminal shows for the bytes, line by line, with blanks at the
// ends left off: a carriage return goes back to the line's start, a newline
// to the next line's start (as a terminal's output processing makes it).
QStringList screenOf(const QByteArray &bytes) {
    QStringList lines;
    QString line;
    // The cursor, which falls behind the end of the line after a carriage return.
    int column = 0;
    for (const QChar character : QString::fromUtf8(bytes)) {
        if (character == QLatin1Char('\r')) {
            column = 0;
        } else if (character == QLatin1Char('\n')) {
            lines << line;
            line.clear();
            column = 0;
        } else {
            // A character before the end overwrites, one at the end appends. "abc\rX" therefore
            // shows as "Xbc": a shorter draw leaves the tail of a longer one standing unless
            // blanks are written over it.
            if (column < line.size())
                line[column] = character;
            else
                line += character;
            ++column;
        }
    }
    // The row after the last newline counts too, so "a\n" gives "a" and an empty row, and no bytes
    // at all give one empty row.
    lines << line;
    for (QString &shown : lines) {
        while (shown.endsWith(QLatin1Char(' ')))
            shown.chop(1);
    }
    return lines;
}

// Every line drawn: the texts between carriage returns, blanks left off.
QStringList drawnLines(const QByteArray &bytes) {
    QStringList drawn;
    // A draw made of blanks alone, as clearing the line leaves, shrinks to nothing below and is
    // dropped.
    for (QString piece : QString::fromUtf8(bytes).split(QLatin1Char('\r'))) {
        while (piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        if (!piece.isEmpty())
            drawn << piece;
    }
    return drawn;
}

// Draws only (no newline, so nothing scrolled), ending with the line blanked.
void expectProgressShownAndCleared(const QByteArray &bytes) {
    EXPECT_FALSE(bytes.isEmpty()) << "no progress line";
    EXPECT_TRUE(bytes.startsWith('\r')) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains('\n')) << bytes.toStdString();
    // The last return brings the cursor back to column 0; that the text itself was blanked is what
    // the replayed screen shows next.
    EXPECT_TRUE(bytes.endsWith('\r')) << "not cleared at the end";
    EXPECT_EQ(screenOf(bytes), QStringList{QString()}) << bytes.toStdString();
}

// The time a run took has no place in a comparison of two runs.
QString withoutSeconds(const QByteArray &out) {
    return QString::fromUtf8(out).replace(
        QRegularExpression(QStringLiteral("saved in \\d+ seconds")),
        QStringLiteral("saved in N seconds"));
}

class QuorbelExportProgressTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    // Initialized from the file-level constant above, which is set before any fixture object is
    // built.
    const QString sample = examples + QStringLiteral("/sample.json");
};

TEST_F(QuorbelExportProgressTest, OnATerminalTheLineGoesThroughThePhasesAndIsClearedAtTheEnd) {
    // One job: the writing takes long enough for several of the line's updates.
    const QString grid = path(QStringLiteral("grid.json"));
    QFile scene(grid);
    ASSERT_TRUE(scene.open(QIODevice::WriteOnly));
    // No UVs, and a name that must be escaped in the line.
    scene.write(gridSceneText({48, 3, "Grid \\\"one\\\"", false}));
    // Closed before the run, so that buffered text has reached the file when the program reads it.
    scene.close();
    const QString out = path(QStringLiteral("grid.dbz"));
    const QStringList arguments{QStringLiteral("--jobs"), QStringLiteral("1"), grid, out};
    const CapturedRun shown =
        runCaptured(program, arguments, TerminalStreams::StandardError, dir.path());
    ASSERT_EQ(shown.exitCode, 0) << shown.terminal.toStdString();
    expectProgressShownAndCleared(shown.terminal);
    const QStringList drawn = drawnLines(shown.terminal);
    // Guards the call of first() below, which must not be made on an empty list.
    ASSERT_FALSE(drawn.isEmpty());
    EXPECT_EQ(drawn.first(), QStringLiteral("reading the scene  0:00"));
    // Matches a draw such as: writing "Grid \"one\"" vertices  42%  0:03. The backslashes are part
    // of what is shown, since the name appears escaped.
    const QRegularExpression writing(
        QStringLiteral("^writing \"Grid \\\\\"one\\\\\"\" (hd [a-z ]+|vertices|material groups)"
                       "  \\d+%  \\d+:\\d\\d$"));
    // One match is enough, as which parts of the writing get drawn depends on the machine's speed.
    EXPECT_TRUE(drawn.filter(writing).size() > 0) << drawn.join(QLatin1Char('|')).toStdString();
    for (const QString &line : drawn)
        EXPECT_LT(line.size(), 80) << line.toStdString();

    // The same arguments, target included, so the two outputs may differ in nothing but the
    // seconds.
    const CapturedRun piped = runCaptured(program, arguments, TerminalStreams::None, dir.path());
    ASSERT_EQ(piped.exitCode, 0);
    EXPECT_EQ(withoutSeconds(shown.out), withoutSeconds(piped.out));
}

TEST_F(QuorbelExportProgressTest, UnderPipesNothingOfItIsPrinted) {
    const CapturedRun piped =
        runCaptured(program, {sample, path(QStringLiteral("s.dbz"))}, TerminalStreams::None);
    ASSERT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err, QByteArray());
    EXPECT_FALSE(piped.out.contains('\r'));
    // Compared up to the number of seconds, which varies.
    EXPECT_TRUE(piped.out.startsWith("File \"" + QFile::encodeName(path(QStringLiteral("s.dbz"))) +
                                     "\" saved in "))
        << piped.out.toStdString();
}

TEST_F(QuorbelExportProgressTest, QuietShowsNoneOnATerminal) {
    const CapturedRun quiet =
        runCaptured(program, {QStringLiteral("--quiet"), sample, path(QStringLiteral("q.dbz"))},
                    TerminalStreams::StandardError);
    ASSERT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.terminal, QByteArray());
}

TEST_F(QuorbelExportProgressTest, ProgressForcesItOnUnderAPipe) {
    const CapturedRun forced =
        runCaptured(program, {QStringLiteral("--progress"), sample, path(QStringLiteral("f.dbz"))},
                    TerminalStreams::None);
    ASSERT_EQ(forced.exitCode, 0);
    // The bytes arrive in err here, as no terminal is attached.
    expectProgressShownAndCleared(forced.err);
    EXPECT_FALSE(forced.out.contains('\r'));
}

TEST_F(QuorbelExportProgressTest, OnOneTerminalForBothTheFinalLinesStandClean) {
    const QString out = path(QStringLiteral("both.dbz"));
    const CapturedRun both = runCaptured(program, {sample, out}, TerminalStreams::Both);
    ASSERT_EQ(both.exitCode, 0);
    const CapturedRun piped = runCaptured(program, {sample, out}, TerminalStreams::None);
    // The text ends in a newline, so the list ends in an empty string, just as screenOf ends in an
    // empty row. A progress line left standing would show its tail behind the first final line.
    QStringList expected = withoutSeconds(piped.out).split(QLatin1Char('\n'));
    EXPECT_EQ(withoutSeconds(screenOf(both.terminal).join(QLatin1Char('\n')).toUtf8())
                  .split(QLatin1Char('\n')),
              expected);
}

TEST_F(QuorbelExportProgressTest, AFailureClearsTheLineFirstSoItsMessageStandsAlone) {
    const QString out = path(QStringLiteral("missing/folder/out.dbz"));
    const CapturedRun failed = runCaptured(program, {sample, out}, TerminalStreams::StandardError);
    ASSERT_EQ(failed.exitCode, 1);
    // Without a carriage return lastIndexOf gives -1 and the message starts at 0; the part before
    // it is then empty and fails the progress check below.
    const int messageStart = failed.terminal.lastIndexOf('\r') + 1;
    const QByteArray message = failed.terminal.mid(messageStart);
    EXPECT_TRUE(
        message.startsWith("The file \"" + QFile::encodeName(out) + "\" could not be written: "))
        << failed.terminal.toStdString();
    EXPECT_TRUE(message.endsWith("\n"));
    expectProgressShownAndCleared(failed.terminal.left(messageStart));
    // The message's own newline is cut off, because on the screen it becomes the empty second row.
    EXPECT_EQ(screenOf(failed.terminal),
              (QStringList{QString::fromUtf8(message.left(message.size() - 1)), QString()}));
}

TEST_F(QuorbelExportProgressTest, ARefusedSceneFileClearsTheLineFirst) {
    const QString broken = path(QStringLiteral("broken.json"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The closing brace stands where a value or a bracket is due, so the text fails to parse on
    // its first line.
    file.write("{\"nodes\": [}");
    file.close();
    const CapturedRun refused = runCaptured(program, {broken, path(QStringLiteral("b.dbz"))},
                                            TerminalStreams::StandardError);
    ASSERT_EQ(refused.exitCode, 2);
    const QStringList screen = screenOf(refused.terminal);
    // Two rows mean one line of message and nothing scrolled before it; the indexes below rely on
    // this size.
    ASSERT_EQ(screen.size(), 2) << refused.terminal.toStdString();
    EXPECT_TRUE(screen[0].startsWith(broken + QStringLiteral(": line 1, column ")))
        << screen[0].toStdString();
    EXPECT_EQ(screen[1], QString());
}

TEST_F(QuorbelExportProgressTest, ACheckShowsTheLineAndListsAsUnderAPipe) {
    const QString out = path(QStringLiteral("grid.dbz"));
    ASSERT_EQ(runCaptured(program, {sample, out}, TerminalStreams::None).exitCode, 0);
    const CapturedRun shown =
        runCaptured(program, {QStringLiteral("--check"), out}, TerminalStreams::StandardError);
    ASSERT_EQ(shown.exitCode, 0);
    expectProgressShownAndCleared(shown.terminal);
    EXPECT_TRUE(drawnLines(shown.terminal).first().startsWith(QStringLiteral("checking  ")))
        << shown.terminal.toStdString();
    const CapturedRun piped =
        runCaptured(program, {QStringLiteral("--check"), out}, TerminalStreams::None);
    // Compared without masking, so the listing must hold nothing that changes between runs.
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(piped.err, QByteArray());
}

TEST_F(QuorbelExportProgressTest, AUsageErrorShowsNoLine) {
    const CapturedRun usage =
        runCaptured(program, {QStringLiteral("--no-such-option")}, TerminalStreams::StandardError);
    EXPECT_EQ(usage.exitCode, 2);
    // The usage text does reach the terminal; the absence of a carriage return shows that no
    // progress was drawn before it.
    EXPECT_FALSE(usage.terminal.contains('\r')) << usage.terminal.toStdString();
    EXPECT_TRUE(usage.terminal.contains("unknown option")) << usage.terminal.toStdString();
}

} // namespace
