#pragma once

#include <QTextEdit>

// A multi-line text field that shows a light grey prompt while it is empty and
// not focused, and that reports Shift+Return as returnPressed() (the line
// break is still inserted). While the prompt shows, the document holds the
// prompt and toPlainText() is empty; the dynamic property "isPromptVisible"
// tells the style sheet which colour applies.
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

    void setPromptVisible(bool visible);
    bool isPromptVisible() const { return m_promptVisible; }
    // Makes the style read "isPromptVisible" again.
    void repolish();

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

private:
    bool m_promptVisible = false;
    QString m_promptText;
};
