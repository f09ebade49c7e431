/*
 * Builds the chat pane's widget tree in code and gives it its fonts, style sheet and texts. A
 * splitter holds the header and message view above, and the composer and upload frame below; the
 * hint for a new conversation sits beside the splitter in the outer layout. Small helpers create
 * widgets and layouts with an object name, which both the style sheet and connectSlotsByName rely
 * on. setupUi has to run first, because retranslateUi writes to the widgets it creates. Parents
 * own the widgets, so the members are plain pointers for the pane to use.
 */
#include "ui/mainwindow/chat/ChatWidgetForm.h"

#include "ui/fhir/CareChannelButton.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/ContactTextEdit.h"
#include "widget/ElidedLabel.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWebView>

namespace {

// The parent owns the frame, so nobody deletes it by hand. Without a shape it draws no border of
// its own; rows that need a line under or over them pass StyledPanel and get it from the style
// sheet.
QFrame* frame(QWidget* parent, const char* name, QFrame::Shape shape = QFrame::NoFrame,
              QFrame::Shadow shadow = QFrame::Raised)
{
    auto* f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setFrameShape(shape);
    f->setFrameShadow(shadow);
    return f;
}

// Makes a layout without a widget, for nesting: it has to be passed to addLayout, which takes
// ownership. A value of -1 means that the style's default is kept, while 0 is a real value and
// closes the gap.
template <typename Layout>
Layout* layout(const char* name, int spacing = -1, QMargins margins = QMargins(-1, -1, -1, -1))
{
    auto* l = new Layout();
    l->setObjectName(QString::fromLatin1(name));
    if (spacing >= 0)
        l->setSpacing(spacing);
    // The left margin alone decides whether all four are applied, so a caller sets either all of
    // them or none.
    if (margins.left() >= 0)
        l->setContentsMargins(margins);
    return l;
}

// Passing the widget to the constructor installs the layout on it, and a widget can have only one.
// Unlike layout(), spacing and margins are set in every case, so callers state both.
template <typename Layout> Layout* layoutOn(QWidget* widget, const char* name, int spacing, QMargins margins)
{
    auto* l = new Layout(widget);
    l->setObjectName(QString::fromLatin1(name));
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

// Created without text: the words come from retranslateUi, so they can be translated in one place.
QPushButton* button(QWidget* parent, const char* name, bool flat = false)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setFlat(flat);
    return b;
}

QLabel* label(QWidget* parent, const char* name, bool bold = false)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    if (bold) {
        // font() returns a copy, so the change takes effect only through setFont below.
        QFont font = l->font();
        font.setBold(true);
        font.setWeight(75);
        l->setFont(font);
    }
    return l;
}

// The caller gives the minimum height so that the box matches its row: 30 in the toolbar, 34 in
// the bottom row beside the quick message buttons.
QCheckBox* checkBox(QWidget* parent, const char* name, int minimumHeight)
{
    auto* c = new QCheckBox(parent);
    c->setObjectName(QString::fromLatin1(name));
    c->setMinimumHeight(minimumHeight);
    QFont font = c->font();
    font.setBold(true);
    c->setFont(font);
    return c;
}

// A flat button that shows an icon from the application's resources. It is checkable only where a
// choice has to stay marked, as with the font sizes.
QPushButton* toolButton(QWidget* parent, const char* name, const char* icon, bool checkable = false)
{
    QPushButton* b = button(parent, name, true);
    b->setCheckable(checkable);
    b->setIcon(QIcon(QString::fromLatin1(icon)));
    return b;
}

// The width is a minimum, the height only a preference: verticalSpacer(20, 25) needs 20 pixels
// across, would like 25 down, and can grow or shrink from there. The layout that receives it owns
// it.
QSpacerItem* verticalSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Minimum, QSizePolicy::Expanding);
}

// The reverse case: horizontalSpacer(404, 20) would like 404 pixels across but gives them up when
// the window is narrow, so it does not set the window's minimum width.
QSpacerItem* horizontalSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Looks the text up in the context "ChatWidget", so translations must be filed under that name. A
// text without a translation comes back as it was passed in.
QString tr(const char* text)
{
    return QCoreApplication::translate("ChatWidget", text);
}

} // namespace

