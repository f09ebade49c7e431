/*
 * Veils a parent widget, centres a content on it and, in exec(), waits in a local event loop until
 * finish() stores a code and stops the loop. The static exec helpers and getText() make their
 * sheet in execOnNewSheet() and tie the content's ending signal to it; showMessageBox() does not
 * wait. While a content is up, an event filter on the application swallows shortcuts and follows
 * the parent's size. The window, the sheet or the content can be destroyed while the loop runs, so
 * QPointers guard what is used after it.
 */
#include "widget/Sheet.h"

#include "qslog/QsLog.h"
#include "util/NestedLoop.h"
#include "widget/ClickableLabel.h"
#include "widget/WidgetResources.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

#include <functional>

namespace {

// The sheet a static helper runs, for cancel(); the one it replaced comes back
// when it ends, so nested helpers keep their own.
Sheet* s_currentSheet = nullptr;

class CurrentSheet
{
public:
    explicit CurrentSheet(Sheet* sheet)
        : m_previous(s_currentSheet)
    {
        s_currentSheet = sheet;
    }
    ~CurrentSheet() { s_currentSheet = m_previous; }
    CurrentSheet(const CurrentSheet&) = delete;
    CurrentSheet& operator=(const CurrentSheet&) = delete;

private:
    Sheet* m_previous;
};

// Gives custom buttons the code of a standard one, so a custom YesRole button ends a box as Yes.
// Roles without a counterpart, such as ActionRole, give NoButton, which is 0 like the code of a
// cancelled sheet.
int codeForRole(QMessageBox::ButtonRole role)
{
    switch (role) {
    case QMessageBox::AcceptRole: return QMessageBox::Ok;
    case QMessageBox::RejectRole: return QMessageBox::Cancel;
    case QMessageBox::DestructiveRole: return QMessageBox::Discard;
    case QMessageBox::HelpRole: return QMessageBox::Help;
    case QMessageBox::YesRole: return QMessageBox::Yes;
    case QMessageBox::NoRole: return QMessageBox::No;
    case QMessageBox::ResetRole: return QMessageBox::Reset;
    case QMessageBox::ApplyRole: return QMessageBox::Apply;
    default: return QMessageBox::NoButton;
    }
}

// Room above the box's text for the sheet's close button.
void makeRoomForCloseButton(QMessageBox* box)
{
    QMargins margins = box->contentsMargins();
    margins.setTop(margins.top() + 21);
    box->setContentsMargins(margins);
}

// The boxes' texts are plain: a name or a server's text in them is shown as
// written, never taken for markup.
QMessageBox* plainBox(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    return box;
}

} // namespace

Sheet::Sheet(QWidget* parent)
    : QWidget(parent)
{
    WidgetResources::ensureRegistered();
    // Black at alpha 190 of 255 (Qt's style sheets take an alpha only with rgba).
    setStyleSheet(QStringLiteral("Sheet { background: rgba(0, 0, 0, 190) }"));
}

Sheet::~Sheet()
{
    qApp->removeEventFilter(this);
    // exec() is still waiting further down the stack. Its loop has to return, and exec() then
    // finds its guard null and leaves the members alone.
    if (m_loop)
        m_loop->exit();
    // A sheet taken down with its window while it runs leaves a content it
    // was given to the content's owner, who may hold it on the stack.
    if (m_content && m_contentGiven) {
        m_content->hide();
        m_content->setParent(nullptr);
    }
    if (s_currentSheet == this)
        s_currentSheet = nullptr;
}

