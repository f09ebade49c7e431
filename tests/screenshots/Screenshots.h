#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class PopupSheet;
class QWidget;

namespace kivo::screenshots {

// The popup sheet on the window once its page is laid out over it; null until then.
PopupSheet* shownPopupSheet(QWidget* window);

// What a screen's render function works with: a fixture window to put its
// widgets on, waits on conditions, and grabs of what is shown. Everything the
// stage made goes when the screen is done.
class Stage
{
public:
    Stage();
    ~Stage();
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // A shown window with fixture content (a title bar and a list of
    // conversations): the parent of sheets and popups.
    QWidget* window(QSize size = QSize(760, 520));
    // A shown, empty window for a screen of its own making.
    QWidget* blankWindow(QSize size);

    // Runs the event loop until the condition holds; false when it never did.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);
    // Lets pending layouts, paints and QML frames happen: without a time,
    // until the event loop has nothing left to do; with one, for that long
    // (for animations).
    void settle(int ms = 0);

    // The window with the top-level windows that belong to it (popup sheets,
    // dialogs) painted over it where they are, QML views included.
    QImage grab(QWidget* window);

    // For screens of modal helpers: starts `modal` (which blocks in its own
    // event loop), grabs the window once `ready` holds, then ends every sheet
    // and dialog so `modal` returns. A null image when `ready` never held.
    QImage grabWhileModal(QWidget* window, const std::function<void()>& modal, const std::function<bool()>& ready);

    // What was wrong with the windows shown at the grabs: a title the form
    // designer left, a window not all on its screen.
    const QStringList& faults() const { return m_faults; }

private:
    void checkWindows();

    std::vector<std::unique_ptr<QWidget>> m_windows;
    QStringList m_faults;
};

using Render = std::function<QImage(Stage&)>;

struct Screen
{
    QString name;
    Render render;
};

// Every screen and state of the GUI, registered where its screen is built
// (one KIVO_SCREENSHOT per screen and state).
class Registry
{
public:
    static bool add(const char* name, Render render);
    static const std::vector<Screen>& screens();

private:
    static std::vector<Screen>& list();
};

} // namespace kivo::screenshots

// Registers a screen named `name` (the PNG's name); the block that follows
// builds it with fixture data on `stage` and returns its image:
//   KIVO_SCREENSHOT("popup-sheet-warning") { ...; return stage.grab(window); }
// The functions are numbered by __COUNTER__, which stays unique when several
// screen files are compiled as one batch.
#define KIVO_SCREENSHOT(name) KIVO_SCREENSHOT_NUMBERED(name, __COUNTER__)
#define KIVO_SCREENSHOT_NUMBERED(name, n) KIVO_SCREENSHOT_NUMBERED2(name, n)
#define KIVO_SCREENSHOT_NUMBERED2(name, n)                                                                    \
    static QImage kivoScreen##n(kivo::screenshots::Stage & stage);                                           \
    static const bool kivoScreenRegistered##n = kivo::screenshots::Registry::add(name, &kivoScreen##n);      \
    static QImage kivoScreen##n(kivo::screenshots::Stage & stage)
