/*
 * Runs one window with several faces: sign-in, unlock and update, plus a spinner page. Each show
 * method sets widget visibility, calls enterFace() to reset the shared state, then picks its page
 * and whether closing quits. The current buttons page is also state: setPassword and closeEvent
 * consult it to recognise the unlock face. User input is checked here and leaves as signals; the
 * owner does the actual work and reports back through the setters. On Windows, messages from other
 * programs can also fill in fields and check boxes.
 */
#include "ui/LoginDialog.h"

#include "gui/connect/models/AvatarProvider.h"
#include "qslog/QsLog.h"
#include "ui/ApplicationQuit.h"
#include "ui/UiResources.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include "ui_LoginDialog.h"
#include "widget/LinkOpener.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMovie>
#include <QTimer>

namespace {

// Last entry of a non-empty user list; onUserNameCurrentIndexChanged recognises it by its text and
// empties the name field.
const char OtherUserEntry[] = "<other>";
const char UnlockWindowTitle[] = "Unlock riruDODEVAR";

// Paints what changed at once, for callers that keep the GUI thread busy
// right afterwards (opening and migrating a database): layouts first, then a
// synchronous paint of the widget. Nothing else of the event queue runs.
void paintNow(QWidget* widget)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (widget->isVisible())
        widget->repaint();
}

// The id of the widget's own native window; 0 for a widget drawn in its window's.
WId ownWindowId(const QWidget* widget)
{
    // winId() would create a native window just by being asked; internalWinId() only reports an
    // existing one.
    return widget->internalWinId();
}

} // namespace

LoginDialog::LoginDialog(QWidget* parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::LoginDialog>())
    , m_windowTitle(QStringLiteral("Login to riruDODEVAR"))
    , m_retryWindowTitle(m_windowTitle + QStringLiteral(" - Retry"))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_openUrl([this](const QUrl& url) { LinkOpener::open(this, url); })
    , m_domains(LoginViewModel::Domains::fromInstallerSettings())
{
    // Must precede the loading of the spinner from its ":/" path further down.
    UiResources::ensureRegistered();
    m_ui->setupUi(this);

#ifdef Q_OS_WIN
    // Other programs fill in and tick the form through Windows messages to
    // these fields; elsewhere nothing could address them and a native child
    // window only costs.
    for (QWidget* widget : {static_cast<QWidget*>(m_ui->usernameComboBox),
             static_cast<QWidget*>(m_ui->usernameComboBox->lineEdit()),
             static_cast<QWidget*>(m_ui->passwordLineEdit), static_cast<QWidget*>(m_ui->loginButton),
             static_cast<QWidget*>(m_ui->rememberMeCheckBox), static_cast<QWidget*>(m_ui->autoStartCheckBox)})
        widget->setAttribute(Qt::WA_NativeWindow);
#endif

    m_ui->extraAlertLabel->hide();
    // It may carry an error the system wrote, a path with it: shown as written.
    m_ui->extraAlertLabel->setTextFormat(Qt::PlainText);
    // The filter keeps Enter from these boxes and logs mouse clicks on them.
    m_ui->rememberMeCheckBox->installEventFilter(this);
    m_ui->autoStartCheckBox->installEventFilter(this);
    m_ui->progressLabel->clear();
    setUnreadBadge(0);
    // Stays hidden until setRememberMeVisible(true); the tester box below appears with
    // setTesterModeChecked.
    m_ui->rememberMeCheckBox->hide();
    m_ui->testerModeCheckBox->hide();

    // A new dialog carries no minimise hint, so this leaves no flags at all:
    // an ordinary top-level window with the standard frame buttons.
    setWindowFlags(windowFlags() & Qt::WindowMinimizeButtonHint);

    connect(m_ui->usernameComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        [this](int index) { onUserNameCurrentIndexChanged(m_ui->usernameComboBox->itemText(index)); });
    connect(m_ui->usernameComboBox, &QComboBox::editTextChanged, this, &LoginDialog::onUserNameTextChanged);
    connect(m_ui->loginButton, &QPushButton::clicked, this, &LoginDialog::onLoginClicked);
    connect(m_ui->unlockButton, &QPushButton::clicked, this, &LoginDialog::onUnlockClicked);
    connect(m_ui->switchUserButton, &QPushButton::clicked, this, &LoginDialog::switchUserClicked);
    connect(m_ui->settingsButton, &QPushButton::clicked, this, &LoginDialog::settingsClicked);
    connect(m_ui->reportErrorButton, &QPushButton::clicked, this, &LoginDialog::onReportErrorClicked);
    // The link is drawn bold while it has the focus, as it has at the first
    // start: wide enough for the bold text, never cut.
    {
        QFont bold = m_ui->reportErrorButton->font();
        bold.setWeight(QFont::DemiBold);
        m_ui->reportErrorButton->setMinimumWidth(
            qMax(m_ui->reportErrorButton->minimumWidth(),
                 QFontMetrics(bold).horizontalAdvance(m_ui->reportErrorButton->text()) + 16));
    }

    // Not started yet: setSpinnerVisible starts and stops it together with its page.
    m_spinner = new QMovie(QStringLiteral(":/gfx/logindialog/spinner.gif"), QByteArray(), this);
    m_ui->spinnerLabel->setMovie(m_spinner);

    m_ui->usernameComboBox->installEventFilter(this);
    m_ui->passwordLineEdit->installEventFilter(this);
    m_ui->unreadMessagesBadgeButton->setIsLongitudinal(true);
}

