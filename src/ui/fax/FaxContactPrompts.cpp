#include "ui/fax/FaxContactPrompts.h"

#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace {

// The texts hold what users typed (numbers, names): shown as typed, never as
// markup. The sheets take plain text; a message box guesses, so it is given
// the text as rich text that shows exactly that text.
const QString FixedDescription = QStringLiteral("fax contact prompt");

} // namespace

FaxContactPrompts FaxContactPrompts::sheetsOver(std::function<QWidget*()> host)
{
    const auto parent = [host] {
        QWidget* window = host ? host() : nullptr;
        return window ? window : QApplication::activeWindow();
    };
    return {[parent](const QString& text) {
                PopupSheet::execWarning(parent(), QString(), text, FixedDescription);
            },
            [parent](const QString& text) {
                return PopupSheet::execQuestion(parent(), text, FixedDescription);
            }};
}

FaxContactPrompts FaxContactPrompts::messageBoxesOver(QWidget* widget)
{
    const QPointer<QWidget> parent(widget);
    return {[parent](const QString& text) {
                ModalLoop::message(QMessageBox::Warning, parent, QStringLiteral("riruDODEVAR"),
                                   RichText::fromPlainText(text));
            },
            [parent](const QString& text) {
                return ModalLoop::message(QMessageBox::Question, parent, QStringLiteral("riruDODEVAR"),
                                          RichText::fromPlainText(text),
                                          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
            }};
}
