// The map (ARCHITECTURE.md) against the code: what a program can check of
// it is checked here, read from the sources, so a change of the code that
// the map does not follow fails.

#include "KivoTestPaths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QString root()
{
    return QStringLiteral(KIVO_PROJECT_TREE);
}

QString read(const QString& path)
{
    QFile file(root() + QLatin1Char('/') + path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// CMake text without its comments.
QString withoutComments(const QString& text)
{
    QString code;
    for (const QString& line : text.split(QLatin1Char('\n')))
        code += line.section(QLatin1Char('#'), 0, 0) + QLatin1Char('\n');
    return code;
}

// The map's section under the heading, up to the next heading of its level.
QString mapSection(const QString& heading)
{
    const QString map = read(QStringLiteral("ARCHITECTURE.md"));
    const int start = map.indexOf(QStringLiteral("\n## ") + heading + QLatin1Char('\n'));
    if (start < 0)
        return QString();
    const int end = map.indexOf(QStringLiteral("\n## "), start + 1);
    return map.mid(start, end < 0 ? -1 : end - start);
}

struct Library
{
    QString folder; // below src/, without a trailing slash
    QString name;
    bool recursive = true;
    QStringList excluded; // EXCLUDE patterns
};

// The libraries in the order src/CMakeLists.txt adds their folders.
std::vector<Library> librariesInBuildOrder()
{
    std::vector<Library> libraries;
    static const QRegularExpression subdirectory(QStringLiteral(R"(add_subdirectory\(\s*([^\s)]+)\s*\))"));
    static const QRegularExpression library(QStringLiteral(R"(kivo_add_library\(\s*(\w+)([^)]*)\))"));
    static const QRegularExpression quoted(QStringLiteral(R"re("([^"]*)")re"));
    const QString top = withoutComments(read(QStringLiteral("src/CMakeLists.txt")));
    for (auto it = subdirectory.globalMatch(top); it.hasNext();) {
        const QString folder = it.next().captured(1);
        const QString lists =
            withoutComments(read(QStringLiteral("src/") + folder + QStringLiteral("/CMakeLists.txt")));
        for (auto found = library.globalMatch(lists); found.hasNext();) {
            const QRegularExpressionMatch match = found.next();
            Library entry;
            entry.folder = folder;
            entry.name = match.captured(1);
            entry.recursive = !match.captured(2).contains(QLatin1String("NO_RECURSE"));
            for (auto pattern = quoted.globalMatch(match.captured(2)); pattern.hasNext();)
                entry.excluded << pattern.next().captured(1);
            libraries.push_back(entry);
        }
    }
    return libraries;
}

// Every folder below src/ with C++ sources of its own, below src/, sorted.
QStringList sourceFolders()
{
    QStringList folders;
    const QDir source(root() + QStringLiteral("/src"));
    QDirIterator it(source.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        folders << source.relativeFilePath(QFileInfo(it.next()).path());
    folders.removeDuplicates();
    folders.removeAll(QStringLiteral("."));
    folders.sort();
    return folders;
}

// The map names every library as "`src/<folder>/` (`<name>`)", in the order
// the build adds them; every folder with a CMakeLists.txt is one library;
// a folder of sources without one belongs to the library of the nearest
// folder above it, unless the map names it as outside every library.
TEST(ArchitectureMap, NamesEveryLibraryWithItsFolderInTheOrderTheBuildAddsThem)
{
    const std::vector<Library> built = librariesInBuildOrder();
    ASSERT_GT(built.size(), 40u) << "the build's libraries were read";
    QStringList inBuild;
    for (const Library& library : built)
        inBuild << QStringLiteral("src/%1/ %2").arg(library.folder, library.name);

    const QString codeMap = mapSection(QStringLiteral("Code map"));
    ASSERT_FALSE(codeMap.isEmpty());
    static const QRegularExpression named(QStringLiteral(R"(`(src/[\w/]+/)`\s+\(`(\w+)`\))"));
    QStringList inMap;
    for (auto it = named.globalMatch(codeMap); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        inMap << match.captured(1) + QLatin1Char(' ') + match.captured(2);
    }
    EXPECT_EQ(inMap, inBuild) << "map:   " << inMap.join(QStringLiteral(", ")).toStdString()
                              << "\nbuild: " << inBuild.join(QStringLiteral(", ")).toStdString();

    // One library a folder.
    QStringList folders;
    for (const Library& library : built)
        folders << library.folder;
    QStringList twice = folders;
    twice.removeDuplicates();
    EXPECT_EQ(twice.size(), folders.size()) << "a folder with two libraries";

    // Folders of sources without a CMakeLists.txt: in the library above.
    const QStringList outsideEveryLibrary = {QStringLiteral("widget/sounds")};
    for (const QString& folder : sourceFolders()) {
        if (folders.contains(folder))
            continue;
        SCOPED_TRACE(folder.toStdString());
        QString above = folder;
        const Library* owner = nullptr;
        while (!owner && above.contains(QLatin1Char('/'))) {
            above = above.section(QLatin1Char('/'), 0, -2);
            for (const Library& library : built)
                if (library.folder == above)
                    owner = &library;
        }
        const bool taken =
            owner && owner->recursive &&
            std::none_of(owner->excluded.begin(), owner->excluded.end(), [&](const QString& pattern) {
                return (QLatin1Char('/') + folder + QLatin1Char('/')).contains(QRegularExpression(pattern));
            });
        EXPECT_EQ(taken, !outsideEveryLibrary.contains(folder))
            << (owner ? owner->name.toStdString() : std::string("no library above"));
    }
    for (const QString& folder : outsideEveryLibrary)
        EXPECT_TRUE(codeMap.contains(QStringLiteral("`src/") + folder + QStringLiteral("/`")))
            << folder.toStdString() << " is named in the map as outside every library";
}

struct Hook
{
    QString name;
    int priority = 0;
};

// The request hooks of the SIP layer in the order they run: every class
// that is a SipRequestHook, with its Priority, that KivoSip.cpp adds.
std::vector<Hook> hooksInRunningOrder()
{
    static const QRegularExpression hookClass(
        QStringLiteral(R"(class\s+(\w+)\s*(?:final\s*)?:\s*public\s+SipRequestHook\b)"));
    static const QRegularExpression priority(
        QStringLiteral(R"(static\s+constexpr\s+int\s+Priority\s*=\s*(\d+)\s*;)"));
    const QString added = read(QStringLiteral("src/sip/KivoSip.cpp"));
    std::vector<Hook> hooks;
    QDirIterator it(root() + QStringLiteral("/src"), {QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString header = QString::fromUtf8(file.readAll());
        const QRegularExpressionMatch hook = hookClass.match(header);
        const QRegularExpressionMatch number = priority.match(header);
        if (!hook.hasMatch() || !number.hasMatch())
            continue;
        const QString name = hook.captured(1);
        if (added.contains(QRegularExpression(QStringLiteral(R"(\b%1::Priority\b)").arg(name))))
            hooks.push_back({name, number.captured(1).toInt()});
    }
    // SipStack::addRequestHook keeps them sorted, the first added first among equals.
    std::stable_sort(hooks.begin(), hooks.end(), [&](const Hook& a, const Hook& b) {
        if (a.priority != b.priority)
            return a.priority < b.priority;
        return added.indexOf(a.name + QStringLiteral("::Priority")) <
               added.indexOf(b.name + QStringLiteral("::Priority"));
    });
    return hooks;
}

// The receive path names the hooks in the order they run, which is the
// order of their priorities, not the order KivoSip.cpp lists them in.
TEST(ArchitectureMap, TheReceivePathNamesTheRequestHooksInTheOrderTheyRun)
{
    const std::vector<Hook> hooks = hooksInRunningOrder();
    ASSERT_GE(hooks.size(), 5u) << "the hooks were read";
    QStringList running;
    for (const Hook& hook : hooks)
        running << hook.name;

    const QString paths = mapSection(QStringLiteral("Paths through the code"));
    const int start = paths.indexOf(QStringLiteral("**A received message"));
    ASSERT_GE(start, 0);
    const QString receivePath = paths.mid(start, paths.indexOf(QStringLiteral("\n\n"), start) - start);
    QStringList named;
    static const QRegularExpression quoted(QStringLiteral("`(\\w+)`"));
    for (auto it = quoted.globalMatch(receivePath); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (running.contains(name) && !named.contains(name))
            named << name;
    }
    EXPECT_EQ(named, running) << "map: " << named.join(QStringLiteral(", ")).toStdString()
                              << "\nruns: " << running.join(QStringLiteral(", ")).toStdString();
}

// What the map names as a function ("`Class::function`") or a source file
// ("`Name.cpp`", "`Name.h`") is there.
TEST(ArchitectureMap, EveryFunctionAndFileItNamesIsThere)
{
    const QString map = read(QStringLiteral("ARCHITECTURE.md"));
    ASSERT_FALSE(map.isEmpty());
    QString sources;
    QStringList files;
    for (const QString& folder : {QStringLiteral("src"), QStringLiteral("tests"), QStringLiteral("tools")}) {
        QDirIterator it(root() + QLatin1Char('/') + folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            files << QFileInfo(file).fileName();
            if (file.open(QIODevice::ReadOnly))
                sources += QString::fromUtf8(file.readAll());
        }
    }
    static const QRegularExpression function(QStringLiteral("`((?:\\w+::)+~?\\w+)`"));
    static const QRegularExpression file(QStringLiteral("`(\\w+\\.(?:cpp|h))`"));
    int checked = 0;
    for (auto it = function.globalMatch(map); it.hasNext(); ++checked) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(sources.contains(name)) << name.toStdString();
    }
    for (auto it = file.globalMatch(map); it.hasNext(); ++checked) {
        const QString name = it.next().captured(1);
        EXPECT_TRUE(files.contains(name)) << name.toStdString();
    }
    EXPECT_GT(checked, 20) << "the map's names were read";
}

} // namespace