LoginDialog::~LoginDialog() = default;

QString LoginDialog::userName() const
{
    return LoginViewModel::withoutWhitespace(m_ui->usernameComboBox->currentText());
}

QString LoginDialog::password() const
{
    // Blanks at either end are dropped, so a field holding nothing but blanks counts as empty in
    // onUnlockClicked.
    return m_ui->passwordLineEdit->text().trimmed();
}

void LoginDialog::setUserName(const QString& userName)
{
    // Setting the edit text runs onUserNameTextChanged, which strips whitespace and may switch
    // tester mode on. The label takes the text as given.
    m_ui->usernameComboBox->setEditText(userName);
    m_ui->userNameLabel->setText(userName);
    // Tool tips render text that looks like markup, so the name is converted to be shown
    // literally.
    m_ui->userNameLabel->setToolTip(RichText::fromPlainText(userName));
}

void LoginDialog::setUserList(const QStringList& userNames)
{
    // Clearing and refilling changes the current index, which empties the password field, and the
    // first entry becomes the name. Call setUserName and setPassword after this, not before.
    m_ui->usernameComboBox->clear();
    m_ui->usernameComboBox->addItems(userNames);
    if (!userNames.isEmpty())
        m_ui->usernameComboBox->addItem(QLatin1String(OtherUserEntry));
}

void LoginDialog::setPassword(const QString& password)
{
    // Goes by the page current at the time of the call, so switch to the sign-in face before
    // filling in a password.
    if (m_ui->buttonsStackedWidget->currentWidget() == m_ui->unlockButtonsPage) {
        QLOG_SUPPO() << "Not populating the password on the unlock form";
        return;
    }
    m_ui->passwordLineEdit->setText(password);
}

void LoginDialog::setFullName(const QString& fullName)
{
    m_ui->fullNameLabel->setText(fullName);
    m_ui->fullNameLabel->setToolTip(RichText::fromPlainText(fullName));
}

void LoginDialog::setAvatar(const QPixmap& avatar)
{
    m_ui->avatarLabel->setPixmap(AvatarProvider::avatarCircular(avatar, true, 50));
}

void LoginDialog::focusUnlockButton()
{
    m_ui->unlockButton->setFocus();
}

void LoginDialog::setApplicationVersion(const QString& version)
{
    m_ui->versionLabel->setText(version);
}

void LoginDialog::setRememberMeChecked(bool checked)
{
    m_ui->rememberMeCheckBox->setChecked(checked);
}

bool LoginDialog::isRememberMeChecked() const
{
    return m_ui->rememberMeCheckBox->isChecked();
}

void LoginDialog::setRememberMeVisible(bool visible)
{
    // Kept apart from the widget because the unlock face hides the box; showLoginDialog restores
    // it from this flag.
    m_rememberMeVisible = visible;
    m_ui->rememberMeCheckBox->setVisible(visible);
}

void LoginDialog::setAutoStartChecked(bool checked)
{
    m_ui->autoStartCheckBox->setChecked(checked);
}

bool LoginDialog::isAutoStartChecked() const
{
    return m_ui->autoStartCheckBox->isChecked();
}

