#include <QCoreApplication>
#include <QWebSettings>

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

// The program's tests run a suite's application objects one after another in
// one process, which Qt 5.15 does not quite allow for: two things end with an
// application object that the next one still uses.
// - Qt Quick's software backend hands out one scene graph context for the
//   whole process, while the render control deletes that context with the
//   application object: the next sheet's render control would start from
//   freed memory. The render control's clean-up is therefore never
//   registered here, and its context serves every application object.
// - WebKit's font cache keeps fonts whose FreeType faces end with the
//   application object: it is emptied while they still live.

namespace {

// Where the render control's constructor lies: its clean-up is registered
// from there (in a function of Qt's own, which has no name to look up).
struct CodeRange {
    const char* begin = nullptr;
    const char* end = nullptr;
    bool contains(const void* address) const
    {
        const auto* a = static_cast<const char*>(address);
        return a >= begin && a < end;
    }
};

CodeRange renderControlConstructor()
{
    static const CodeRange range = [] {
        CodeRange r;
        // The complete-object constructor QQuickRenderControl(QObject*).
        void* constructor = dlsym(RTLD_DEFAULT, "_ZN19QQuickRenderControlC1EP7QObject");
        Dl_info info{};
        void* entry = nullptr;
        if (constructor && dladdr1(constructor, &info, &entry, RTLD_DL_SYMENT) && entry) {
            r.begin = static_cast<const char*>(constructor);
            r.end = r.begin + static_cast<const ElfW(Sym)*>(entry)->st_size;
        }
        return r;
    }();
    return range;
}

void emptyWebKitsCaches()
{
    QWebSettings::clearMemoryCaches();
}

void atEachApplicationObject()
{
    qAddPostRoutine(emptyWebKitsCaches);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(atEachApplicationObject)

// The test process's own qAddPostRoutine, which Qt's libraries call as well:
// an executable's symbols come first. It hands every clean-up to Qt's but the
// render control's.
void qAddPostRoutine(QtCleanUpFunction routine)
{
    static const auto qtsOwn = reinterpret_cast<void (*)(QtCleanUpFunction)>(
        dlsym(RTLD_NEXT, "_Z15qAddPostRoutinePFvvE"));
    void* frames[4] = {};
    const int depth = backtrace(frames, 4);
    const CodeRange constructor = renderControlConstructor();
    for (int i = 1; i < depth; ++i) {
        if (constructor.contains(frames[i]))
            return;
    }
    qtsOwn(routine);
}
