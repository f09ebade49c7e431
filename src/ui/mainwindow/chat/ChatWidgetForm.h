/*
 * Holds the chat pane's layouts, labels, buttons and editors as plain public pointers, so that the
 * pane's code can reach each of them by name. The pointers have no initializers, so setupUi must
 * fill them before anything reads one. The composer, the hint strip above it, the search bar and
 * the web view that shows the messages are separate groups here. The rules that tie them together,
 * such as which mode owns the strip, are kept by ChatWidget and not by this class.
 */
#pragma once

#include "declarative/spellcheck/SpellTextEdit.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"

#include <QCoreApplication>
#include <QFont>

// The pointers below need no more than these names. A source file that calls into one of these
// widgets has to include its header itself.
class CareChannelButton;
class ContactTextEdit;
class ElidedLabel;
class FhirParticipantsWidget;
class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QVBoxLayout;
class QWebView;
class QWidget;

// The chat pane's widget tree, built once on the pane by setupUi. Every
// widget is a child of the pane; this object only names them.
//
// Two widgets stand here as their plain bases until their own classes
// exist: the care channel summary button and the care-team editor.
class Ui_ChatWidget
{
public:
    QVBoxLayout* verticalLayout;
    QSplitter* splitter;
    QWidget* verticalLayoutWidget;
    QVBoxLayout* TopVerticalLayout;
    QFrame* headerFrame;
    QGridLayout* headerGridLayout;
    QHBoxLayout* participantsHorizontalLayout;
    QLabel* participantsTitleLabel;
    ContactTextEdit* participantsEdit;
    QVBoxLayout* verticalLayout_6;
    QPushButton* chatCloseButton;
    QPushButton* editParticipantsButton;
    QVBoxLayout* verticalLayout_4;
    QPushButton* cancelParticipantsEditButton;
    QPushButton* doneParticipantsEditButton;
    QHBoxLayout* subjectHorizontalLayout;
    QLabel* topicTitleLabel;
    ElidedLabel* subjectLabel;
    QLineEdit* subjectLineEdit;
    CareChannelButton* patientTopicButton;
    FhirParticipantsWidget* fhirParticipantsWidget;
    // Earlier messages are put into this page's #messages element as HTML, and the search bar
    // searches the same page.
    QWebView* webView2;
    QFrame* bottomFrame;
    QVBoxLayout* verticalLayout_3;
    QFrame* inputFrame;
    QVBoxLayout* verticalLayout_2;
    QFrame* searchWidget;
    QHBoxLayout* horizontalLayout_3;
    QLabel* searchInThisConversationLabel;
    // Whether this field is hidden selects what the search buttons do: findInPage searches the
    // page text while it is shown and steps through stored hits while it is hidden.
    QLineEdit* searchLineEdit;
    QPushButton* searchNextButton;
    QPushButton* searchPrevButton;
    QPushButton* searchCloseButton;
    QFrame* inputAreaToolbarFrame;
    QHBoxLayout* horizontalLayout_5;
    QLabel* FlagLabel;
    // This box and the next two exclude each other through ChatWidget::onPriorityToggled, which
    // still allows none to be checked.
    QCheckBox* forYourInformationCheckBox;
    QCheckBox* asapCheckBox;
    QCheckBox* urgentCheckBox;
    QLabel* pagerIconLabel;
    QLabel* pagerNumberLabel;
    QHBoxLayout* inputActionButtonsLayout;
    QPushButton* fontSmallButton;
    QPushButton* fontMediumButton;
    QPushButton* fontLargeButton;
    QPushButton* emoticonButton;
    QPushButton* attachButton;
    QPushButton* requestMeasurementButton;
    QPushButton* printButton;
    QPushButton* searchButton;
    QFrame* inputAreaHintFrame;
    QHBoxLayout* horizontalLayout;
    // Its text can carry a link, and activating that link cancels the mode that the strip
    // announces.
    QLabel* inputAreaHintLabel;
    QHBoxLayout* horizontalLayout_9;
    SpellTextEdit* textEdit;
    QFrame* sendFrame;
    QVBoxLayout* verticalLayout_5;
    QPushButton* sendButton;
    QPushButton* cancelSendButton;
    QFrame* inputAreaBottomFrame;
    QHBoxLayout* horizontalLayout_8;
    QPushButton* quickMessageButton;
    QPushButton* quickFormButton;
    QLabel* charLimitLabel;
    // Checked and disabled while Urgent is checked, so its state alone does not tell what the user
    // asked for.
    QCheckBox* requireAcknowledgementcheckBox;
    QFrame* uploadConversationFrame;
    QVBoxLayout* verticalLayout_10;
    QFrame* uploadConversationHintFrame;
    QHBoxLayout* horizontalLayout1;
    QLabel* uploadConversationHintLabel;
    QHBoxLayout* horizontalLayout_7;
    QVBoxLayout* verticalLayout_7;
    QPushButton* uploadSelectedMessagesButton;
    QPushButton* selectAllMessagesButton;
    QPushButton* deselectAllMessagesButton;
    QVBoxLayout* verticalLayout_8;
    QPushButton* uploadCompleteConversationButton;
    QPushButton* uploadFileButton;
    QVBoxLayout* verticalLayout_9;
    QPushButton* cancelUploadConversationButton;
    NewConversationHintFrame* newConversationFrame;

    void setupUi(QFrame* chatWidget);
    void retranslateUi(QFrame* chatWidget);

    // The composer's font: a family every desktop here has, never a Windows name.
    static QFont composerFont();
    static const char* styleSheet();
};
