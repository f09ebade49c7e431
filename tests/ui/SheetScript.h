#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class PopupSheet;
class QWidget;

namespace kivo::test {

// What a popup sheet showed.
struct SeenSheet
{
    QString title;
    QString info;
    QString icon;
    QString primary;
    QString secondary;
    QString extra;
};

// Answers the popup sheets that open on a window, one step per sheet in the
// order they open, from inside their modal exec(), and records what each
// showed. A sheet beyond the steps is counted and closed with its close icon,
// and a sheet still up 10 s after its step is counted and closed too, so no
// call under test can block a test. Lives for its scope.
class SheetScript
{
public:
    using Step = std::function<void(PopupSheet*)>;

    SheetScript(QWidget* parent, std::vector<Step> steps);

    const std::vector<SeenSheet>& seen() const { return m_seen; }
    int unexpected() const { return m_unexpected; }
    int leftOpen() const { return m_leftOpen; }
    bool done() const { return m_next == m_steps.size(); }

    // Common steps.
    static Step click(const char* objectName);
    static Step key(int key);

private:
    void poll();

    QPointer<QWidget> m_parent;
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    std::vector<SeenSheet> m_seen;
    int m_unexpected = 0;
    int m_leftOpen = 0;
    QPointer<PopupSheet> m_last;
    QElapsedTimer m_sinceStep;
    QTimer m_timer;
};

SeenSheet seenSheet(const PopupSheet* sheet);

} // namespace kivo::test