bool Sheet::show(QWidget* content)
{
    QWidget* parent = parentWidget();
    if (!content || !parent)
        return false;

    qApp->installEventFilter(this);
    setGeometry(parent->rect());
    QWidget::show();
    raise();

    m_content = content;
    // Has to be read before setParent(), after which the content is a child of the sheet in either
    // case.
    m_contentGiven = content->parentWidget() != this;
    content->setParent(this);
    content->setAutoFillBackground(true);
    // Makes a dialog a child drawn inside the sheet instead of a window of its own. Changing
    // parent or flags hides a widget, so show() comes afterwards.
    content->setWindowFlags(Qt::SubWindow);
    // parentWindow() stops at a modal widget, so a message box opened from inside this content
    // gets its veil over the content alone.
    content->setWindowModality(Qt::WindowModal);
    content->show();
    // Limited first, so a content larger than the window is centred at the size it gets.
    content->setMaximumSize(size());
    placeContent();
    addCloseButton();
    content->setFocus(Qt::OtherFocusReason);
    return true;
}

void Sheet::placeContent()
{
    QWidget* parent = parentWidget();
    if (!m_content || !parent)
        return;
    // The sheet starts at the parent's origin, so the parent's sizes serve as sheet coordinates. A
    // 300 by 200 content in an 800 by 600 parent lands at 399 - 150 = 249 and 299 - 100 = 199, the
    // 13 pixel button at 528 and 207.
    const int x = (parent->width() - 1) / 2 - m_content->width() / 2;
    const int y = (parent->height() - 1) / 2 - m_content->height() / 2;
    m_content->move(x, y);
    if (m_closeButton)
        m_closeButton->move(x + m_content->width() - m_closeButton->width() - 8, y + 8);
}

void Sheet::addCloseButton()
{
    // A sheet shown again gets a new button, as the old one is still connected to the former
    // content.
    delete m_closeButton;
    m_closeButton = new ClickableLabel(this);
    m_closeButton->setPixmap(QPixmap(QStringLiteral(":/gfx/widgets/messagebox-close.png")));
    m_closeButton->setFixedSize(13, 13);
    m_closeButton->setCursor(Qt::ArrowCursor);

    // QMessageBox is a QDialog too, so it is tested first. Its helper listens to buttonClicked
    // only, which reject() would not emit; Escape makes the box click its own escape button, No in
    // a Yes and No question.
    if (qobject_cast<QMessageBox*>(m_content))
        connect(m_closeButton, &ClickableLabel::clicked, this, &Sheet::sendEscapePressedEvent);
    else if (auto* dialog = qobject_cast<QDialog*>(m_content))
        connect(m_closeButton, &ClickableLabel::clicked, dialog, &QDialog::reject);
    else
        connect(m_closeButton, &ClickableLabel::clicked, m_content.data(), &QWidget::close);
    connect(m_closeButton, &ClickableLabel::clicked, this, &Sheet::closeButtonClicked);

    placeContent();
    m_closeButton->setVisible(m_closeButtonVisible);
    m_closeButton->raise();
}

void Sheet::setCloseButtonVisible(bool visible)
{
    // Kept for addCloseButton(), since the button does not exist before show().
    m_closeButtonVisible = visible;
    if (m_closeButton)
        m_closeButton->setVisible(visible);
}

int Sheet::exec(QWidget* content)
{
    if (m_loop) {
        QLOG_ERROR() << "Sheet::exec() Recursive call detected";
        return -1;
    }
    if (!parentWidget())
        return 0;

    const QPointer<QWidget> guardedContent(content);
    const QPointer<QWidget> formerParent(content ? content->parentWidget() : nullptr);
    const Qt::WindowFlags formerFlags = content ? content->windowFlags() : Qt::WindowFlags();
    const Qt::WindowModality formerModality = content ? content->windowModality() : Qt::NonModal;
    const QPointer<QWidget> window(parentWidget());
    const QPointer<Sheet> self(this);

    if (!show(content))
        return 0;

    m_result = 0;
    QEventLoop loop;
    m_loop = &loop;
    {
        // A logout, lock or quit ends the sheet as its close button would.
        const NestedLoop nested([self] {
            if (self)
                self->finish(0);
        });
        loop.exec(QEventLoop::DialogExec);
    }
    if (!self)
        return 0; // taken down with its window while it ran
    // The loop ends with this call. A pointer left behind would make the next exec() return -1 and
    // finish() reach a dead loop.
    m_loop = nullptr;

    if (guardedContent) {
        // Back where it came from, as the kind of window it was.
        guardedContent->hide();
        // A former parent destroyed meanwhile reads as null here, and the content becomes a window
        // without a parent.
        guardedContent->setParent(formerParent, formerFlags);
        guardedContent->setWindowModality(formerModality);
    }
    // Otherwise the destructor would take the content away from the parent it was just given back
    // to.
    m_content = nullptr;
    if (window)
        window->setFocus(Qt::ActiveWindowFocusReason);
    return m_result;
}