void LoginDialog::setAutoStartEnabled(bool enabled)
{
    // The enabled state doubles as the memory for visibility: showLoginDialog shows the box again
    // only if it is enabled.
    m_ui->autoStartCheckBox->setEnabled(enabled);
    m_ui->autoStartCheckBox->setVisible(enabled);
}

void LoginDialog::setTesterModeChecked(bool checked) const
{
    // The box becomes visible even when set to false, so the user can see the mode and change it.
    m_ui->testerModeCheckBox->setChecked(checked);
    m_ui->testerModeCheckBox->show();
}

bool LoginDialog::isTesterModeChecked() const
{
    return m_ui->testerModeCheckBox->isChecked();
}

void LoginDialog::setExtraAlert(const QString& text)
{
    m_ui->extraAlertLabel->setText(text);
    m_ui->extraAlertLabel->setVisible(!text.isEmpty());
}

void LoginDialog::setSettingsButtonEnabled(bool enabled)
{
    m_ui->settingsButton->setEnabled(enabled);
}

void LoginDialog::setReportErrorButtonEnabled(bool enabled)
{
    m_ui->reportErrorButton->setEnabled(enabled);
}

void LoginDialog::setVerboseWindowTitles(bool verbose)
{
    // Switching it off leaves the present title standing; later title changes are then ignored.
    m_verboseWindowTitles = verbose;
    if (verbose)
        setWindowTitle(m_windowTitle);
}

void LoginDialog::setWindowTitleIfVerbose(const QString& title)
{
    if (m_verboseWindowTitles)
        setWindowTitle(title);
}

void LoginDialog::setFailedWindowTitle()
{
    setWindowTitleIfVerbose(m_windowTitle + QStringLiteral(" - Failed"));
}

void LoginDialog::setRetryWindowTitle()
{
    setWindowTitleIfVerbose(m_retryWindowTitle);
}

void LoginDialog::setSpinnerVisible(bool visible)
{
    if (visible) {
        // Page, animation and buttons must be in their final state before paintNow, since the
        // caller may block the GUI thread next and nothing would be redrawn until it returns.
        m_ui->stackedWidget->setCurrentWidget(m_ui->spinnerPage);
        m_spinner->start();
        m_ui->settingsButton->hide();
        m_ui->reportErrorButton->hide();
        paintNow(this);
    } else {
        m_spinner->stop();
        m_ui->stackedWidget->setCurrentWidget(m_ui->loginPage);
        // Both buttons come back here, so a face that wants them hidden must hide them after this
        // call.
        m_ui->settingsButton->show();
        m_ui->reportErrorButton->show();
    }
}

