#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QDialog;
class QEventLoop;
class ClickableLabel;

// A dark veil over a window, with a widget, dialog or message box centred on
// it and run in a local event loop. While it is up the window underneath can
// be seen but not used, and no keyboard shortcut of the application fires.
class Sheet : public QWidget
{
    Q_OBJECT
public:
    // One button of execMessageBox.
    struct Button
    {
        QString text;
        QMessageBox::ButtonRole role;
    };

    explicit Sheet(QWidget* parent);
    ~Sheet() override;

    // Shows the veil and the content; false, doing nothing, for a null content
    // or a sheet without a parent.
    bool show(QWidget* content);
    // Shows the content and waits until finish(); -1 when this sheet already runs.
    int exec(QWidget* content);
    // The same, with the content's `signal` (carrying an int) ending the sheet.
    int exec(QWidget* content, const char* signal);

    bool closeButtonVisible() const { return m_closeButtonVisible; }
    void setCloseButtonVisible(bool visible);

    QWidget* content() const { return m_content; }
    ClickableLabel* closeButton() const { return m_closeButton; }

    // The nearest of the widget and its ancestors that is modal, else the topmost ancestor.
    static QWidget* parentWindow(QWidget* widget);

    static int exec(QDialog* dialog, QWidget* parent);
    static int exec(QWidget* widget, QWidget* parent, const char* signal);
    // The standard button that ended the box; custom buttons map by their role.
    static int exec(QMessageBox* box, QWidget* parent);
    static int execQuestion(QWidget* parent, const QString& text,
        QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
    static int execInformation(QWidget* parent, const QString& text);
    static int execWarning(QWidget* parent, const QString& text);
    // The index of the clicked entry of `buttons`, or -1 when none was clicked.
    static int execMessageBox(QWidget* parent, const QString& text, const QList<Button>& buttons,
        QMessageBox::Icon icon = QMessageBox::NoIcon);
    // The edited text when OK ended the sheet, else an empty string.
    static QString getText(QWidget* parent, const QString& label, const QString& text);
    // Shows a message box on a sheet of its own without waiting; the sheet goes
    // with the first click. False when the parent is null.
    static bool showMessageBox(QMessageBox::Icon icon, const QString& text, QWidget* parent);
    // Ends the sheet that a static helper runs, with 0.
    static void cancel();

signals:
    void closeButtonClicked();

public slots:
    void finish(int code);
    void finish();
    void buttonClicked(QAbstractButton* button);

private slots:
    void sendEscapePressedEvent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void addCloseButton();
    void placeContent();
    static int execOnNewSheet(QWidget* over, QWidget* content, const std::function<void(Sheet*)>& prepare);
    static int execMessageBoxOwned(QMessageBox* box, QWidget* parent);

    QEventLoop* m_loop = nullptr;
    QPointer<QWidget> m_content;
    bool m_contentGiven = false; // false when the sheet made and owns the content
    ClickableLabel* m_closeButton = nullptr;
    int m_result = 0;
    bool m_closeButtonVisible = true;
};