int Sheet::exec(QWidget* content, const char* signal)
{
    if (content && signal)
        connect(content, signal, this, SLOT(finish(int)));
    return exec(content);
}

void Sheet::finish(int code)
{
    // exec() reads the code once its loop has returned, so it is stored before exit(). Without a
    // loop, as under showMessageBox(), the sheet is just hidden.
    m_result = code;
    qApp->removeEventFilter(this);
    hide();
    if (m_loop)
        m_loop->exit();
}

void Sheet::finish()
{
    finish(0);
}

void Sheet::buttonClicked(QAbstractButton* button)
{
    int code = QMessageBox::NoButton;
    if (auto* box = qobject_cast<QMessageBox*>(m_content)) {
        code = box->standardButton(button);
        if (code == QMessageBox::NoButton)
            code = codeForRole(box->buttonRole(button));
    } else if (auto* buttonBox = qobject_cast<QDialogButtonBox*>(sender())) {
        // In getText() the content is a plain dialog, so the button box is known only as the
        // sender of the signal.
        code = buttonBox->standardButton(button);
    } else {
        return;
    }
    finish(code);
}

void Sheet::sendEscapePressedEvent()
{
    if (!m_content)
        return;
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(m_content, &escape);
}

bool Sheet::eventFilter(QObject* watched, QEvent* event)
{
    if (m_content) {
        if (event->type() == QEvent::Shortcut)
            return true;
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            resize(parentWidget()->size());
            placeContent();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Sheet::paintEvent(QPaintEvent*)
{
    // A plain widget paints no style-sheet background by itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// A null widget gives null, for which execOnNewSheet() returns 0 without showing anything.
QWidget* Sheet::parentWindow(QWidget* widget)
{
    QWidget* topmost = widget;
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->windowModality() != Qt::NonModal)
            return w;
        topmost = w;
    }
    return topmost;
}

// The sheets of the static helpers live on the heap behind a guard: a window
// destroyed while its sheet runs takes the sheet with it.
int Sheet::execOnNewSheet(QWidget* over, QWidget* content, const std::function<void(Sheet*)>& prepare)
{
    if (!over)
        return 0;
    QPointer<Sheet> sheet(new Sheet(over));
    CurrentSheet current(sheet);
    if (prepare)
        prepare(sheet);
    const int code = sheet->exec(content);
    // The destructor clears s_currentSheet, and `current` then puts the former sheet back. If the
    // window took the sheet along, the pointer is null and delete does nothing.
    delete sheet;
    return code;
}

int Sheet::exec(QDialog* dialog, QWidget* parent)
{
    return execOnNewSheet(parentWindow(parent), dialog, [dialog](Sheet* sheet) {
        connect(dialog, &QDialog::finished, sheet, qOverload<int>(&Sheet::finish));
    });
}

int Sheet::exec(QWidget* widget, QWidget* parent, const char* signal)
{
    return execOnNewSheet(parent, widget, [widget, signal](Sheet* sheet) {
        if (widget && signal)
            connect(widget, signal, sheet, SLOT(finish(int)));
    });
}

int Sheet::exec(QMessageBox* box, QWidget* parent)
{
    if (box)
        makeRoomForCloseButton(box);
    return execOnNewSheet(parentWindow(parent), box, [box](Sheet* sheet) {
        connect(box, &QMessageBox::buttonClicked, sheet, &Sheet::buttonClicked);
    });
}

// Runs a box the helper made and destroys it afterwards, unless its parent
// already did.
int Sheet::execMessageBoxOwned(QMessageBox* box, QWidget* parent)
{
    QPointer<QMessageBox> guarded(box);
    const int code = exec(box, parent);
    delete guarded;
    return code;
}

int Sheet::execQuestion(QWidget* parent, const QString& text, QMessageBox::StandardButtons buttons)
{
    auto* box = plainBox(new QMessageBox(QMessageBox::Question, QString(), text, buttons, parent));
    // Enter then answers Yes. A sheet ended by cancel() or a null parent returns 0, which is
    // neither Yes nor No.
    box->setDefaultButton(QMessageBox::Yes);
    return execMessageBoxOwned(box, parent);
}

int Sheet::execInformation(QWidget* parent, const QString& text)
{
    return execMessageBoxOwned(
        plainBox(new QMessageBox(QMessageBox::Information, QString(), text, QMessageBox::Ok, parent)), parent);
}

int Sheet::execWarning(QWidget* parent, const QString& text)
{
    return execMessageBoxOwned(
        plainBox(new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent)), parent);
}