void LoginDialog::setGap(int width, int height)
{
    // A spacer already in a layout takes its new size only once the layout is invalidated, so the
    // two calls belong together.
    m_ui->gapSpacer->changeSize(width, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_ui->inputFieldsLayout->invalidate();
}

// What every change of face does: no busy page, no progress line, and a
// device-locked sheet belongs to the face it was shown on.
void LoginDialog::enterFace()
{
    setSpinnerVisible(false);
    setProgressText(QString());
    m_deviceLocked = false;
}

void LoginDialog::showLoginDialog()
{
    m_ui->emailLabel->show();
    m_ui->usernameComboBox->show();
    m_ui->loginButton->show();
    m_ui->avatarWidget->hide();
    m_ui->unlockButton->hide();
    m_ui->switchUserButton->hide();
    // An alert set earlier disappears here; to show one on this face, call setExtraAlert
    // afterwards.
    m_ui->extraAlertLabel->hide();
    m_ui->rememberMeCheckBox->setVisible(m_rememberMeVisible);
    if (m_ui->autoStartCheckBox->isEnabled())
        m_ui->autoStartCheckBox->show();
    setGap(20, 40);
    enterFace();
    m_ui->buttonsStackedWidget->setCurrentWidget(m_ui->loginButtonsPage);
    show();
    // After a sign-out the form is what the user works with next: in front
    // of the windows that were there and with the keyboard, also where no
    // window manager puts a window shown again on top.
    raise();
    activateWindow();
    m_ui->usernameComboBox->setFocus();
    // On this face closing the window ends the program, unless closeEvent hides the window
    // instead.
    m_quitOnClose = true;
    setWindowTitleIfVerbose(m_windowTitle);
}

// Prepares the unlock face; with false it does so and leaves the dialog hidden. The name field is
// hidden but keeps its text, which onUnlockClicked still sends as the user name.
void LoginDialog::showIdleLockDialog(bool show)
{
    for (QWidget* widget : {static_cast<QWidget*>(m_ui->emailLabel), static_cast<QWidget*>(m_ui->usernameComboBox),
             static_cast<QWidget*>(m_ui->loginButton), static_cast<QWidget*>(m_ui->rememberMeCheckBox),
             static_cast<QWidget*>(m_ui->extraAlertLabel), static_cast<QWidget*>(m_ui->autoStartCheckBox),
             static_cast<QWidget*>(m_ui->testerModeCheckBox)})
        widget->hide();
    m_ui->avatarWidget->show();
    m_ui->unlockButton->show();
    m_ui->switchUserButton->show();
    // Nothing typed before the lock may remain in the field, or a press of Unlock would submit it.
    m_ui->passwordLineEdit->clear();
    setGap(0, 0);
    enterFace();
    // From here on setPassword refuses to fill the field, and a user's close minimises the window
    // if hiding on close is on.
    m_ui->buttonsStackedWidget->setCurrentWidget(m_ui->unlockButtonsPage);
    setVisible(show);
    m_ui->passwordLineEdit->setFocus();
    m_quitOnClose = false;
    setWindowTitleIfVerbose(QLatin1String(UnlockWindowTitle));
}

void LoginDialog::showUpdateDialog()
{
    // Must come first: it selects the sign-in page and shows the settings and report buttons
    // again, which the lines below undo. The dialog itself is not shown here.
    enterFace();
    m_ui->settingsButton->hide();
    m_ui->reportErrorButton->hide();
    m_ui->testerModeCheckBox->hide();
    m_ui->extraAlertLabel->hide();
    m_ui->progressBar->setValue(0);
    m_ui->updateLabel->setText(QStringLiteral("Downloading update..."));
    m_ui->stackedWidget->setCurrentWidget(m_ui->updatePage);
    m_quitOnClose = true;
}

void LoginDialog::setUpdateLabel(const QString& text)
{
    m_ui->updateLabel->setText(text);
}

QString LoginDialog::completedPhoneNumber(const QString& userName) const
{
    if (m_domains.serviceDomain.isEmpty()) {
        QLOG_WARN() << "No service e-mail domain is configured: a mobile number signs in as typed";
        return userName;
    }
    return userName + QLatin1Char('@') + m_domains.serviceDomain;
}

// Completes, checks and submits the sign-in. A phone number is completed first, so that the later
// checks and the signal all see the full name. Name and password are copies, so edits made while
// the question is open do not change what is sent.
void LoginDialog::onLoginClicked()
{
    QString name = userName();
    const QString pass = password();

    if (LoginViewModel::isValidPhone(name)) {
        name = completedPhoneNumber(name);
        // Shows the user what will be sent. The change runs onUserNameTextChanged, which can
        // switch tester mode on, and then the question below is skipped.
        m_ui->usernameComboBox->setEditText(name);
    }

    // Typing such a name already ticks the box, so the question comes up when it was unticked
    // afterwards. Answering no does not stop the sign-in.
    if (!isTesterModeChecked() && LoginViewModel::isKivosoftUserName(name, m_domains)) {
        if (PopupSheet::execQuestion(this, QStringLiteral("Dear KivoSOFT employee please help to find bugs.\n"
                                                          "Would you like to enable 'Tester Mode'?")))
            setTesterModeChecked(true);
    }

    // An empty result means the input is acceptable; otherwise it is the text for the user.
    const QString error = LoginViewModel::validateUsernameAndPassword(name, pass);
    if (!error.isEmpty()) {
        showErrorMessage(error);
        return;
    }

    m_ui->userNameLabel->setText(name);
    // Painted before the signal, because directly connected slots run inside the emit and may take
    // long. The spinner stays until the owner calls setSpinnerVisible(false) or switches the face.
    setSpinnerVisible(true);
    emit loginClicked(name, pass);
}

void LoginDialog::onUnlockClicked()
{
    // Only the password is checked, as the name cannot be edited on this face. No spinner is
    // started here, unlike at sign-in.
    if (password().isEmpty()) {
        showErrorMessage(QStringLiteral("Password cannot be empty"));
        return;
    }
    emit unlockClicked(userName(), password());
}

void LoginDialog::onReportErrorClicked()
{
    const QString name = userName();
    const QString pass = password();
    // The signal carries name and password, so they must pass the same check as for a sign-in.
    const QString error = LoginViewModel::validateUsernameAndPassword(name, pass);
    if (!error.isEmpty()) {
        showErrorMessage(error);
        return;
    }
    emit reportErrorClicked(name, pass);
}

void LoginDialog::onDownloadUrlProgress(qint64 bytesTransferred, qint64 bytesTotal, int id)
{
    // Progress of another download is ignored. A total of zero or less, which Qt reports as -1 for
    // an unknown size, leaves the bar where it is and avoids a division by zero.
    if (id != m_updateDownloadId || bytesTotal <= 0)
        return;
    // Dividing as double matters: 512 of 2048 bytes gives 0.25 and so 25, whereas integer division
    // would stay at 0 until the last byte.
    m_ui->progressBar->setValue(static_cast<int>(static_cast<double>(bytesTransferred) / bytesTotal * 100));
}

void LoginDialog::setUnreadBadge(int value)
{
    // Zero or less hides the whole row; 1 gives "message", 2 and more "messages".
    m_ui->newMessagesWidget->setVisible(value > 0);
    m_ui->youHaveNewMessagesLabel->setText(
        QStringLiteral("You have new message%1").arg(value > 1 ? QStringLiteral("s") : QString()));
    m_ui->unreadMessagesBadgeButton->setBadge(value);
}

void LoginDialog::setProgressText(const QString& text)
{
    // "Opening" becomes "Opening...", a text already ending in dots stays as it is, and an empty
    // one clears the line without adding dots.
    QString shown = text;
    if (!shown.isEmpty() && !shown.endsWith(QLatin1String("...")))
        shown += QLatin1String("...");
    m_ui->progressLabel->setText(shown);
    paintNow(m_ui->progressLabel);
}

void LoginDialog::onUserNameCurrentIndexChanged(const QString& newText)
{
    // A password belongs to the name it was typed for, so it must not survive a change of user.
    // This also runs with an empty text when the list is cleared.
    m_ui->passwordLineEdit->clear();
    if (newText == QLatin1String(OtherUserEntry))
        m_ui->usernameComboBox->setEditText(QString());
}

// Removes whitespace as it is typed or pasted, then looks at the cleaned name. Tester mode is only
// switched on here; changing the name again does not switch it off.
void LoginDialog::onUserNameTextChanged(const QString& newText)
{
    const QString clean = LoginViewModel::withoutWhitespace(newText);
    if (clean != newText) {
        QLineEdit* edit = m_ui->usernameComboBox->lineEdit();
        // The caret stays after the same character it followed.
        const int removedBefore = edit->cursorPosition()
            - LoginViewModel::withoutWhitespace(newText.left(edit->cursorPosition())).size();
        // For "ab c" with the caret at 4, one blank is removed before it, so it goes to 3. This
        // must be worked out before setEditText, which moves the caret to the end.
        const int cursor = edit->cursorPosition() - removedBefore;
        m_ui->usernameComboBox->setEditText(clean);
        edit->setCursorPosition(cursor);
        // setEditText has already called this slot again with the clean text, and that inner call
        // did the name check.
        return;
    }
    if (LoginViewModel::isKivosoftUserName(clean, m_domains))
        setTesterModeChecked(true);
}

bool LoginDialog::eventFilter(QObject* watched, QEvent* event)
{
    const bool checkBox = watched == m_ui->rememberMeCheckBox || watched == m_ui->autoStartCheckBox;
    // The keypad's Enter does what Return does, on either face.
    const int key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event)->key() : 0;
    // The key is 0 for events other than a key press, so releases and the rest skip this block.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (watched == m_ui->passwordLineEdit) {
            // isVisibleTo(this) tells the two faces apart even while the dialog itself is hidden,
            // where isVisible() would be false on both.
            if (m_ui->usernameComboBox->isVisibleTo(this))
                onLoginClicked();
            else
                onUnlockClicked();
            // Consumed, because Return passed on would reach QDialog, which may press its default
            // button as well.
            return true;
        }
        if (watched == m_ui->usernameComboBox) {
            m_ui->passwordLineEdit->setFocus();
            return true;
        }
        // Enter on a check box is swallowed, so it does not submit the form by way of a default
        // button.
        if (checkBox)
            return true;
    }
    if (checkBox && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
        // Logging only: the position is relative to the check box, and the event goes on to it as
        // usual.
        const QPoint position = static_cast<QMouseEvent*>(event)->localPos().toPoint();
        QLOG_SUPPO() << "Mouse event" << event->type() << "at" << position.x() << position.y() << "on"
                     << watched->objectName();
    }
    return QDialog::eventFilter(watched, event);
}

