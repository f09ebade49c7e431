#pragma once

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <functional>

class QQuickWidget;
class KivoQmlEngine;

// The modal card over a dimmed window through which the program informs,
// warns and asks. The card is the QML page "qrc:/qml/PopupBase.qml"; the sheet
// holds its texts and actions. exec() returns 1 for the primary button, 0 for
// the secondary button or Escape, 2 for the extra button and -1 for the close
// icon.
//
// Its texts are plain text, shown as written whatever they hold (a name, a
// server's error, a fax number); only a caller that built markup itself, with
// every outside part escaped by RichText::escape (widget/RichText.h), asks for
// it to be rendered, with PopupSheet::Text::markup.
//
// The sheet's log lines never quote its text, which may hold names, file
// names, values or message text (any of them may be patient data): they quote
// the caller's fixed description (setLogDescription, or the helpers' last
// argument), else "text not logged".
class PopupSheet : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString titleText READ titleText NOTIFY titleTextChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(bool infoTextIsMarkup READ infoTextIsMarkup NOTIFY infoTextIsMarkupChanged)
    Q_PROPERTY(QString iconSource READ iconSource NOTIFY iconSourceChanged)
    Q_PROPERTY(QString primaryActionText READ primaryActionText NOTIFY primaryActionTextChanged)
    Q_PROPERTY(QString secondaryActionText READ secondaryActionText NOTIFY secondaryActionTextChanged)
    Q_PROPERTY(QString extraActionText READ extraActionText NOTIFY extraActionTextChanged)
    Q_PROPERTY(bool areButtonsEqual READ areButtonsEqual NOTIFY areButtonsEqualChanged)
    Q_PROPERTY(QString backdropSource READ backdropSource NOTIFY backdropSourceChanged)
    Q_PROPERTY(bool answerRequired READ isAnswerRequired NOTIFY answerRequiredChanged)

