// Screens of the widget library: the popup sheet's helpers and states, the
// overlay sheet's helpers, the message box with HTML details, the small
// widgets, the framed popup and the window without a system title bar, the
// search and prompt fields and the toast banner.

#include <QApplication>
#include "Screenshots.h"

#include "widget/ClickableLabel.h"
#include "widget/CustomFrameWindow.h"
#include "widget/ElidedLabel.h"
#include "widget/IconPushButton.h"
#include "widget/KivoPopupFrame.h"
#include "widget/KivoPalette.h"
#include "widget/MessageBox.h"
#include "widget/MouseEaterListView.h"
#include "widget/PlaceHolderTextEdit.h"
#include "util/platform/DefaultHandler.h"
#include "widget/LinkOpener.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"
#include "widget/SearchLineEdit.h"
#include "widget/Sheet.h"
#include "widget/SwitchButton.h"
#include "widget/Toast.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QScopeGuard>
#include <QStringListModel>
#include <QTest>
#include <QTextBrowser>

#include <memory>

using kivo::screenshots::Stage;
using kivo::screenshots::shownPopupSheet;

namespace {

// Shows a sheet that its caller has built but not yet shown, waits until shownPopupSheet() finds
// one on the window, then takes the picture. The wait looks at the window and not at the sheet
// passed in, so the sheet has to be made for that same window. Texts and buttons must be set
// before the call, since nothing can be changed between showing and grabbing.
QImage showPopupSheet(Stage& stage, QWidget* window, PopupSheet* sheet)
{
    sheet->show();
    stage.waitFor([window] { return shownPopupSheet(window) != nullptr; });
    return stage.grab(window);
}

// The overlay sheet on the window once its content shows.
bool overlayShown(QWidget* window)
{
    // findChildren() searches the whole tree below the window, so a sheet nested deeper counts
    // too. A sheet that is hidden, has no content or has content still hidden is passed over. With
    // no sheet at all the answer is false, and a caller that waits on it goes on waiting.
    for (Sheet* sheet : window->findChildren<Sheet*>()) {
        if (sheet->isVisible() && sheet->content() && sheet->content()->isVisible())
            return true;
    }
    return false;
}

} // namespace

KIVO_SCREENSHOT("popup-sheet-information")
{
    QWidget* window = stage.window();
    return showPopupSheet(stage, window,
        PopupSheet::infoPopup(window, QString(), QStringLiteral("Your away message was saved.")));
}

// On a desktop that composes windows, the sheet dims the window behind it
// (without a compositor, as on this display, it leaves it as it is). The
// picture composes the sheet over the window as a compositor would.
KIVO_SCREENSHOT("popup-sheet-information-with-compositor")
{
    // The probe is static and main() renders the screens one after another in one process, so a
    // probe left in place would reach later screens too. It goes in before the sheet is built, and
    // the guard clears it on the way out, once the picture has been taken.
    PopupSheet::setCompositingProbe([] { return true; });
    const auto restore = qScopeGuard([] { PopupSheet::setCompositingProbe({}); });
    QWidget* window = stage.window();
    return showPopupSheet(stage, window,
        PopupSheet::infoPopup(window, QString(), QStringLiteral("Your away message was saved.")));
}

KIVO_SCREENSHOT("popup-sheet-warning")
{
    QWidget* window = stage.window();
    return showPopupSheet(stage, window,
        PopupSheet::warningPopup(window, QStringLiteral("Login failed"),
            QStringLiteral("The e-mail address or the password is not correct.")));
}

KIVO_SCREENSHOT("popup-sheet-question")
{
    QWidget* window = stage.window();
    return showPopupSheet(stage, window, PopupSheet::questionPopup(window, QStringLiteral("Delete conversation?")));
}

// Keyboard focus moved with Left from the primary "Yes" to "No".
KIVO_SCREENSHOT("popup-sheet-question-focus-on-no")
{
    QWidget* window = stage.window();
    PopupSheet* sheet = PopupSheet::questionPopup(window, QStringLiteral("Delete conversation?"));
    // The steps of showPopupSheet() are spelled out here because the focus has to move between
    // showing the sheet and grabbing the picture.
    sheet->show();
    stage.waitFor([window] { return shownPopupSheet(window) != nullptr; });
    // A bare X server has no window manager to give the sheet the focus.
    QApplication::setActiveWindow(sheet->window());
    // Activation reaches the Quick widget through events, so the focus is waited for. A Left sent
    // earlier could arrive before a button has the focus to pass on.
    stage.waitFor([sheet] { return sheet->quickWidget()->hasFocus(); });
    // keyClick() delivers the press and the release before it returns, so the grab can follow
    // without another wait.
    QTest::keyClick(sheet->quickWidget(), Qt::Key_Left);
    return stage.grab(window);
}