int Sheet::execMessageBox(QWidget* parent, const QString& text, const QList<Button>& buttons, QMessageBox::Icon icon)
{
    QPointer<QMessageBox> box(plainBox(new QMessageBox(parent)));
    box->setText(text);
    box->setIcon(icon);
    QList<QAbstractButton*> added;
    for (const Button& button : buttons)
        added.append(box->addButton(button.text, button.role));
    // The code is ignored because entries may share a role, which would give them the same code.
    exec(box.data(), parent);
    const int index = box ? added.indexOf(box->clickedButton()) : -1;
    delete box;
    return index;
}

QString Sheet::getText(QWidget* parent, const QString& label, const QString& text)
{
    QPointer<QDialog> dialog(new QDialog(parent));
    auto* layout = new QVBoxLayout(dialog);
    auto* caption = new QLabel(label, dialog);
    caption->setTextFormat(Qt::PlainText);
    layout->addWidget(caption);
    auto* edit = new QLineEdit(text, dialog);
    edit->selectAll();
    layout->addWidget(edit);
    dialog->setFocusProxy(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);
    layout->addWidget(buttons);

    const int code = execOnNewSheet(parent, dialog, [&](Sheet* sheet) {
        // The button box is not tied to accept(), so OK arrives as QMessageBox::Ok and not as
        // QDialog::Accepted, which is 1.
        connect(buttons, &QDialogButtonBox::clicked, sheet, &Sheet::buttonClicked);
        // The close button and Escape reject the dialog.
        connect(dialog.data(), &QDialog::finished, sheet, qOverload<int>(&Sheet::finish));
    });
    const QString result = (code == QMessageBox::Ok && dialog) ? edit->text() : QString();
    delete dialog;
    return result;
}

bool Sheet::showMessageBox(QMessageBox::Icon icon, const QString& text, QWidget* parent)
{
    if (!parent)
        return false;
    auto* sheet = new Sheet(parent);
    // A child of the sheet from the start, so m_contentGiven stays false and the box is destroyed
    // along with the sheet.
    auto* box = plainBox(new QMessageBox(icon, QString(), text, QMessageBox::Ok, sheet));
    makeRoomForCloseButton(box);
    connect(box, &QMessageBox::buttonClicked, sheet, &Sheet::buttonClicked);
    // Not deleted at once, because the box, a child of the sheet, is still handling the click.
    connect(box, &QMessageBox::buttonClicked, sheet, &QObject::deleteLater);
    return sheet->show(box);
}

void Sheet::cancel()
{
    Sheet* sheet = s_currentSheet;
    // Cleared first, so a second call before the helper returns does nothing. Once it has
    // returned, its guard makes the sheet below reachable again.
    s_currentSheet = nullptr;
    if (sheet)
        sheet->finish(0);
}
