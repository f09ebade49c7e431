#include "widget/PopupSheet.h"

#include "qslog/QsLog.h"
#include "util/NestedLoop.h"
#include "util/platform/Compositing.h"
#include "widget/KivoQmlEngine.h"
#include "widget/WidgetResources.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QQmlContext>
#include <QQuickImageProvider>
#include <QQuickWindow>
#include <QQuickWidget>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace {

void doNothing() {}

PopupSheet::Action callableOrNothing(PopupSheet::Action action)
{
    return action ? std::move(action) : PopupSheet::Action(doNothing);
}

// Runs a sheet that a builder made and destroys it, unless its parent took it
// down while it ran.
int execAndDelete(PopupSheet* built)
{
    QPointer<PopupSheet> sheet(built);
    const int code = sheet->exec();
    delete sheet;
    return code;
}

// The software renderer's context frees the texture it made of a picture only
// when it renders after the picture went, and drops it unfreed when the view
// ends: every sheet shown there would leave its pictures behind. Purging Qt
// Quick's pixmap cache while the view still exists, then rendering the empty
// page once, frees them. That reaches only pictures no other page holds,
// which is why the page's own are kept out of the cache (PopupBase.qml): two
// sheets open at once would share one, and the first to go would keep its
// texture of it for good.
void releaseSoftwareTextures(QQuickWidget* view)
{
    if (QQuickWindow::sceneGraphBackend() != QLatin1String("software"))
        return;
    view->quickWindow()->releaseResources();
    view->grabFramebuffer();
}

PopupSheet::CompositingProbe& compositingProbe()
{
    static PopupSheet::CompositingProbe probe;
    return probe;
}

bool desktopComposites()
{
    if (const PopupSheet::CompositingProbe& probe = compositingProbe())
        return probe();
    return platform::isCompositing(QGuiApplication::platformName());
}

// The sheet's picture of its parent, for the page; on the GUI thread, as
// pixmaps are asked for.
class BackdropProvider : public QQuickImageProvider
{
public:
    explicit BackdropProvider(PopupSheet* sheet) : QQuickImageProvider(QQuickImageProvider::Pixmap), m_sheet(sheet) {}

    QPixmap requestPixmap(const QString&, QSize* size, const QSize&) override
    {
        const QPixmap picture = m_sheet ? m_sheet->backdrop() : QPixmap();
        if (size)
            *size = picture.size();
        return picture;
    }

private:
    QPointer<PopupSheet> m_sheet;
};

// The widget as its window shows it now, read back from the screen; none
// while the window is not on the screen yet. Not QWidget::grab: rendering the
// parent reaches the sheet's own page, a child of it, whose frame the window
// system then never shows.
QPixmap shownPicture(QWidget* widget)
{
    QWidget* window = widget->window();
    QScreen* screen = window->screen();
    if (!widget->isVisible())
        return QPixmap();
    // Not on the screen yet (a sheet asked for as its window opens): its
    // widgets drawn as they are about to show, rather than no backdrop.
    if (!screen || !window->windowHandle() || !window->windowHandle()->isExposed())
        return widget->grab();
    // Painted and handed to the window system before it is read back, each
    // of its widgets too: the window's repaint alone leaves out what a child
    // that paints its own ground covers (the chat page), and there a menu
    // that opened the sheet still shows on the screen.
    for (QWidget* child : window->findChildren<QWidget*>())
        if (child->window() == window)
            child->update();
    window->repaint();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return screen->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height());
}

} // namespace

void PopupSheet::setCompositingProbe(CompositingProbe probe)
{
    compositingProbe() = std::move(probe);
}

PopupSheet::PopupSheet(QWidget* parent)
    : QDialog(parent)
    , m_primaryAction(doNothing)
    , m_secondaryAction(doNothing)
    , m_extraAction(doNothing)
    , m_closeAction(doNothing)
{
    WidgetResources::ensureRegistered();
    QLOG_SUPPO() << "Popup constructed";
}

PopupSheet::~PopupSheet()
{
    QLOG_SUPPO() << QStringLiteral("Popup deconstructed (message '%1')").arg(loggedText());
    if (m_quickWidget) {
        // The page refers to the sheet: tear it down while the sheet still exists,
        // and the view before the engine it runs on.
        m_quickWidget->setSource(QUrl());
        releaseSoftwareTextures(m_quickWidget);
        delete m_quickWidget;
        delete m_engine;
    }
}

void PopupSheet::assignText(QString& field, const QString& value, void (PopupSheet::*changed)(const QString&))
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)(value);
}

void PopupSheet::setTitleText(const QString& text)
{
    assignText(m_titleText, text, &PopupSheet::titleTextChanged);
}