KIVO_SCREENSHOT("popup-sheet-three-buttons")
{
    QWidget* window = stage.window();
    PopupSheet* sheet = PopupSheet::questionPopup(window,
        QStringLiteral("A conversation with these participants exists already."));
    // The helper returns the sheet unshown, so its action texts can still be replaced. The extra
    // action adds the third button; without that line this would be a question with two buttons,
    // like the screens above.
    sheet->setSecondaryActionText(QStringLiteral("Cancel"));
    sheet->setPrimaryActionText(QStringLiteral("Create New"));
    sheet->setExtraActionText(QStringLiteral("Modify Existing"));
    sheet->setAreButtonsEqual(false);
    return showPopupSheet(stage, window, sheet);
}

KIVO_SCREENSHOT("popup-sheet-long-message")
{
    QWidget* window = stage.window();
    // The message is one paragraph with no line break of its own (the two literals join into one
    // string), so each break seen in the picture comes from the sheet's own wrapping.
    return showPopupSheet(stage, window,
        PopupSheet::warningPopup(window, QStringLiteral("Cannot connect"),
            QStringLiteral("The server could not be reached. Check the network connection of this computer and "
                           "the proxy settings, then try again. If it keeps failing, ask your administrator.")));
}

KIVO_SCREENSHOT("popup-sheet-no-buttons")
{
    QWidget* window = stage.window();
    // Built with the constructor instead of one of the helpers, and given only an information
    // text. No action text is set, which is what leaves the sheet without buttons.
    auto* sheet = new PopupSheet(window);
    sheet->setInfoText(QStringLiteral("Downloading the update…"));
    return showPopupSheet(stage, window, sheet);
}

// A name from the server holding markup, escaped inside the caller's own
// markup as the roster builds it: the name shows as written, in bold.
KIVO_SCREENSHOT("popup-sheet-escaped-name")
{
    QWidget* window = stage.window();
    const QString name = QStringLiteral("<b>Ops</b> & <script>alert(1)</script>");
    // The order matters: the name is escaped first, then put into the template, and only the
    // finished string is declared markup. The caller's strong tag is thus read as markup while the
    // b and script tags in the name stay text. Escaping the finished string instead would show the
    // strong tag as text too.
    PopupSheet* sheet = PopupSheet::questionPopup(window, PopupSheet::Text::markup(
        QStringLiteral("Do you want to leave the <strong>%1</strong> group?").arg(RichText::escape(name))));
    sheet->setSecondaryActionText(QStringLiteral("Cancel"));
    sheet->setPrimaryActionText(QStringLiteral("Leave group"));
    return showPopupSheet(stage, window, sheet);
}

KIVO_SCREENSHOT("sheet-question")
{
    QWidget* window = stage.window();
    // execQuestion() does not return until the sheet is answered, so a grab placed after it would
    // come too late. grabWhileModal() therefore takes the call that opens the sheet and a test
    // that tells when the sheet is ready, and makes the picture while the call is still running.
    // The answer is dropped, as only the picture counts.
    return stage.grabWhileModal(
        window, [window] { Sheet::execQuestion(window, QStringLiteral("A new version is available. Install it now?")); },
        [window] { return overlayShown(window); });
}

KIVO_SCREENSHOT("sheet-information")
{
    QWidget* window = stage.window();
    return stage.grabWhileModal(
        window, [window] { Sheet::execInformation(window, QStringLiteral("The conversation was exported.")); },
        [window] { return overlayShown(window); });
}

KIVO_SCREENSHOT("sheet-warning-not-waiting")
{
    QWidget* window = stage.window();
    // Unlike the exec helpers, this call returns while the sheet is still open, so an ordinary
    // wait and grab are enough.
    Sheet::showMessageBox(QMessageBox::Warning, QStringLiteral("The attachment could not be uploaded."), window);
    stage.waitFor([window] { return overlayShown(window); });
    return stage.grab(window);
}

