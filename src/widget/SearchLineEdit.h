#pragma once

#include <QLineEdit>

class QToolButton;

// A one-line search field with a clear button inside its right end. The owner
// hears typing through textEdited(QString) and the clear button through
// textEdited("") followed by clearButtonClicked(); it gives the button its
// picture with a style-sheet rule for "SearchLineEdit QToolButton".
class SearchLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchLineEdit(QWidget* parent = nullptr);

    // The button stays shown while the text is empty.
    void setClearButtonAlwaysVisible(bool alwaysVisible);
    bool isClearButtonAlwaysVisible() const { return m_clearButtonAlwaysVisible; }
    // Unless always visible, the button shows exactly while there is text.
    void updateClearButtonVisibility();
    QToolButton* clearButton() const { return m_clearButton; }

signals:
    void clearButtonClicked();

public slots:
    // Hide QLineEdit's own, so that the button follows at once.
    void clear();
    void setText(const QString& text);
    void onButtonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeClearButton();

    QToolButton* m_clearButton;
    bool m_clearButtonAlwaysVisible = false;
};
