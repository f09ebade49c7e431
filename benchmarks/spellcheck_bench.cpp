// Spell checking a 2,000-character message in the composer: one keystroke at
// its end (the block re-checked, as Qt does for every key; the goal is one
// frame, 16 ms), with the highlighter over a bare document and through the
// composer's edit with its layout; and the whole message checked again (what
// Ignore or Add does). With Debian's installed en_US dictionary.

#include "declarative/spellcheck/Highlighter.h"
#include "declarative/spellcheck/SpellTextEdit.h"
#include "declarative/spellcheck/SpellingDictionary.h"
#include "qslog/QsLog.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// One paragraph, as a long message is typed, with a misspelling in about
// every twentieth word.
QString message()
{
    const QString sentence = QStringLiteral(
        "Patient in bed 12 is stable overnight, pressure 120/80 and pulse 72; plese review the labs and "
        "the dressing before rounds at 10, and call the family if the fever comes back. ");
    QString text;
    while (text.size() < 2000)
        text += sentence;
    text.truncate(2000);
    return text;
}

QString dictionary()
{
    return SpellingDictionary::systemDictionaryPath();
}

void BM_KeystrokeInDocument(benchmark::State& state)
{
    QTextDocument document;
    // Changes are told, and followed by the highlighter, once there is a layout.
    document.documentLayout();
    auto* highlighter =
        new Highlighter(&document, dictionary(), SpellingDictionary::affixPathFor(dictionary()), true);
    document.setPlainText(message());
    highlighter->rehighlight();
    QTextCursor cursor(&document);
    cursor.movePosition(QTextCursor::End);
    bool typed = false;
    for (auto _ : state) {
        if (typed)
            cursor.deletePreviousChar();
        else
            cursor.insertText(QStringLiteral("s"));
        typed = !typed;
    }
    state.SetLabel("2,000 characters, one block");
}
BENCHMARK(BM_KeystrokeInDocument)->Unit(benchmark::kMillisecond);

void BM_KeystrokeInComposer(benchmark::State& state)
{
    SpellTextEdit edit;
    edit.resize(600, 200);
    edit.show();
    edit.setPlainText(message());
    edit.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    bool typed = false;
    for (auto _ : state) {
        QTest::keyClick(&edit, typed ? Qt::Key_Backspace : Qt::Key_S);
        typed = !typed;
    }
    state.SetLabel("key event, highlighter and layout");
}
BENCHMARK(BM_KeystrokeInComposer)->Unit(benchmark::kMillisecond);

void BM_WholeMessageAgain(benchmark::State& state)
{
    QTextDocument document;
    // Changes are told, and followed by the highlighter, once there is a layout.
    document.documentLayout();
    auto* highlighter =
        new Highlighter(&document, dictionary(), SpellingDictionary::affixPathFor(dictionary()), true);
    document.setPlainText(message());
    for (auto _ : state)
        highlighter->rehighlight();
}
BENCHMARK(BM_WholeMessageAgain)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