KIVO_SCREENSHOT("sheet-message-box-choices")
{
    QWidget* window = stage.window();
    return stage.grabWhileModal(
        window,
        [window] {
            // Each choice pairs a label with a role, and the three roles differ: one accepts, one
            // acts and one rejects. The picture so covers a custom button of each kind in one row
            // of choices.
            Sheet::execMessageBox(window, QStringLiteral("What do you want to do with \"lab-results.pdf\"?"),
                {{QStringLiteral("Open"), QMessageBox::AcceptRole}, {QStringLiteral("Save As…"), QMessageBox::ActionRole},
                    {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
                QMessageBox::Question);
        },
        [window] { return overlayShown(window); });
}

KIVO_SCREENSHOT("sheet-get-text")
{
    QWidget* window = stage.window();
    return stage.grabWhileModal(
        window, [window] { Sheet::getText(window, QStringLiteral("Subject:"), QStringLiteral("Ward 3 handover")); },
        [window] { return overlayShown(window); });
}

namespace {

// The summary is plain text for setText() and the details are HTML for setDetailedHtml(). The
// details hold bold text, line breaks, two paragraphs and a link, so that markup shown unrendered
// would stand out in the picture.
const char certificateText[] = "The certificate of files.example.test is not trusted.";
const char certificateHtml[] =
    "<p><b>Issued to:</b> files.example.test<br><b>Issued by:</b> Example Test CA<br>"
    "<b>Valid until:</b> 2031-01-01</p>"
    "<p>The certificate was saved as <a href=\"file:///tmp/files.example.test.pem\">files.example.test.pem</a>.</p>";

// Puts a message box with HTML details on an overlay sheet and takes it with the details closed or
// open. The readiness test does part of the work: when the open state is wanted, it presses the
// details button itself, because this function is held inside Sheet::exec() by then and can't do
// it.
QImage messageBoxOnSheet(Stage& stage, bool expanded)
{
    QWidget* window = stage.window(QSize(760, 560));
    MessageBox* box = new MessageBox(window);
    box->setIcon(QMessageBox::Warning);
    box->setText(QString::fromUtf8(certificateText));
    box->setDetailedHtml(QString::fromUtf8(certificateHtml));
    box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    // Tells whether the details button still needs a click. It starts true for the collapsed
    // picture, so the click is skipped, and false for the expanded one. The test below is called
    // repeatedly and shares this variable by reference, so the click happens once; a second click
    // would close the details again.
    bool toggled = !expanded;
    return stage.grabWhileModal(
        window, [window, box] { Sheet::exec(static_cast<QMessageBox*>(box), window); },
        [window, box, expanded, &toggled] {
            // Nothing is clicked before the sheet and its content are visible.
            if (!overlayShown(window))
                return false;
            if (!toggled) {
                for (QAbstractButton* button : box->buttons()) {
                    // The details button is found by its role, not by its label. Ok and Cancel
                    // have the accept and reject roles, so they are left alone; clicking either
                    // would end the box before the picture.
                    if (box->buttonRole(button) == QMessageBox::ActionRole)
                        button->click();
                }
                toggled = true;
            }
            // Ready only when the browser is in the wanted state. For the expanded picture the
            // first call may click and still return false, and a later call then sees the details
            // open.
            return box->detailsBrowser()->isVisible() == expanded;
        });
}

} // namespace

KIVO_SCREENSHOT("message-box-html-details-collapsed")
{
    return messageBoxOnSheet(stage, false);
}

KIVO_SCREENSHOT("message-box-html-details-expanded")
{
    return messageBoxOnSheet(stage, true);
}

// The small widgets in their states, and buttons coloured through the palette.
KIVO_SCREENSHOT("small-widgets")
{
    QWidget* window = stage.blankWindow(QSize(560, 520));
    window->setStyleSheet(QStringLiteral("QWidget { font-size: 13px; }"));
    auto* form = new QFormLayout(window);
    form->setVerticalSpacing(14);

    // The same two-line text goes into a label 180 pixels wide and into one at least 330 wide, so
    // the two rows differ only in the room they give the text.
    const QString twoLines = QStringLiteral("Cardiology on-call team, north wing\nDr. Alexandra Montgomery-Smith");
    auto* narrow = new ElidedLabel(twoLines, window);
    narrow->setFixedWidth(180);
    form->addRow(QStringLiteral("ElidedLabel, narrow:"), narrow);
    auto* wide = new ElidedLabel(twoLines, window);
    wide->setMinimumWidth(330);
    form->addRow(QStringLiteral("ElidedLabel, wide:"), wide);
    auto* middle = new ElidedLabel(QStringLiteral("Patient transfer to radiology at 14:30"), Qt::ElideMiddle, window);
    // Elided in the middle, so that the start of the text and the time at its end can both stay
    // readable in 180 pixels.
    middle->setFixedWidth(180);
    form->addRow(QStringLiteral("ElidedLabel, middle:"), middle);

    auto* link = new ClickableLabel(QStringLiteral("<a href=\"#\">Show contact details</a>"), window);
    form->addRow(QStringLiteral("ClickableLabel:"), link);

    auto* on = new SwitchButton(window);
    on->setFixedSize(81, 25);
    on->setChecked(true);
    form->addRow(QStringLiteral("SwitchButton, on:"), on);
    auto* off = new SwitchButton(window);
    off->setFixedSize(81, 25);
    form->addRow(QStringLiteral("SwitchButton, off:"), off);

    auto* icon = new IconPushButton(window);
    icon->setIcon(QIcon(QStringLiteral(":/gfx/widgets/info.png")));
    icon->setIconSize(QSize(24, 24));
    icon->setFixedSize(32, 32);
    form->addRow(QStringLiteral("IconPushButton:"), icon);

    auto* list = new MouseEaterListView(window);
    // A view does not take ownership of its model, so the list is made the model's parent and the
    // model goes away with it.
    list->setModel(new QStringListModel({QStringLiteral("Dr. Alice Moreau"), QStringLiteral("Bob Tran"),
                                            QStringLiteral("Ward 3 nurses")},
        list));
    list->setFixedSize(220, 80);
    // Rows count from 0, so row 1 is the second name, "Bob Tran". It is made current to show a
    // highlighted row between two ordinary ones.
    list->setCurrentIndex(list->model()->index(1, 0));
    form->addRow(QStringLiteral("MouseEaterListView:"), list);

    // Two kinds of placeholder are filled in two steps. arg() replaces %1 and %2 with a background
    // and a text colour, and the ${...} names stay in the string until the palette resolves them.
    // The border names the normal button colour in all three swatches, so only background and text
    // vary.
    const QString buttonSheet = QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 1px solid ${KivoPalette::buttonBackgroundColor()}; "
        "padding: 6px 14px; }");
    const std::pair<const char*, QString> swatches[] = {
        {"Palette, normal:", buttonSheet.arg("${KivoPalette::buttonBackgroundColor()}", "white")},
        {"Palette, pressed:", buttonSheet.arg("${KivoPalette::buttonBackgroundColorPressed()}", "white")},
        {"Palette, white hover:", buttonSheet.arg("${KivoPalette::whiteButtonHoverColor()}", "#333333")},
    };
    for (const auto& [label, sheet] : swatches) {
        auto* button = new QPushButton(QStringLiteral("Join group"), window);
        // Qt's style sheet parser doesn't know the ${...} names, so they must be turned into
        // colours before the sheet is set. In the first swatch both the background and the border
        // become the normal button colour, while "white" is already a colour and passes through.
        button->setStyleSheet(KivoPalette::interpolateStyleSheetVariables(sheet));
        button->setFixedWidth(120);
        form->addRow(QString::fromUtf8(label), button);
    }
    return stage.grab(window);
}

// A framed popup with content of its caller's, centred over the window.
KIVO_SCREENSHOT("framed-popup")
{
    QWidget* window = stage.window();
    auto* popup = new KivoPopupFrame(window);
    popup->setWindowTitle(QStringLiteral("Download"));
    // The layout goes on the content frame, not on the popup, so the frame the popup draws around
    // it stays untouched. The stretch at the end keeps the label at the top when the frame is
    // taller than the text.
    auto* layout = new QVBoxLayout(popup->contentFrame());
    layout->setContentsMargins(16, 16, 16, 16);
    auto* text = new QLabel(QStringLiteral("lab-results.pdf was saved to the Downloads folder."), popup->contentFrame());
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch();
    popup->centerOverWidget(window);
    popup->show();
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(window);
}

namespace {

// The window's own title bar, feeding its mouse into the window's drag slots.
class FixtureTitleBar : public QFrame
{
public:
    // The window is the bar's parent and also the receiver of its buttons, so the bar must not be
    // moved to another parent: frameWindow() relies on it.
    explicit FixtureTitleBar(CustomFrameWindow* window)
        : QFrame(window)
    {
        setFixedHeight(36);
        setStyleSheet(QStringLiteral("QFrame { background: #0069a6; } QLabel { color: white; font-weight: bold; } "
                                     "QPushButton { color: white; border: none; padding: 0 10px; }"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(12, 0, 4, 0);
        layout->addWidget(new QLabel(QStringLiteral("riruDODEVAR"), this));
        layout->addStretch();
        // Both entries are member functions that take nothing and return void, so one loop can
        // connect them. QWidget's close() returns bool and does not fit that type, which is why
        // the Close button is connected on its own below.
        const std::pair<const char*, void (CustomFrameWindow::*)()> buttons[] = {
            {"Maximise", &CustomFrameWindow::showMaximized},
            {"Restore", &CustomFrameWindow::showNormal},
        };
        for (const auto& [text, slot] : buttons) {
            auto* button = new QPushButton(QString::fromUtf8(text), this);
            QObject::connect(button, &QPushButton::clicked, window, slot);
            layout->addWidget(button);
        }
        auto* close = new QPushButton(QStringLiteral("Close"), this);
        QObject::connect(close, &QPushButton::clicked, window, &CustomFrameWindow::close);
        layout->addWidget(close);
    }

protected:
    // The three handlers pass on press, move and release in the order they come. Mouse tracking is
    // off by default, so moves arrive only while a button is held and each one is part of a drag.
    // Presses on the bar's buttons are taken by the buttons and do not start a drag.
    void mousePressEvent(QMouseEvent*) override { frameWindow()->onMousePressed(); }
    void mouseMoveEvent(QMouseEvent*) override { frameWindow()->onMouseDragged(); }
    void mouseReleaseEvent(QMouseEvent*) override { frameWindow()->onMouseReleased(); }

private:
    // The cast holds because the constructor accepts nothing but a CustomFrameWindow as parent,
    // and adding the bar to that window's own layout keeps the parent the same.
    CustomFrameWindow* frameWindow() const { return static_cast<CustomFrameWindow*>(parentWidget()); }
};

// Destroyed, not closed, at the end: closing the last window would end the
// program's event loop.
std::unique_ptr<CustomFrameWindow> customFrameWindow()
{
    auto window = std::make_unique<CustomFrameWindow>();
    window->setStyleSheet(QStringLiteral("CustomFrameWindow { background: #f4f6f8; }"));
    auto* layout = new QVBoxLayout(window.get());
    // Without margins the title bar reaches the edges of the window, as a system title bar would.
    // The body below gets the stretch factor 1 and takes all the height the bar leaves.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new FixtureTitleBar(window.get()));
    auto* body =
        new QLabel(QStringLiteral("Dragged by its own title bar or its body; no system frame."), window.get());
    body->setAlignment(Qt::AlignCenter);
    layout->addWidget(body, 1);
    return window;
}

} // namespace

KIVO_SCREENSHOT("custom-frame-window")
{
    // The window belongs to this function and is destroyed when it returns. The picture is already
    // made by then and doesn't depend on the window.
    const auto window = customFrameWindow();
    window->showNormal();
    window->show();
    stage.waitFor([&window] { return window->isVisible(); });
    return stage.grab(window.get());
}

KIVO_SCREENSHOT("custom-frame-window-maximized")
{
    const auto window = customFrameWindow();
    // Maximised from the first show, without passing through the normal size, so the picture can't
    // catch the window between the two states.
    window->showMaximized();
    stage.waitFor([&window] { return window->isVisible(); });
    return stage.grab(window.get());
}

// The search field empty, typed into (clear button shown) and with the button
// always visible; the prompt field with its prompt and with the user's text.
KIVO_SCREENSHOT("search-and-prompt-fields")
{
    QWidget* window = stage.blankWindow(QSize(460, 330));
    // The right padding of 22 pixels keeps the typed text clear of the button, which lies inside
    // the field at that end. The other sides get 4 or 6 pixels.
    window->setStyleSheet(QStringLiteral(
        "QWidget { font-size: 13px; } "
        "SearchLineEdit { padding: 4px 22px 4px 6px; border: 1px solid #BABABA; } "
        "SearchLineEdit QToolButton { border: none; background: transparent; "
        "image: url(:/gfx/widgets/lineedit/clear.png); }"));
    auto* form = new QFormLayout(window);
    form->setVerticalSpacing(14);

    auto* empty = new SearchLineEdit(window);
    empty->setPlaceholderText(QStringLiteral("Search contacts"));
    form->addRow(QStringLiteral("Search, empty:"), empty);
    auto* typed = new SearchLineEdit(window);
    form->addRow(QStringLiteral("Search, typed:"), typed);
    auto* always = new SearchLineEdit(window);
    always->setPlaceholderText(QStringLiteral("Search patients"));
    always->setClearButtonAlwaysVisible(true);
    form->addRow(QStringLiteral("Button always shown:"), always);

    auto* prompt = new PlaceHolderTextEdit(window);
    prompt->setPlaceholderText(QStringLiteral("Type your message to the person without an account"));
    prompt->setFixedHeight(70);
    form->addRow(QStringLiteral("Prompt shown:"), prompt);
    auto* written = new PlaceHolderTextEdit(window);
    // This field has a prompt as well as text of its own, so the picture shows that the text takes
    // the prompt's place.
    written->setPlaceholderText(QStringLiteral("Type your message"));
    written->setPlainText(QStringLiteral("Patient in bed 12 is stable.\nPlease call back after rounds."));
    written->setFixedHeight(70);
    form->addRow(QStringLiteral("User's text:"), written);

    stage.settle();
    // The name is typed as key events, not set with setText(), so the field goes through the same
    // steps as under a user's hands. The window is settled first so that the keys reach a field
    // already laid out.
    QTest::keyClicks(typed, QStringLiteral("Baker"));
    return stage.grab(window);
}

namespace {

// The banner over the fixture window, its header band being the title bar.
QImage toastOnWindow(Stage& stage, bool warning)
{
    QWidget* window = stage.window();
    // The banner must exist before the static show calls below, which are not told which toast to
    // use. The header height is set first as well, so that the banner is placed with it.
    auto* toast = new Toast(window);
    toast->setMainWindowHeaderHeight(44);
    // An empty function stands in for the beep while the banner is shown, so rendering makes no
    // sound. The setting is static and is cleared afterwards, or later screens would keep it.
    Toast::setBeep([] {});
    if (warning)
        Toast::showWarning(QStringLiteral("An error occured while downloading contact list"));
    else
        Toast::showInformation(QStringLiteral("Successfully synced contacts"));
    Toast::setBeep({});
    return stage.grab(window);
}

} // namespace

KIVO_SCREENSHOT("toast-information")
{
    return toastOnWindow(stage, false);
}

KIVO_SCREENSHOT("toast-warning")
{
    return toastOnWindow(stage, true);
}

// A link that nothing on the desktop opens: the notice over the window that
// asked, naming the link without its query.
KIVO_SCREENSHOT("link-not-opened")
{
    class NoBrowser : public platform::DefaultHandler
    {
    public:
        // Fails in the same way whatever the desktop has installed, so the picture does not depend
        // on the machine. The reason goes out through the error pointer, which must not be null.
        bool open(const QUrl&, QString* error) override
        {
            *error = QStringLiteral("xdg-open is not installed");
            return false;
        }
    } handler;
    LinkOpener::setHandler(&handler);
    // The opener holds a plain pointer to a local object. The guard is declared after the handler
    // and so runs before it is destroyed, which leaves no moment when the opener points at a dead
    // handler.
    const auto restore = qScopeGuard([] { LinkOpener::setHandler(nullptr); });
    QWidget* window = stage.window();
    LinkOpener::open(window, QUrl(QStringLiteral("https://www.example.org/guidelines/sepsis?token=secret")));
    stage.waitFor([window] { return shownPopupSheet(window) != nullptr; });
    const QImage picture = stage.grab(window);
    // The opener made the sheet itself and gave no pointer to it, so it is looked up through the
    // window. It is deleted after the grab, while the window and the handler still exist.
    qDeleteAll(window->findChildren<PopupSheet*>());
    return picture;
}