// Answers messages that read or set the form's fields from outside. True means handled, with the
// reply in result; false leaves the message to the normal processing.
bool LoginDialog::winEventFilter(const WindowMessage& message, long* result)
{
    // Widgets without a native window report id 0, so a message for window 0 would match the first
    // of them.
    if (message.window == 0)
        return false;

    if (message.type == WindowMessage::SetText) {
        QLineEdit* target = nullptr;
        QLineEdit* userNameEdit = m_ui->usernameComboBox->lineEdit();
        // Hidden fields cannot be addressed: on the unlock face the name field is skipped and only
        // the password can be filled in.
        if (m_ui->usernameComboBox->isVisible() && ownWindowId(userNameEdit) == message.window)
            target = userNameEdit;
        else if (m_ui->passwordLineEdit->isVisible() && ownWindowId(m_ui->passwordLineEdit) == message.window)
            target = m_ui->passwordLineEdit;
        if (!target)
            return false;
        // For the name this raises the usual text change, so whitespace is stripped as with typed
        // input.
        target->setText(message.text);
        *result = 1;
        return true;
    }

    if (message.type != WindowMessage::GetCheck && message.type != WindowMessage::SetCheck)
        return false;
    QCheckBox* box = nullptr;
    for (QCheckBox* candidate : findChildren<QCheckBox*>()) {
        // A hidden check box is neither read nor changed, even if its native window exists.
        if (candidate->isVisible() && ownWindowId(candidate) == message.window) {
            box = candidate;
            break;
        }
    }
    if (!box)
        return false;

    if (message.type == WindowMessage::GetCheck) {
        *result = box->isChecked() ? 1 : 0;
        QLOG_SUPPO() << "Got window message BM_GETCHECK for " << box->objectName() << "result:" << *result;
        return true;
    }
    // The indeterminate state (2) is left to the default processing.
    if (message.wParam > 1)
        return false;
    QLOG_SUPPO() << "Got window message BM_SETCHECK for " << box->objectName();
    // 1 ticks the box and 0 unticks it; the reply to this message is 0 either way.
    box->setChecked(message.wParam == 1);
    *result = 0;
    return true;
}

