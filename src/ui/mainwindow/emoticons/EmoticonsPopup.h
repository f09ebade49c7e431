#pragma once

#include <QFrame>
#include <QString>

#include <memory>

class EmoticonsTableView;
class Ui_EmoticonsPopup;

// The emoji picker the composer's emoticon button opens: a popup window (a
// click outside closes it) with a search field, a bar of nine category
// buttons, the emoji grid and the switch for emoji pictures in messages.
//
// Two modes, shown by the bar: a category (the buttons exclusive, exactly one
// checked, the grid showing it; the picker starts with "Smileys & Emotion"),
// or a search (typing into the field: no button checked or exclusive, the
// grid showing the catalogue's matches). Emptying the field goes back to
// "Smileys & Emotion"; a category clicked during a search ends it and shows
// that category. The switch enables and disables only the grid.
class EmoticonsPopup : public QFrame
{
    Q_OBJECT

public:
    explicit EmoticonsPopup(QWidget* parent = nullptr);
    ~EmoticonsPopup() override;

    void setCheckBoxChecked(bool checked);
    bool isCheckBoxChecked() const;
    void enableAutoExclusive();
    // Every button non-exclusive and unchecked, and the grid's category empty.
    void resetCategories();
    // The checked button's tool tip; empty when none is checked.
    QString selectedCategoryName() const;

    EmoticonsTableView* tableView() const;

signals:
    // The image tag of the chosen emoji.
    void buttonClicked(const QString& imageName);
    void enableEmoticonsToggled(bool checked);

public slots:
    void populate();
    void populateBySearch(const QString& text);
    void onEnableEmoticonsToggled(bool checked);

protected:
    // The catalogue loads on the thread pool: a picker made before it was
    // ready fills its empty grid when it shows again.
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui_EmoticonsPopup> ui;
};