QFont Ui_ChatWidget::composerFont()
{
    QFont font(QStringLiteral("Verdana"));
    // Verdana is rare on Linux desktops: the general sans-serif face stands in.
    font.setStyleHint(QFont::SansSerif);
    // Families are tried in this order, and the first one installed is used; the style hint counts
    // when none of them is found.
    font.setFamilies(
        {QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    // At 96 dots per inch this is 9.75 * 96 / 72 = 13 pixels.
    font.setPointSizeF(9.75);
    return font;
}

// Expects a frame that has no layout yet, as the outer one is installed on it here. Within each
// block a widget is created first and then added, and the order of the add calls is the order on
// screen.
void Ui_ChatWidget::setupUi(QFrame* chatWidget)
{
    // A name the caller has already given is kept, since style rules and lookups may depend on it.
    if (chatWidget->objectName().isEmpty())
        chatWidget->setObjectName(QStringLiteral("ChatWidget"));
    chatWidget->resize(920, 758);
    chatWidget->setMinimumSize(0, 0);
    chatWidget->setFrameShape(QFrame::NoFrame);
    chatWidget->setFrameShadow(QFrame::Plain);
    // Set on the outermost frame, from where it reaches all widgets inside, including those
    // created later.
    chatWidget->setStyleSheet(QString::fromLatin1(styleSheet()));

    // No margins and no spacing: the splitter and the hint frame fill the pane to its edges.
    verticalLayout = layoutOn<QVBoxLayout>(chatWidget, "verticalLayout", 0, QMargins(0, 0, 0, 0));

    splitter = new QSplitter(Qt::Vertical, chatWidget);
    splitter->setObjectName(QStringLiteral("splitter"));
    // The messages and the composer are laid out again while the handle is dragged, not only when
    // it is released.
    splitter->setOpaqueResize(true);
    splitter->setHandleWidth(3);
    // Neither half can be dragged shut, so the user cannot lose the messages or the composer by
    // accident.
    splitter->setChildrenCollapsible(false);
    splitter->setFrameShape(QFrame::NoFrame);
    splitter->setBaseSize(0, 0);

    // A splitter holds widgets, not layouts, so the header and the message view need this
    // container to form one half.
    verticalLayoutWidget = new QWidget(splitter);
    verticalLayoutWidget->setObjectName(QStringLiteral("verticalLayoutWidget"));
    TopVerticalLayout =
        layoutOn<QVBoxLayout>(verticalLayoutWidget, "TopVerticalLayout", 0, QMargins(0, 0, 0, 0));

    // Header: participants, topic, care team.
    headerFrame = frame(verticalLayoutWidget, "headerFrame");
    headerFrame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    headerGridLayout = new QGridLayout(headerFrame);
    headerGridLayout->setObjectName(QStringLiteral("headerGridLayout"));
    {
        // Only top and bottom are fixed, at 7 pixels; left and right keep what the style
        // prescribes.
        const QMargins styleDefault = headerGridLayout->contentsMargins();
        headerGridLayout->setContentsMargins(styleDefault.left(), 7, styleDefault.right(), 7);
    }

    participantsHorizontalLayout = layout<QHBoxLayout>("participantsHorizontalLayout");
    participantsTitleLabel = label(headerFrame, "participantsTitleLabel", true);
    // It may name a role group, whose name the service chose: shown as written.
    participantsTitleLabel->setTextFormat(Qt::PlainText);
    participantsHorizontalLayout->addWidget(participantsTitleLabel);
    participantsEdit = new ContactTextEdit(headerFrame);
    participantsEdit->setObjectName(QStringLiteral("participantsEdit"));
    participantsEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The field can grow from 37 to 125 pixels in height as contacts are added. The upper bound
    // keeps a long list from pushing the messages out of view.
    participantsEdit->setMinimumSize(80, 37);
    participantsEdit->setMaximumHeight(125);
    participantsEdit->setFrameShape(QFrame::NoFrame);
    participantsEdit->setFrameShadow(QFrame::Raised);
    participantsHorizontalLayout->addWidget(participantsEdit);
    headerGridLayout->addLayout(participantsHorizontalLayout, 0, 0);

    verticalLayout_6 = layout<QVBoxLayout>("verticalLayout_6");
    chatCloseButton = button(headerFrame, "chatCloseButton", true);
    verticalLayout_6->addWidget(chatCloseButton);
    editParticipantsButton = button(headerFrame, "editParticipantsButton");
    editParticipantsButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    // Minimum and maximum are equal, which fixes the button at 50 by 32 whatever its size policy
    // would allow.
    editParticipantsButton->setMinimumSize(50, 32);
    editParticipantsButton->setMaximumSize(50, 32);
    editParticipantsButton->setIcon(QIcon(QStringLiteral(":/gfx/mainwindow/button-icon-settings.png")));
    verticalLayout_6->addWidget(editParticipantsButton);
    // Row 0, column 1, two rows high: the buttons stand beside both the participants and the
    // topic. The next column, with the cancel and start buttons, spans the same two rows.
    headerGridLayout->addLayout(verticalLayout_6, 0, 1, 2, 1);

    verticalLayout_4 = layout<QVBoxLayout>("verticalLayout_4");
    cancelParticipantsEditButton = button(headerFrame, "cancelParticipantsEditButton", true);
    verticalLayout_4->addWidget(cancelParticipantsEditButton);
    doneParticipantsEditButton = button(headerFrame, "doneParticipantsEditButton");
    // At least 50 pixels, and as wide as its word: never a cut-off "Start".
    doneParticipantsEditButton->setMinimumWidth(50);
    verticalLayout_4->addWidget(doneParticipantsEditButton);
    headerGridLayout->addLayout(verticalLayout_4, 0, 2, 2, 1);

    // The topic as a label, its edit field and the patient button all share this row. Nothing in
    // setupUi hides any of them, so the pane has to choose which ones apply.
    subjectHorizontalLayout = layout<QHBoxLayout>("subjectHorizontalLayout");
    topicTitleLabel = label(headerFrame, "topicTitleLabel");
    topicTitleLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    topicTitleLabel->setFixedHeight(32);
    subjectHorizontalLayout->addWidget(topicTitleLabel);
    subjectLabel = new ElidedLabel(QString(), headerFrame);
    subjectLabel->setObjectName(QStringLiteral("subjectLabel"));
    subjectLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    {
        QFont font = subjectLabel->font();
        font.setBold(true);
        subjectLabel->setFont(font);
    }
    // The label stays on one line, so a long topic is shortened instead of making the header
    // taller.
    subjectLabel->setWordWrap(false);
    subjectHorizontalLayout->addWidget(subjectLabel);
    subjectLineEdit = new QLineEdit(headerFrame);
    subjectLineEdit->setObjectName(QStringLiteral("subjectLineEdit"));
    // 184 pixels is the narrowest the edit field gets. Its height is held at 32, the same as the
    // title label in front of it.
    subjectLineEdit->setMinimumSize(184, 32);
    subjectLineEdit->setMaximumHeight(32);
    subjectHorizontalLayout->addWidget(subjectLineEdit);
    patientTopicButton = new CareChannelButton(headerFrame);
    patientTopicButton->setObjectName(QStringLiteral("patientTopicButton"));
    patientTopicButton->setFrameShape(QFrame::StyledPanel);
    patientTopicButton->setFrameShadow(QFrame::Raised);
    patientTopicButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    patientTopicButton->setMinimumSize(50, 20);
    subjectHorizontalLayout->addWidget(patientTopicButton);
    headerGridLayout->addLayout(subjectHorizontalLayout, 1, 0);

    fhirParticipantsWidget = new FhirParticipantsWidget(headerFrame);
    fhirParticipantsWidget->setObjectName(QStringLiteral("fhirParticipantsWidget"));
    // Third row, first column only; the two button columns end above it.
    headerGridLayout->addWidget(fhirParticipantsWidget, 2, 0);
    TopVerticalLayout->addWidget(headerFrame);

    webView2 = new QWebView(verticalLayoutWidget);
    webView2->setObjectName(QStringLiteral("webView2"));
    // However far the splitter handle is pulled up, at least 100 pixels of messages remain.
    webView2->setMinimumHeight(100);
    // Gives the view an empty page to start from, before any conversation has been opened.
    webView2->setUrl(QUrl(QStringLiteral("about:blank")));
    TopVerticalLayout->addWidget(webView2);
    // The half added first is the upper one; bottomFrame follows near the end of setupUi.
    splitter->addWidget(verticalLayoutWidget);

    // Composer and upload frame.
    bottomFrame = frame(splitter, "bottomFrame");
    verticalLayout_3 = layoutOn<QVBoxLayout>(bottomFrame, "verticalLayout_3", 0, QMargins(0, 0, 0, 0));
    inputFrame = frame(bottomFrame, "inputFrame");
    verticalLayout_2 = layoutOn<QVBoxLayout>(inputFrame, "verticalLayout_2", 0, QMargins(0, 0, 0, 0));

    searchWidget = frame(inputFrame, "searchWidget");
    horizontalLayout_3 = layoutOn<QHBoxLayout>(searchWidget, "horizontalLayout_3", 0, QMargins(0, 0, 0, 0));
    searchInThisConversationLabel = label(searchWidget, "searchInThisConversationLabel");
    horizontalLayout_3->addWidget(searchInThisConversationLabel);
    searchLineEdit = new QLineEdit(searchWidget);
    searchLineEdit->setObjectName(QStringLiteral("searchLineEdit"));
    searchLineEdit->setMinimumHeight(30);
    horizontalLayout_3->addWidget(searchLineEdit);
    searchNextButton = button(searchWidget, "searchNextButton");
    // With the Maximum policy a button gets no wider than its text needs, which leaves the spare
    // width of the row to the search field. The other two buttons follow the same rule.
    searchNextButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    horizontalLayout_3->addWidget(searchNextButton);
    searchPrevButton = button(searchWidget, "searchPrevButton");
    searchPrevButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    horizontalLayout_3->addWidget(searchPrevButton);
    searchCloseButton = button(searchWidget, "searchCloseButton", true);
    searchCloseButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // One width: the close mark's icon is 24 wide, with room for its frame.
    searchCloseButton->setMinimumWidth(40);
    searchCloseButton->setMaximumWidth(40);
    searchCloseButton->setIcon(QIcon(QStringLiteral(":/gfx/widgets/lineedit/clear.png")));
    horizontalLayout_3->addWidget(searchCloseButton);
    verticalLayout_2->addWidget(searchWidget);

    // The composer's rows set the narrowest the main window goes, and two
    // windows side by side on a 1920-pixel screen must stay usable: no row
    // asks for more than its words and icons need.
    inputAreaToolbarFrame = frame(inputFrame, "inputAreaToolbarFrame", QFrame::StyledPanel);
    // 10 pixels between the items and 9 at either end, but none above or below, so the row is as
    // tall as its items and frame require.
    horizontalLayout_5 =
        layoutOn<QHBoxLayout>(inputAreaToolbarFrame, "horizontalLayout_5", 10, QMargins(9, 0, 9, 0));
    FlagLabel = label(inputAreaToolbarFrame, "FlagLabel", true);
    FlagLabel->setMinimumHeight(30);
    horizontalLayout_5->addWidget(FlagLabel);
    forYourInformationCheckBox = checkBox(inputAreaToolbarFrame, "forYourInformationCheckBox", 30);
    forYourInformationCheckBox->setChecked(false);
    horizontalLayout_5->addWidget(forYourInformationCheckBox);
    asapCheckBox = checkBox(inputAreaToolbarFrame, "asapCheckBox", 30);
    horizontalLayout_5->addWidget(asapCheckBox);
    urgentCheckBox = checkBox(inputAreaToolbarFrame, "urgentCheckBox", 30);
    horizontalLayout_5->addWidget(urgentCheckBox);
    // The pager icon and number share the row with the flag boxes. Both are created visible, so
    // the pane has to hide them when it is not in pager mode.
    pagerIconLabel = label(inputAreaToolbarFrame, "pagerIconLabel");
    pagerIconLabel->setPixmap(QPixmap(QStringLiteral(":/gfx/mainwindow/chat/pager-24.png")));
    horizontalLayout_5->addWidget(pagerIconLabel);
    pagerNumberLabel = label(inputAreaToolbarFrame, "pagerNumberLabel", true);
    horizontalLayout_5->addWidget(pagerNumberLabel);
    // Pushes the icon buttons to the right edge. It is the first thing to give way when the window
    // gets narrow.
    horizontalLayout_5->addItem(horizontalSpacer(404, 20));
    inputActionButtonsLayout = layout<QHBoxLayout>("inputActionButtonsLayout", 0);
    // The three size buttons are checkable so that the chosen size can stay marked; the style
    // sheet draws a border round the checked one.
    fontSmallButton = toolButton(inputAreaToolbarFrame, "fontSmallButton",
                                 ":/gfx/mainwindow/chat/chat-input-font-size-small.png", true);
    fontMediumButton = toolButton(inputAreaToolbarFrame, "fontMediumButton",
                                  ":/gfx/mainwindow/chat/chat-input-font-size-medium.png", true);
    fontLargeButton = toolButton(inputAreaToolbarFrame, "fontLargeButton",
                                 ":/gfx/mainwindow/chat/chat-input-font-size-large.png", true);
    emoticonButton =
        toolButton(inputAreaToolbarFrame, "emoticonButton", ":/gfx/mainwindow/chat/chat-input-smiley.png");
    attachButton =
        toolButton(inputAreaToolbarFrame, "attachButton", ":/gfx/mainwindow/chat/chat-input-icon-attach.png");
    requestMeasurementButton = toolButton(inputAreaToolbarFrame, "requestMeasurementButton",
                                          ":/gfx/mainwindow/chat/experiment-16.png");
    printButton =
        toolButton(inputAreaToolbarFrame, "printButton", ":/gfx/mainwindow/chat/chat-input-icon-print.png");
    searchButton =
        toolButton(inputAreaToolbarFrame, "searchButton", ":/gfx/mainwindow/chat/chat-input-icon-search.png");
    // Eight buttons of 30 pixels with no spacing make the group 240 pixels wide. A button added to
    // the members has to be added to this list as well, or it gets no place in the row.
    for (QPushButton* b : {fontSmallButton, fontMediumButton, fontLargeButton, emoticonButton, attachButton,
                           requestMeasurementButton, printButton, searchButton}) {
        // The icon and a little room round it; a push button's own width is
        // that of a word.
        b->setFixedWidth(30);
        inputActionButtonsLayout->addWidget(b);
    }
    horizontalLayout_5->addLayout(inputActionButtonsLayout);
    verticalLayout_2->addWidget(inputAreaToolbarFrame);

    inputAreaHintFrame = frame(inputFrame, "inputAreaHintFrame", QFrame::StyledPanel);
    horizontalLayout = new QHBoxLayout(inputAreaHintFrame);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    inputAreaHintLabel = label(inputAreaHintFrame, "inputAreaHintLabel");
    // Ignored takes the text's width out of the calculation: a long hint is cut off at the edge of
    // the row instead of widening the whole window.
    inputAreaHintLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    inputAreaHintLabel->setTextFormat(Qt::RichText);
    // A click on a link in the hint is reported by the linkActivated signal and not handed to the
    // browser. The target "/broadcast" is a word for the program, not a web address.
    inputAreaHintLabel->setOpenExternalLinks(false);
    horizontalLayout->addWidget(inputAreaHintLabel);
    verticalLayout_2->addWidget(inputAreaHintFrame);

    horizontalLayout_9 = layout<QHBoxLayout>("horizontalLayout_9", 0);
    textEdit = new SpellTextEdit(inputFrame);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The field itself sets no minimum, so the splitter can shrink the composer as far as the rows
    // around it allow.
    textEdit->setMinimumSize(0, 0);
    textEdit->setBaseSize(0, 104);
    textEdit->setFont(composerFont());
    // The document gets the same font as the widget, so text without a format of its own is laid
    // out in it too.
    textEdit->document()->setDefaultFont(composerFont());
    horizontalLayout_9->addWidget(textEdit);
    sendFrame = frame(inputFrame, "sendFrame");
    verticalLayout_5 = layoutOn<QVBoxLayout>(sendFrame, "verticalLayout_5", 6, QMargins(0, 0, 11, 0));
    // This spacer and the one after the cancel button share the spare height between them, which
    // keeps the buttons near the middle of the frame.
    verticalLayout_5->addItem(verticalSpacer(20, 25));
    sendButton = button(sendFrame, "sendButton", true);
    sendButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Expanding);
    // Send and cancel have the same fixed size of 75 by 32, so the column keeps its width
    // whichever of them is visible.
    sendButton->setMinimumSize(75, 32);
    sendButton->setMaximumSize(75, 32);
    verticalLayout_5->addWidget(sendButton);
    cancelSendButton = button(sendFrame, "cancelSendButton", true);
    cancelSendButton->setMinimumSize(75, 32);
    cancelSendButton->setMaximumSize(75, 32);
    verticalLayout_5->addWidget(cancelSendButton);
    verticalLayout_5->addItem(verticalSpacer(20, 24));
    horizontalLayout_9->addWidget(sendFrame);
    verticalLayout_2->addLayout(horizontalLayout_9);

    inputAreaBottomFrame = frame(inputFrame, "inputAreaBottomFrame", QFrame::StyledPanel);
    horizontalLayout_8 = new QHBoxLayout(inputAreaBottomFrame);
    horizontalLayout_8->setObjectName(QStringLiteral("horizontalLayout_8"));
    horizontalLayout_8->setSpacing(0);
    {
        // Only the right margin keeps the style's value, which holds the acknowledgement box off
        // the edge. The left one is zero so that the quick message button starts at the border.
        const QMargins styleDefault = horizontalLayout_8->contentsMargins();
        horizontalLayout_8->setContentsMargins(0, 0, styleDefault.right(), 0);
    }
    quickMessageButton = button(inputAreaBottomFrame, "quickMessageButton", true);
    quickMessageButton->setMinimumHeight(34);
    quickFormButton = button(inputAreaBottomFrame, "quickFormButton", true);
    quickFormButton->setMinimumHeight(34);
    for (QPushButton* b : {quickMessageButton, quickFormButton}) {
        // The helper has no bold option for buttons, so the font is copied, changed and set back
        // here for both of them.
        QFont font = b->font();
        font.setBold(true);
        b->setFont(font);
        b->setCheckable(false);
        horizontalLayout_8->addWidget(b);
    }
    // Separates the quick buttons on the left from the character count and the acknowledgement box
    // on the right.
    horizontalLayout_8->addItem(horizontalSpacer(361, 20));
    charLimitLabel = label(inputAreaBottomFrame, "charLimitLabel", true);
    horizontalLayout_8->addWidget(charLimitLabel);
    requireAcknowledgementcheckBox = checkBox(inputAreaBottomFrame, "requireAcknowledgementcheckBox", 34);
    // Puts the tick mark to the right of its text, at the outer end of the row.
    requireAcknowledgementcheckBox->setLayoutDirection(Qt::RightToLeft);
    horizontalLayout_8->addWidget(requireAcknowledgementcheckBox);
    verticalLayout_2->addWidget(inputAreaBottomFrame);
    verticalLayout_3->addWidget(inputFrame);

    uploadConversationFrame = frame(bottomFrame, "uploadConversationFrame");
    verticalLayout_10 =
        layoutOn<QVBoxLayout>(uploadConversationFrame, "verticalLayout_10", 0, QMargins(0, 0, 0, 0));
    uploadConversationHintFrame =
        frame(uploadConversationFrame, "uploadConversationHintFrame", QFrame::StyledPanel);
    horizontalLayout1 = new QHBoxLayout(uploadConversationHintFrame);
    horizontalLayout1->setObjectName(QStringLiteral("horizontalLayout1"));
    uploadConversationHintLabel = label(uploadConversationHintFrame, "uploadConversationHintLabel");
    // Handled like the hint above the composer: a long patient name must not widen the window, and
    // links are reported instead of opened.
    uploadConversationHintLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    uploadConversationHintLabel->setTextFormat(Qt::RichText);
    uploadConversationHintLabel->setOpenExternalLinks(false);
    horizontalLayout1->addWidget(uploadConversationHintLabel);
    verticalLayout_10->addWidget(uploadConversationHintFrame);
    // These buttons stand 11 pixels from the edges and 7 apart. The frame's own layout has no
    // margins, so that the hint above them can run the full width.
    horizontalLayout_7 = layout<QHBoxLayout>("horizontalLayout_7", 7, QMargins(11, 11, 11, 11));
    verticalLayout_7 = layout<QVBoxLayout>("verticalLayout_7");
    uploadSelectedMessagesButton = button(uploadConversationFrame, "uploadSelectedMessagesButton");
    verticalLayout_7->addWidget(uploadSelectedMessagesButton);
    // Keeps the upload button at the top and the two selection buttons at the bottom of the
    // column.
    verticalLayout_7->addItem(verticalSpacer(20, 40));
    selectAllMessagesButton = button(uploadConversationFrame, "selectAllMessagesButton");
    verticalLayout_7->addWidget(selectAllMessagesButton);
    deselectAllMessagesButton = button(uploadConversationFrame, "deselectAllMessagesButton");
    verticalLayout_7->addWidget(deselectAllMessagesButton);
    horizontalLayout_7->addLayout(verticalLayout_7);
    verticalLayout_8 = layout<QVBoxLayout>("verticalLayout_8");
    uploadCompleteConversationButton = button(uploadConversationFrame, "uploadCompleteConversationButton");
    verticalLayout_8->addWidget(uploadCompleteConversationButton);
    // Holds the single button at the top of its column, in line with the first button of the
    // column before it. The column with the cancel button does the same.
    verticalLayout_8->addItem(verticalSpacer(20, 40));
    horizontalLayout_7->addLayout(verticalLayout_8);
    uploadFileButton = button(uploadConversationFrame, "uploadFileButton");
    // This button sits in the row directly, without a column and spacer, so the alignment is what
    // keeps it at the top.
    horizontalLayout_7->addWidget(uploadFileButton, 0, Qt::AlignTop);
    verticalLayout_9 = layout<QVBoxLayout>("verticalLayout_9");
    cancelUploadConversationButton = button(uploadConversationFrame, "cancelUploadConversationButton");
    verticalLayout_9->addWidget(cancelUploadConversationButton);
    verticalLayout_9->addItem(verticalSpacer(20, 40));
    horizontalLayout_7->addLayout(verticalLayout_9);
    verticalLayout_10->addLayout(horizontalLayout_7);
    verticalLayout_3->addWidget(uploadConversationFrame);
    // Added second, so it becomes the lower half, below the messages.
    splitter->addWidget(bottomFrame);
    verticalLayout->addWidget(splitter);

    // Shares the outer layout with the splitter, and the two take turns: showConversation hides
    // this frame when it shows the splitter. Both are created visible, so the pane has to pick one
    // at the start.
    newConversationFrame = new NewConversationHintFrame(chatWidget);
    newConversationFrame->setObjectName(QStringLiteral("newConversationFrame"));
    newConversationFrame->setFrameShape(QFrame::NoFrame);
    newConversationFrame->setFrameShadow(QFrame::Plain);
    newConversationFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    newConversationFrame->setLineWidth(0);
    verticalLayout->addWidget(newConversationFrame);

    // Every widget has to exist by now, as the call writes to them without checking for null.
    retranslateUi(chatWidget);
    // The Return key must not press this button on its own account when the pane is part of a
    // dialog; both settings are needed to rule that out.
    sendButton->setAutoDefault(false);
    sendButton->setDefault(false);
    // Connects slots of the pane named on_<object name>_<signal> to the widgets of that name. It
    // finds only children that exist and are named already, so it comes last; renaming a widget
    // above breaks such a connection without a compile error.
    QMetaObject::connectSlotsByName(chatWidget);
}

// Can be called again after a change of language, but it also puts the sample texts back and
// empties the composer. The pane must then write the topic, the hints and any draft again.
void Ui_ChatWidget::retranslateUi(QFrame* chatWidget)
{
    chatWidget->setWindowTitle(tr("Conversation"));
    participantsTitleLabel->setText(tr("Participants:"));
    chatCloseButton->setText(tr("X"));
    // No words, as the button shows only its icon. The search close button and the toolbar buttons
    // are left empty below for the same reason.
    editParticipantsButton->setText(QString());
    cancelParticipantsEditButton->setText(tr("X"));
    doneParticipantsEditButton->setText(tr("Start"));
    topicTitleLabel->setText(tr("Topic:"));
    // Sample text until setSubjectUi writes the real topic. The pager number, the character count
    // and the names in the two hints are samples too and are overwritten when they apply.
    subjectLabel->setText(tr("A topic"));
    subjectLineEdit->setPlaceholderText(tr("Create a new topic for the conversation (optional)"));
    searchInThisConversationLabel->setText(tr("Search in this conversation:"));
    searchLineEdit->setPlaceholderText(tr("Search"));
    searchNextButton->setText(tr(" Next "));
    searchPrevButton->setText(tr(" Previous "));
    searchCloseButton->setText(QString());
    FlagLabel->setText(tr("FLAG:"));
    forYourInformationCheckBox->setText(tr("FYI"));
    asapCheckBox->setText(tr("ASAP"));
    urgentCheckBox->setText(tr("Urgent"));
    pagerNumberLabel->setText(tr("1234567890"));
    fontSmallButton->setToolTip(tr("Font Size Small"));
    fontMediumButton->setToolTip(tr("Font Size Medium"));
    fontLargeButton->setToolTip(tr("Font Size Large"));
    // The same eight buttons as in setupUi. Of these, only the font sizes are given a tooltip
    // here.
    for (QPushButton* b : {fontSmallButton, fontMediumButton, fontLargeButton, emoticonButton, attachButton,
                           requestMeasurementButton, printButton, searchButton})
        b->setText(QString());
    // A translation has to keep the tags and the link target as they are, because the code that
    // handles the click sees only the target, not the words.
    inputAreaHintLabel->setText(tr("Responding to <b>Participant</b> only. You can "
                                   "<a href=\"/broadcast\">continue broadcast</a> instead."));
    // Designer's empty document named a Windows font; the composer keeps its own.
    textEdit->clear();
    sendButton->setText(tr("Send"));
    cancelSendButton->setText(tr("Cancel"));
    quickMessageButton->setText(tr("Quick Message"));
    quickFormButton->setText(tr("Quick Form"));
    charLimitLabel->setText(tr("Characters left: 240"));
    requireAcknowledgementcheckBox->setText(tr("Request Acknowledgement"));
    uploadConversationHintLabel->setText(tr("Conversation will be uploaded to EMR of <b>Patient</b>"));
    uploadSelectedMessagesButton->setText(tr("Upload selected messages only"));
    selectAllMessagesButton->setText(tr("Select all messages"));
    deselectAllMessagesButton->setText(tr("Deselect all messages"));
    uploadCompleteConversationButton->setText(tr("Upload complete conversation"));
    uploadFileButton->setText(tr("Upload a file"));
    cancelUploadConversationButton->setText(tr("Cancel"));
}

// Returns a literal that lives as long as the program, so the caller frees nothing. The rules find
// widgets by object name: renaming one in setupUi silently drops its styling.
const char* Ui_ChatWidget::styleSheet()
{
    // The css delimiter lets the text contain quotes and brackets unescaped. The rules with
    // [mode="pager"] depend on a dynamic property, which Qt does not watch: after changing it, the
    // style has to be applied to the widget again. A disabled start button is painted in the
    // header's own background colour, rgb(251, 251, 251), so it disappears from sight yet keeps
    // its place in the layout.
    return R"css(#chatWidget, ChatWidget, #ChatWidget { color: rgb(0, 116, 167); background-color: #005085; }
#chatWidget QPushButton { min-height: 26; }
#participantsTitleLabel { color: rgb(0, 116, 167); }
#patientTopicButton { border: 1px solid #02A8F3; color: black; background-color: white; }
#chatWidget #label { color: rgb(0, 116, 167); }
#messageLabel, #messageHistoryLabel { color: black; }
#subjectComboBox, #searchLineEdit, QLineEdit, #subjectLineEdit { border: 2px solid rgb(230, 231, 233); }
#subjectComboBox::drop-down { border: none; }
#subjectComboBox::down-arrow { image: url(:/gfx/widgets/comboboxArrowDown.png); }
#webview { border: none; background: rgb(251, 251, 251); }
#inputFrame QCheckBox::indicator:unchecked { image: url(:/gfx/widgets/checkbox/checkbox-unchecked.png); }
#inputFrame QCheckBox::indicator:checked { image: url(:/gfx/widgets/checkbox/checkbox-checked.png); }
#forYourInformationCheckBox { color: rgb(0, 161, 223); }
#asapCheckBox { color: rgb(0, 116, 163); }
#urgentCheckBox { color: rgb(247, 128, 36); }
#fontSmallButton:checked, #fontMediumButton:checked, #fontLargeButton:checked { border: 1px solid #565659; }
#inputAreaToolbarFrame, #inputAreaHintFrame, #uploadConversationHintFrame { border: none; border-bottom: 1px solid #B8BEC9; }
#inputAreaBottomFrame { border: none; border-top: 1px solid #B8BEC9; }
#inputFrame QTextEdit { border: none; }
#inputFrame { background: transparent; }
#FlagLabel { color: rgb(102, 102, 102); background: transparent; }
#inputFrame QPushButton { text-align: center; background-color: transparent; color: rgb(0, 116, 167); }
#quickMessageButton, #quickFormButton { border-top: none; border-bottom: none; border-left: 1px solid #F1F2F4; border-right: 1px solid #B8BEC9; }
#quickMessageButton:checked, #quickFormButton:checked { color: white; background-color: rgb(0,173,239); }
#bottomFrame { background: rgb(242, 242, 242); }
#requireAcknowledgementcheckBox { color: rgb(0, 116, 167); }
#pagerNumberLabel { color: rgb(102, 102, 102); }
#charLimitLabel { color: rgb(102, 102, 102); border-top: none; border-bottom: none; border-left: 1px solid #B8BEC9; }
#searchWidget QPushButton { text-align: center; background-color: transparent; color: rgb(0, 116, 167); border-top: none; border-bottom: none; border-left: 1px solid #F1F2F4; border-right: 1px solid #B8BEC9; }
#avatarsLayoutWidget, #avatarsScrollArea, #avatarsScrollAreaWidgetContents { background-color: rgb(251, 251, 251); }
#participantsEdit QPushButton { background-color: #EBECF0; border: none; padding-left: 6px; padding-right: 6px; min-height: 32px; color: #555555; }
#doneParticipantsEditButton:disabled { background-color: rgb(251, 251, 251); color: rgb(251, 251, 251); border: none; }
#editParticipantsButton::menu-indicator { image: none; }
#splitter::handle { border-top: 1px solid #B8BEC9; border-bottom: 1px solid #B8BEC9; background-color: rgb(251, 251, 251); }
#sendButton:flat { background-color: #00AEEF; color: white; border: none; }
#sendButton:hover { background-color: #0CBDFF; }
#sendButton:pressed { background-color: #009ED9; }
#sendButton:disabled { background-color: #EBECF0; color: #949599; }
#cancelSendButton:flat { background-color: rgb(247, 128, 36); color: white; border: none; }
QFrame#sendFrame { background-color: white; border: none; }
QFrame#headerFrame { border: none; border-bottom: 1px solid #B8BEC9; background-color: rgb(251, 251, 251); }
#subjectLabel { font-weight: bold; }
#inputAreaHintFrame, #uploadConversationHintFrame { background-color: #F3F8FC; }
#inputAreaHintFrame[mode="pager"] { background-color: rgb(247, 128, 36); }
#inputAreaHintLabel[mode="pager"] { color: white; }
#chatCloseButton, #cancelParticipantsEditButton, #editParticipantsButton { background-color: white; border: 1px solid #00AEEF; color: #00AEEF; font-weight: bold; font-size: 16px; }
)css";
}