void PopupSheet::setInfoText(const Text& text)
{
    // The format first: the page never renders the new text in the old format.
    if (m_infoTextIsMarkup != text.isMarkup()) {
        m_infoTextIsMarkup = text.isMarkup();
        emit infoTextIsMarkupChanged(m_infoTextIsMarkup);
    }
    assignText(m_infoText, text.text(), &PopupSheet::infoTextChanged);
}

void PopupSheet::setIconSource(const QString& source)
{
    assignText(m_iconSource, source, &PopupSheet::iconSourceChanged);
}

void PopupSheet::setPrimaryActionText(const QString& text)
{
    assignText(m_primaryActionText, text, &PopupSheet::primaryActionTextChanged);
}

void PopupSheet::setSecondaryActionText(const QString& text)
{
    assignText(m_secondaryActionText, text, &PopupSheet::secondaryActionTextChanged);
}

void PopupSheet::setExtraActionText(const QString& text)
{
    assignText(m_extraActionText, text, &PopupSheet::extraActionTextChanged);
}

void PopupSheet::setAreButtonsEqual(bool equal)
{
    if (m_areButtonsEqual == equal)
        return;
    m_areButtonsEqual = equal;
    emit areButtonsEqualChanged(equal);
}

void PopupSheet::setAnswerRequired(bool required)
{
    if (m_answerRequired == required)
        return;
    m_answerRequired = required;
    emit answerRequiredChanged(required);
}

void PopupSheet::setLogDescription(const QString& description)
{
    m_logDescription = description;
}

QString PopupSheet::loggedText() const
{
    // Never the text itself, which may hold names, file names, values or
    // message text (any of them may be patient data): the caller's fixed
    // description, else a fixed text.
    return m_logDescription.isEmpty() ? QStringLiteral("text not logged") : m_logDescription;
}

void PopupSheet::setPrimaryAction(Action action)
{
    m_primaryAction = callableOrNothing(std::move(action));
}

void PopupSheet::setSecondaryAction(Action action)
{
    m_secondaryAction = callableOrNothing(std::move(action));
}

void PopupSheet::setExtraAction(Action action)
{
    m_extraAction = callableOrNothing(std::move(action));
}

void PopupSheet::setCloseAction(Action action)
{
    m_closeAction = callableOrNothing(std::move(action));
}

void PopupSheet::performPrimaryAction()
{
    perform(m_primaryAction, 1);
}

void PopupSheet::performSecondaryAction()
{
    perform(m_secondaryAction, 0);
}

void PopupSheet::performExtraAction()
{
    perform(m_extraAction, 2);
}

void PopupSheet::performCloseAction()
{
    perform(m_closeAction, -1);
}

// The sheet disappears first, the action runs, and only then does the dialog
// end, once, with the button's code: a caller listening to finished() or
// waiting in exec() hears one answer, never a rejection before it.
void PopupSheet::perform(const Action& action, int code)
{
    QPointer<PopupSheet> self(this);
    if (isVisible()) {
        QLOG_SUPPO() << QStringLiteral("Popup closed (message '%1')").arg(loggedText());
        hide();
    }
    const Action run = action; // the action may replace itself
    run();
    if (self)
        done(code);
}

int PopupSheet::exec()
{
    const QPointer<PopupSheet> self(this);
    m_closedByEnding = false;
    const NestedLoop loop([self] {
        if (!self)
            return;
        self->m_closedByEnding = true;
        self->reject();
    });
    return QDialog::exec();
}

void PopupSheet::setVisible(bool visible)
{
    if (!visible) {
        if (isVisible())
            QLOG_SUPPO() << QStringLiteral("Hiding popup with message '%1'").arg(loggedText());
        QDialog::setVisible(false);
        return;
    }
    QLOG_SUPPO() << QStringLiteral("Showing popup with message '%1'").arg(loggedText());
    // The page first: making the sheet a frameless window forgets its position.
    if (!m_quickWidget)
        buildPage();
    if (QWidget* parent = parentWidget()) {
        resize(parent->size());
        // The client area of the parent, wherever its frame and title bar are.
        move(parent->mapToGlobal(QPoint(0, 0)));
        // Taken before the sheet covers it.
        // Without one, the page's opaque light ground shows instead.
        if (!m_veiled) {
            m_parentPicture = shownPicture(parent);
            assignText(m_backdropSource,
                       m_parentPicture.isNull()
                           ? QString()
                           : QStringLiteral("image://sheet/backdrop/%1").arg(++m_backdropCount),
                       &PopupSheet::backdropSourceChanged);
        }
    }
    QDialog::setVisible(true);
    // In front and with the keyboard, as a click on it would put it: Escape
    // and Return reach the sheet, not the widget that opened it (a link in
    // the chat page keeps the focus in its view), also where no window
    // manager gives a new window the focus.
    raise();
    activateWindow();
}

