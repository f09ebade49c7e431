#include "completion/KexiCompleter.h"
#include "dao/KivoUserDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"
#include "ui/models/KivoUserListModel.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"

#include <benchmark/benchmark.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

// Completing typed letters over 10,000 users, one keystroke at a time as the
// recipient field does it: the completion prefix set, then every match found
// (the popup asks for the row count). Argument: which keystroke of "joha"
// (1 to 4), the earlier ones typed before the clock runs, so each shorter
// key's cached result narrows the next one as while typing.
//
// - Pattern: the recipient field's own set-up, the word-beginning pattern
//   over each user's name forms (KivoUserListModel's completion text), on
//   the unsorted engine.
// - Substring and Prefix: the unsorted engine over the display names.
// - Sorted: the binary search over display names sorted without regard to case.
//
// BM_KeystrokeInTheField is the same typing in a shown recipient field over
// the 10,000 users of an encrypted file: the prefix set, the matches found and
// the popup of contact rows laid out and painted, offscreen.
//
// BM_LoadCandidates reads the 10,000 users the field offers from an encrypted
// file, once per field and user-list change; argument 1 adds an index on
// (last_name, first_name) ignoring case, argument 2 one on (first_name,
// last_name), the order the read sorts by. BM_CandidateModel is the model
// taking them in (display names and completion texts).
namespace {

constexpr int userCount = 10000;
const QString typed = QStringLiteral("joha");
const QString hexKey = QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99");

const char* const firstNames[] = {"John",  "Johanna", "Joan",    "Mary",   "Patricia", "Robert", "Linda",
                                  "Maria", "James",   "Jennifer", "Michael", "Elizabeth", "David", "Susan",
                                  "Anna",  "Joseph",  "Jessica", "Thomas", "Sarah",    "Karen",  "Nancy"};
const char* const middleNames[] = {"", "", "", "Quincy", "Marie", "Lee", "", "Ann"};
const char* const lastSyllables[] = {"Smi", "Jo", "Ha", "Bro", "Wil", "Mil", "Da", "Gar", "Rod", "Mar",
                                     "Lo",  "Hern", "Ta", "Moo", "Ja", "Ma", "Lee", "Per", "Whi", "Thom"};
const char* const lastEndings[] = {"th", "nes", "rris", "wn", "son", "ler", "vis", "cia", "ez", "tin"};

QList<KivoUser> users()
{
    QList<KivoUser> list;
    for (int i = 0; i < userCount; ++i) {
        KivoUser u;
        u.kivoId = QStringLiteral("u%1").arg(i, 5, 10, QLatin1Char('0'));
        u.firstName = QLatin1String(firstNames[i % std::size(firstNames)]);
        u.middleName = QLatin1String(middleNames[(i / 7) % std::size(middleNames)]);
        u.lastName = QLatin1String(lastSyllables[(i / 3) % std::size(lastSyllables)])
                     + QLatin1String(lastEndings[(i / 11) % std::size(lastEndings)])
                     + QString::number(i % 13);
        u.profession = QStringLiteral("Nurse");
        list << u;
    }
    return list;
}

enum Engine { Pattern, Substring, Prefix, Sorted };

struct Source
{
    KivoUserListModel people;
    QStringListModel sortedNames;
};

Source& source()
{
    static Source s;
    if (s.people.rowCount() == 0) {
        s.people.setUsers(users());
        QStringList names;
        for (const KivoUser& u : s.people.users())
            names << u.storedDisplayName;
        std::sort(names.begin(), names.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        s.sortedNames.setStringList(names);
    }
    return s;
}

std::unique_ptr<KexiCompleter> completerFor(Engine engine)
{
    Source& s = source();
    auto completer = std::make_unique<KexiCompleter>(engine == Sorted ? static_cast<QAbstractItemModel*>(&s.sortedNames)
                                                                        : static_cast<QAbstractItemModel*>(&s.people));
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    switch (engine) {
    case Pattern:
        completer->setRegExpCompletion(true);
        completer->setRegExpPattern(QStringLiteral("(.*\\s+)?%1.*"));
        completer->setModelSorting(KexiCompleter::CaseInsensitivelySortedModel);
        completer->setCompletionRole(KivoUserListModel::CompletionTextRole);
        break;
    case Substring:
        completer->setSubstringCompletion(true);
        completer->setCompletionRole(Qt::DisplayRole);
        break;
    case Prefix:
        completer->setCompletionRole(Qt::DisplayRole);
        break;
    case Sorted:
        completer->setModelSorting(KexiCompleter::CaseInsensitivelySortedModel);
        break;
    }
    return completer;
}

void keystroke(benchmark::State& state, Engine engine)
{
    const int letters = int(state.range(0));
    qint64 matches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<KexiCompleter> completer = completerFor(engine);
        for (int i = 1; i < letters; ++i) {
            completer->setCompletionPrefix(typed.left(i));
            benchmark::DoNotOptimize(completer->completionModel()->rowCount());
        }
        state.ResumeTiming();
        completer->setCompletionPrefix(typed.left(letters));
        const int found = completer->completionModel()->rowCount();
        state.PauseTiming();
        matches += found;
        completer.reset();
        state.ResumeTiming();
    }
    state.counters["matches"] = double(matches) / double(std::max<qint64>(1, state.iterations()));
}

void BM_KeystrokePattern(benchmark::State& state)
{
    keystroke(state, Pattern);
}
void BM_KeystrokeSubstring(benchmark::State& state)
{
    keystroke(state, Substring);
}
void BM_KeystrokePrefix(benchmark::State& state)
{
    keystroke(state, Prefix);
}
void BM_KeystrokeSorted(benchmark::State& state)
{
    keystroke(state, Sorted);
}
BENCHMARK(BM_KeystrokePattern)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeSubstring)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokePrefix)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeSorted)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