void LoginDialog::closeEvent(QCloseEvent* event)
{
    // Spontaneous events come from the window system, such as the frame's close button. A close()
    // called by the program skips this branch and really closes.
    if (m_hideOnClose && event->spontaneous()) {
        if (m_ui->buttonsStackedWidget->currentWidget() == m_ui->unlockButtonsPage) {
            // The locked window stays reachable as a minimised one, and closed() is not emitted
            // for it.
            setWindowState(windowState() | Qt::WindowMinimized);
        } else {
            hide();
            emit closed();
        }
        // Without this Qt would go on to close the window itself after the branch above has dealt
        // with it.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
    // True on the sign-in and update faces, false on the unlock face, so closing a locked window
    // does not end the program.
    if (m_quitOnClose)
        ApplicationQuit::quitRunningLoops();
}

void LoginDialog::keyPressEvent(QKeyEvent* event)
{
    // A dialog hides itself on Escape without a close event: the login form
    // would vanish while the program runs on with no window at all.
    if (event->key() == Qt::Key_Escape) {
        // Accepted so that the key does not travel on to a parent widget.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void LoginDialog::setClock(Clock clock)
{
    // Replaces the constructor's default, which reads the system's current time.
    m_clock = std::move(clock);
}

void LoginDialog::setUrlOpener(std::function<void(const QUrl&)> opener)
{
    // Replaces the default opener, which passes addresses to LinkOpener with this dialog as
    // parent.
    m_openUrl = std::move(opener);
}
