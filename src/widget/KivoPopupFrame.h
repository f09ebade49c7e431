#pragma once

#include <QFrame>

#include <memory>

namespace Ui {
class KivoPopupFrame;
}

// A small popup window: a grey title bar with the title and a close button
// above a content frame that its user fills. Being a Qt::Popup, it closes
// when the user clicks anywhere outside it.
class KivoPopupFrame : public QFrame
{
    Q_OBJECT

public:
    explicit KivoPopupFrame(QWidget* parent = nullptr);
    ~KivoPopupFrame() override;

    // The title bar shows what the window title says; hides QWidget's.
    void setWindowTitle(const QString& title);

    QWidget* contentFrame() const;

    // Moves the popup so that its centre lies over the widget's centre.
    void centerOverWidget(QWidget* widget);
    // The same over the application's active window; stays where it is when
    // there is none.
    void centerOverActiveWindow();

private:
    std::unique_ptr<Ui::KivoPopupFrame> ui;
};