struct Store
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    bool ok = false;
};

Store& store()
{
    static Store s;
    if (!s.database) {
        s.database = std::make_unique<Database>();
        s.database->setDatabasePath(s.folder.filePath(QStringLiteral("kivo.db")));
        s.database->setEncryptionKeyHexString(hexKey);
        s.database->setMyKivoId(QStringLiteral("u-me"));
        QString error;
        s.ok = s.database->open(&error);
        for (const KivoUser& u : users()) {
            if (!s.ok)
                break;
            s.ok = KivoUserDao::insert(u, s.database->database());
        }
    }
    return s;
}

void BM_LoadCandidates(benchmark::State& state)
{
    Store& s = store();
    QSqlQuery index(s.ok ? s.database->database() : QSqlDatabase());
    index.exec(QStringLiteral("DROP INDEX IF EXISTS bench_last_first"));
    index.exec(QStringLiteral("DROP INDEX IF EXISTS bench_first_last"));
    if (state.range(0) == 1)
        index.exec(QStringLiteral("CREATE INDEX bench_last_first ON kivo_user (last_name COLLATE NOCASE, "
                                  "first_name COLLATE NOCASE)"));
    if (state.range(0) == 2)
        index.exec(QStringLiteral("CREATE INDEX bench_first_last ON kivo_user (first_name COLLATE NOCASE, "
                                  "last_name COLLATE NOCASE)"));
    if (!s.ok) {
        state.SkipWithError("cannot build the fixture database");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(KivoUserDao::getCompletionCandidates(s.database->database()).size());
}
BENCHMARK(BM_LoadCandidates)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The model taking the 10,000 users read: display names and completion texts.
void BM_CandidateModel(benchmark::State& state)
{
    const QList<KivoUser> read = users();
    for (auto _ : state) {
        KivoUserListModel model;
        model.setUsers(read);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_CandidateModel)->Unit(benchmark::kMillisecond);

void BM_KeystrokeInTheField(benchmark::State& state)
{
    const int letters = int(state.range(0));
    Store& s = store();
    if (!s.ok) {
        state.SkipWithError("cannot build the fixture database");
        return;
    }
    QWidget window;
    window.resize(600, 700);
    auto* field = new ContactTextEdit(&window);
    field->resize(560, 37);
    window.show();
    QApplication::setActiveWindow(&window);
    field->lineEdit()->setFocus();
    QElapsedTimer wait;
    wait.start();
    while (!field->lineEdit()->candidatesLoaded() && !wait.hasExpired(30000))
        QApplication::processEvents();
    if (!field->lineEdit()->candidatesLoaded()) {
        state.SkipWithError("the candidates were never read");
        return;
    }
    const auto typeUpTo = [&](int count) {
        field->lineEdit()->setText(typed.left(count));
        field->lineEdit()->complete(Qt::Key_unknown);
        field->completer()->popup()->repaint();
        QApplication::processEvents();
    };
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh cache, as for a new word.
        field->completer()->setCaseSensitivity(Qt::CaseSensitive);
        field->completer()->setCaseSensitivity(Qt::CaseInsensitive);
        for (int i = 1; i < letters; ++i)
            typeUpTo(i);
        state.ResumeTiming();
        typeUpTo(letters);
    }
    state.counters["shown"] = double(field->completer()->popup()->model()->rowCount());
}
BENCHMARK(BM_KeystrokeInTheField)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    store().database.reset();
    KxDatabase::deleteDefaultInstance();
    return 0;
}