void PopupSheet::buildPage()
{
    m_engine = new KivoQmlEngine(this);
    m_quickWidget = new QQuickWidget(m_engine, this);
    m_quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);

    m_veiled = desktopComposites();
    // The window paints nothing of its own either way: the page covers it,
    // with the veil or with the parent's picture.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);

    m_engine->rootContext()->setContextProperty(QStringLiteral("sheet"), this);
    m_engine->addImageProvider(QStringLiteral("sheet"), new BackdropProvider(this));
    m_quickWidget->setAttribute(Qt::WA_AlwaysStackOnTop);
    // Black at alpha 64: the veil that dims the parent. Unveiled, the page
    // draws the parent's picture over an opaque light ground, which shows
    // only where there is no picture.
    m_quickWidget->setClearColor(m_veiled ? QColor(0, 0, 0, 0x40) : QColor(Qt::white));
    KivoQmlEngine::loadPage(m_quickWidget, QUrl(QStringLiteral("qrc:/qml/PopupBase.qml")), "Popup page");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_quickWidget);
}

void PopupSheet::keyPressEvent(QKeyEvent* event)
{
    // No default-button behaviour: the page handles focus, Return and Enter.
    event->accept();
    if (event->key() == Qt::Key_Escape && !m_answerRequired)
        close();
}

void PopupSheet::closeEvent(QCloseEvent* event)
{
    if (m_answerRequired) {
        event->ignore();
        return;
    }
    QLOG_SUPPO() << QStringLiteral("Popup closed (message '%1')").arg(loggedText());
    QDialog::closeEvent(event);
}

void PopupSheet::showEvent(QShowEvent* event)
{
    QLOG_SUPPO() << QStringLiteral("Popup opened with message '%1'").arg(loggedText());
    QDialog::showEvent(event);
}

PopupSheet* PopupSheet::infoPopup(QWidget* parent, const QString& title, const Text& text,
                                  const QString& logDescription)
{
    auto* sheet = new PopupSheet(parent);
    sheet->setLogDescription(logDescription);
    sheet->setTitleText(title);
    sheet->setInfoText(text);
    sheet->setIconSource(QStringLiteral("qrc:///gfx/widgets/info.png"));
    sheet->setPrimaryActionText(QStringLiteral("OK"));
    return sheet;
}

PopupSheet* PopupSheet::warningPopup(QWidget* parent, const QString& title, const Text& text,
                                     const QString& logDescription)
{
    auto* sheet = new PopupSheet(parent);
    sheet->setLogDescription(logDescription);
    sheet->setTitleText(title);
    sheet->setInfoText(text);
    sheet->setIconSource(QStringLiteral("qrc:///gfx/widgets/alert.png"));
    sheet->setPrimaryActionText(QStringLiteral("OK"));
    return sheet;
}

PopupSheet* PopupSheet::questionPopup(QWidget* parent, const Text& text, const QString& logDescription)
{
    auto* sheet = new PopupSheet(parent);
    sheet->setLogDescription(logDescription);
    sheet->setInfoText(text);
    sheet->setIconSource(QStringLiteral("qrc:///gfx/widgets/question.png"));
    sheet->setPrimaryActionText(QStringLiteral("Yes"));
    sheet->setSecondaryActionText(QStringLiteral("No"));
    sheet->setAreButtonsEqual(true);
    return sheet;
}

void PopupSheet::execInformation(QWidget* parent, const QString& title, const Text& text,
                                 const QString& logDescription)
{
    execAndDelete(infoPopup(parent, title, text, logDescription));
}

void PopupSheet::execWarning(QWidget* parent, const QString& title, const Text& text,
                             const QString& logDescription)
{
    execAndDelete(warningPopup(parent, title, text, logDescription));
}

void PopupSheet::execWarning(QWidget* parent, const Text& text)
{
    execWarning(parent, QString(), text);
}

bool PopupSheet::execQuestion(QWidget* parent, const Text& text, const QString& logDescription)
{
    return ask(parent, text, logDescription) == Answer::Yes;
}

PopupSheet::Answer PopupSheet::ask(QWidget* parent, const Text& text, const QString& logDescription)
{
    bool yes = false;
    const QPointer<PopupSheet> sheet(questionPopup(parent, text, logDescription));
    sheet->setPrimaryAction([&yes] { yes = true; });
    sheet->exec();
    // A sheet that went with its parent was closed by the end that took it.
    const bool closed = !sheet || sheet->wasClosedByEnding();
    delete sheet.data();
    if (yes)
        return Answer::Yes;
    return closed ? Answer::Cancelled : Answer::No;
}
