/*
 * Builds the argument list of this start and derives from it those for a restart and for
 * autostart. Words from command line files are merged in first; the derived lists then drop what
 * must not be repeated and end with a marker option of their own. The program path is not carried
 * over into them, and restart() passes it separately.
 */
#include "startup/ProgramArguments.h"

#include "startup/CommandLineParser.h"

#include "startup/StandardError.h"
#include "qslog/QsLog.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {

// The orders a start carries out once ("--delete-db", "--quit", "--decrypt-db"
// with its input and output): how many elements from `index` on make one up,
// 0 when none begins there. A later start that repeated them would delete the
// database, quit a running instance or write a plain-text copy once more.
int oneOffOrderLength(const QStringList& argv, int index)
{
    const QString& argument = argv.at(index);
    if (argument == QLatin1String("--delete-db") || argument == QLatin1String("--quit"))
        return 1;
    // Cut to what is left of the list, so a skip never runs past its end: with 5 elements and the
    // option at index 3, the length is 2, not 3.
    if (argument == QLatin1String("--decrypt-db"))
        return qMin(3, int(argv.size()) - index);
    return 0;
}

} // namespace

QStringList ProgramArguments::fromArgv(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromUtf8(argv[i]));
    return list;
}

QStringList ProgramArguments::withCommandLineFiles(const QStringList& argv, QStringList* problems)
{
    const QString option = QLatin1String(CommandLineFileOption);
    QStringList list;
    if (argv.isEmpty())
        return list;
    list.append(argv.first());
    const auto problem = [problems](const QString& text) {
        StandardError::writeLine(text);
        if (problems)
            problems->append(text);
    };
    // First the files' words, so that the process's own arguments come after them.
    for (int i = 1; i < argv.size(); ++i) {
        // Only the process's own list is searched, so a file option named inside such a file is
        // not followed.
        if (argv.at(i) != option)
            continue;
        if (i + 1 >= argv.size()) {
            problem(option + QStringLiteral(" requires an argument"));
            continue;
        }
        const QString name = argv.at(i + 1);
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) {
            problem(QStringLiteral("Cannot open cmd line file: ") + name);
            continue;
        }
        // Only the first line counts, and only up to a NUL byte. Its line end is white space and
        // falls away in the split below.
        QByteArray line = file.readLine();
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
        // Quotes have no meaning here: a value with a space in it becomes two elements.
        list.append(QString::fromUtf8(line).split(whiteSpace, Qt::SkipEmptyParts));
    }
    // The second pass copies the rest without the option and its file name. As the parser lets a
    // later value override an earlier one, the process's own arguments win over the files.
    for (int i = 1; i < argv.size(); ++i) {
        if (argv.at(i) == option) {
            ++i;
            continue;
        }
        list.append(argv.at(i));
    }
    return list;
}

QStringList ProgramArguments::restartArguments(const QStringList& argv, OneOffOrders orders)
{
    QStringList arguments;
    for (int i = 1; i < argv.size(); ++i) {
        if (orders == OneOffOrders::CarriedOut) {
            if (const int length = oneOffOrderLength(argv, i)) {
                // One less than the length, because the loop adds the last step: "--decrypt-db" at
                // index 2 with both paths moves i to 4, and the scan goes on at 5.
                i += length - 1;
                continue;
            }
        }
        // Dropped here and added once at the end, so the option does not pile up over repeated
        // restarts.
        if (argv.at(i) != QLatin1String(RestartedOption))
            arguments.append(argv.at(i));
    }
    arguments.append(QLatin1String(RestartedOption));
    return arguments;
}

QStringList ProgramArguments::autostartArguments(const QStringList& argv)
{
    QStringList arguments;
    for (int i = 0; i < argv.size(); ++i) {
        const QString& argument = argv.at(i);
        // The list may come with or without the program path: a first element starting with "-" is
        // taken as an option and kept.
        if (i == 0 && !argument.startsWith(QLatin1Char('-')))
            continue;
        if (argument == QLatin1String(RestartedOption) || argument == QLatin1String(AutostartOption))
            continue;
        if (const int length = oneOffOrderLength(argv, i)) {
            i += length - 1;
            continue;
        }
        // Secrets are left out because the autostart entry is stored outside the program, where
        // the value would stay readable.
        if (CommandLineParser::isSecretOption(argument)) {
            // "--name value" carries its value in the next element.
            if (!argument.contains(QLatin1Char('=')))
                ++i;
            continue;
        }
        arguments.append(argument);
    }
    arguments.append(QLatin1String(AutostartOption));
    return arguments;
}

bool ProgramArguments::restart(const QStringList& argv, OneOffOrders orders)
{
    if (argv.isEmpty())
        return false;
    QProcess process;
    process.setProgram(argv.first());
    process.setArguments(restartArguments(argv, orders));
    qint64 pid = 0;
    // The new process is detached and outlives this one. True means only that it was started, not
    // that it came up.
    if (process.startDetached(&pid))
        return true;
    const QString text = QStringLiteral("The program cannot be started again (") + argv.first() +
                         QStringLiteral("): ") + process.errorString();
    StandardError::writeLine(text);
    QLOG_ERROR() << qUtf8Printable(text);
    return false;
}