public:
    using Action = std::function<void()>;

    // What a sheet says: plain text unless made with markup().
    class Text
    {
    public:
        Text(const QString& plain) : m_text(plain) {}
        Text(const char* plain) : m_text(QString::fromUtf8(plain)) {}
        Text(QLatin1String plain) : m_text(plain) {}
        // Markup the caller built, its outside parts escaped.
        static Text markup(const QString& html)
        {
            Text text(html);
            text.m_markup = true;
            return text;
        }
        const QString& text() const { return m_text; }
        bool isMarkup() const { return m_markup; }

    private:
        QString m_text;
        bool m_markup = false;
    };

    explicit PopupSheet(QWidget* parent);
    ~PopupSheet() override;

    QString titleText() const { return m_titleText; }
    QString infoText() const { return m_infoText; }
    bool infoTextIsMarkup() const { return m_infoTextIsMarkup; }
    QString iconSource() const { return m_iconSource; }
    QString primaryActionText() const { return m_primaryActionText; }
    QString secondaryActionText() const { return m_secondaryActionText; }
    QString extraActionText() const { return m_extraActionText; }
    bool areButtonsEqual() const { return m_areButtonsEqual; }

    void setTitleText(const QString& text);
    void setInfoText(const Text& text);
    void setIconSource(const QString& source);
    void setPrimaryActionText(const QString& text);
    void setSecondaryActionText(const QString& text);
    void setExtraActionText(const QString& text);
    void setAreButtonsEqual(bool equal);
    // Ended by its buttons alone: no close icon, and neither Escape nor a
    // close of the window dismisses it (for what must not go unanswered).
    void setAnswerRequired(bool required);
    bool isAnswerRequired() const { return m_answerRequired; }
    // What the log lines quote in place of the text; empty: "text not logged".
    void setLogDescription(const QString& description);
    QString logDescription() const { return m_logDescription; }

    void setPrimaryAction(Action action);
    void setSecondaryAction(Action action);
    void setExtraAction(Action action);
    void setCloseAction(Action action);

    // The view of the page; null until the sheet was first shown.
    QQuickWidget* quickWidget() const { return m_quickWidget; }

    // Whether the desktop composes windows (util/platform/Compositing.h),
    // asked when a sheet is first shown; a test puts in a probe of its own,
    // and an empty one restores the desktop's answer.
    using CompositingProbe = std::function<bool()>;
    static void setCompositingProbe(CompositingProbe probe);
    // Whether the sheet dims its parent through its see-through window.
    // Where nothing composes windows the see-through parts show black, so the
    // page draws the parent there instead, as it was when the sheet opened,
    // without a veil. Decided when the sheet is first shown.
    bool isVeiled() const { return m_veiled; }
    // The page's picture of the parent; empty when veiled, and while the
    // parent's window is not on the screen (the page's ground is then an
    // opaque light one).
    QString backdropSource() const { return m_backdropSource; }
    // The parent as it was when the sheet was last shown, unveiled.
    QPixmap backdrop() const { return m_parentPicture; }

    // Built on the parent, owned by the caller and not yet shown. A non-empty
    // `logDescription` is what the log quotes in place of the text.
    static PopupSheet* infoPopup(QWidget* parent, const QString& title, const Text& text,
                                 const QString& logDescription = QString());
    static PopupSheet* warningPopup(QWidget* parent, const QString& title, const Text& text,
                                    const QString& logDescription = QString());
    static PopupSheet* questionPopup(QWidget* parent, const Text& text,
                                     const QString& logDescription = QString());

    // Run modally and destroyed before they return.
    static void execInformation(QWidget* parent, const QString& title, const Text& text,
                                const QString& logDescription = QString());
    static void execWarning(QWidget* parent, const QString& title, const Text& text,
                            const QString& logDescription = QString());
    static void execWarning(QWidget* parent, const Text& text);
    // True only when "Yes" was chosen; false for "No", Escape and the close icon.
    static bool execQuestion(QWidget* parent, const Text& text, const QString& logDescription = QString());
    // As execQuestion, for a question whose "No" also acts: Cancelled when a
    // logout, lock or quit closed it, which is no answer of the user's.
    enum class Answer { Yes, No, Cancelled };
    static Answer ask(QWidget* parent, const Text& text, const QString& logDescription = QString());

    void setVisible(bool visible) override;
    // Modal, as one nested loop a logout, lock or quit closes (0, as Escape).
    int exec() override;
    // The last exec was closed by a logout, lock or quit.
    bool wasClosedByEnding() const { return m_closedByEnding; }

signals:
    void titleTextChanged(const QString& text);
    void infoTextChanged(const QString& text);
    void infoTextIsMarkupChanged(bool markup);
    void iconSourceChanged(const QString& source);
    void primaryActionTextChanged(const QString& text);
    void secondaryActionTextChanged(const QString& text);
    void extraActionTextChanged(const QString& text);
    void areButtonsEqualChanged(bool equal);
    void backdropSourceChanged(const QString& source);
    void answerRequiredChanged(bool required);

public slots:
    void performPrimaryAction();
    void performSecondaryAction();
    void performExtraAction();
    void performCloseAction();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildPage();
    void perform(const Action& action, int code);
    void assignText(QString& field, const QString& value, void (PopupSheet::*changed)(const QString&));
    // The text the log lines quote.
    QString loggedText() const;

    QString m_titleText;
    QString m_infoText;
    bool m_infoTextIsMarkup = false;
    QString m_iconSource;
    QString m_primaryActionText;
    QString m_secondaryActionText;
    QString m_extraActionText;
    bool m_areButtonsEqual = false;
    bool m_answerRequired = false;
    QString m_logDescription;

    Action m_primaryAction;
    Action m_secondaryAction;
    Action m_extraAction;
    Action m_closeAction;
    bool m_closedByEnding = false;

    KivoQmlEngine* m_engine = nullptr;
    QQuickWidget* m_quickWidget = nullptr;
    bool m_veiled = true;
    // Without a veil: the parent as it was when the sheet was shown, and
    // the page's address of it (new for each picture).
    QPixmap m_parentPicture;
    QString m_backdropSource;
    int m_backdropCount = 0;
};
