#pragma once

#include <QMenu>
#include <QString>

#include <vector>

// The menu of the roster's main menu and its submenus. It draws the item
// texts itself, so that one item may mix plain and bold or italic parts: a
// text is split at "<br>" into segments drawn one after the other on the item's
// line; a segment holding "<b>" is bold, one holding "<i>" italic, the markers
// removed. The menus' style sheet makes Qt's own item texts transparent.
class KivoProfileMenu : public QMenu
{
    Q_OBJECT
public:
    explicit KivoProfileMenu(QWidget* parent = nullptr);

    struct Segment
    {
        QString text;
        bool bold = false;
        bool italic = false;
        int x = 0; // from the item's left edge, before the text indent
    };
    // How an item's text is drawn; widths are measured with `metrics`.
    static std::vector<Segment> layOut(const QString& text, const QFontMetrics& metrics);
    // Item texts start this far right of the item's left edge.
    static constexpr int textIndent = 42;

protected:
    void paintEvent(QPaintEvent* event) override;
};
