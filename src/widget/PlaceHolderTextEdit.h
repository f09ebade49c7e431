#pragma once

#include <QTextEdit>

// A multi-line text field that shows a light grey prompt while it is empty and
// not focused, and that reports Shift+Return as returnPressed() (the line
// break is still inserted). While the prompt shows, the document holds the
// prompt and toPlainText() and toHtml() are empty; the dynamic property
// "isPromptVisible" tells the style sheet which colour applies. Text put into
// the document past these functions (QTextEdit's own setters, a text cursor)
// while the prompt shows takes the prompt's place.
class PlaceHolderTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    explicit PlaceHolderTextEdit(QWidget* parent = nullptr);

    // Hide QTextEdit's own, which know nothing of the prompt.
    void setPlaceholderText(const QString& text);
    QString placeholderText() const { return m_promptText; }
    void setPlainText(const QString& text);
    QString toPlainText() const;
    QString toHtml() const;
    // Empties the field as setPlainText(QString()) does.
    void clear();

    void setPromptVisible(bool visible);
    bool isPromptVisible() const { return m_promptVisible; }
    // Makes the style read "isPromptVisible" again.
    void repolish();
    // The prompt's colours and the text's size; an owner that sets a style
    // sheet of its own starts from this one.
    static const QString& promptStyleSheet();

signals:
    void returnPressed();

public slots:
    // An empty text does nothing, so the prompt stays; any other hides the
    // prompt and goes in at the cursor.
    void insertPlainText(const QString& text);
    void insertHtml(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Told just before the prompt goes into the document (true) and just after
    // it left it (false), so a subclass that reads the document (a spell
    // checker) can leave the prompt alone.
    virtual void promptShown(bool shown);

private:
    void showPromptText(const QString& text);
    void onContentsChange(int position, int removed, int added);
    void onTextChanged();

    bool m_promptVisible = false;
    // The document changes because the prompt comes or goes.
    bool m_changingPrompt = false;
    // The document changed past this class while the prompt showed.
    bool m_changedPastPrompt = false;
    QString m_promptText;
};
