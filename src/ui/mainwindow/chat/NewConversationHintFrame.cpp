/*
 * Shows what can be continued with one contact, group or patient: details on top, and below them
 * links to recent conversations or buttons for care channels. setToKivoId() and setPatient() are
 * the two ways in; both call clear() first and then insert their rows under secondRowLabel. The
 * frame opens nothing itself: clicks leave it as signals. m_toKivoId ties late replies to the
 * contact on show, so a reply for an earlier contact is ignored. The details panel is optional,
 * and has to be set before a contact or patient is if it is to show that one.
 */
#include "ui/mainwindow/chat/NewConversationHintFrame.h"

#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "duvoz/duvoz/dao/fhir/KxFhirDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/web/KxDeletePersonalContactWebService.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "models/KivoGroup.h"
#include "models/MultiPartyChat.h"
#include "ui/fhir/CareChannelButton.h"
#include "webclient/KivoWebError.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/RichText.h"
#include "widget/WidgetUtil.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QPushButton* pushButton(QWidget* parent, const char* name)
{
    auto* b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Pins the height to 32 and leaves the width free, 16777215 being Qt's largest widget size.
// Auto-default is switched off because a push button inside a dialog could otherwise be pressed by
// the Enter key.
void fixHeight(QPushButton* button)
{
    button->setMinimumSize(0, 32);
    button->setMaximumSize(16777215, 32);
    button->setAutoDefault(false);
}

// Both kinds of sent broadcast count. Every other type is worded as a conversation by the callers.
bool isSentBroadcast(Conversation::BroadcastType type)
{
    return type == Conversation::SentBroadcast || type == Conversation::SentPlainTextBroadcast;
}

} // namespace

// --- The form ----------------------------------------------------------------

void Ui_NewConversationHintFrame::setupUi(QFrame* frame)
{
    // A name given by the caller is kept. The style sheet below therefore selects the frame by its
    // class as well as by its name.
    if (frame->objectName().isEmpty())
        frame->setObjectName(QStringLiteral("NewConversationHintFrame"));
    frame->resize(765, 575);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    frame->setLineWidth(0);
    frame->setStyleSheet(QStringLiteral(
        "NewConversationHintFrame, #NewConversationHintFrame, #scrollArea, #scrollAreaWidgetContents_2 {\n"
        "\tbackground-color: white; /* #F3F8FC;*/\n}\n\nQLabel {\n\tcolor: #555555;\n}"));

    verticalLayout_2 = new QVBoxLayout(frame);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    const QMargins outer = verticalLayout_2->contentsMargins();
    // No right margin here, but 11 pixels inside the scrolled contents: the scroll bar sits at the
    // frame's edge while the rows keep their distance from it.
    verticalLayout_2->setContentsMargins(outer.left(), outer.top(), 0, 6);

    scrollArea = new QScrollArea(frame);
    scrollArea->setObjectName(QStringLiteral("scrollArea"));
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setFrameShadow(QFrame::Plain);
    scrollArea->setLineWidth(0);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The contents follow the width of the view. This matters because the horizontal scroll bar is
    // off: anything wider could not be reached.
    scrollArea->setWidgetResizable(true);

    scrollAreaWidgetContents_2 = new QWidget();
    scrollAreaWidgetContents_2->setObjectName(QStringLiteral("scrollAreaWidgetContents_2"));
    scrollAreaWidgetContents_2->setGeometry(QRect(0, 0, 753, 557));
    verticalLayout = new QVBoxLayout(scrollAreaWidgetContents_2);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setContentsMargins(0, 0, 11, 0);

    contactInfoWidget = new QWidget(scrollAreaWidgetContents_2);
    contactInfoWidget->setObjectName(QStringLiteral("contactInfoWidget"));
    contactInfoWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    verticalLayout->addWidget(contactInfoWidget);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    const QMargins row = horizontalLayout->contentsMargins();
    horizontalLayout->setContentsMargins(row.left(), 11, row.right(), row.bottom());
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    cancelButton = pushButton(scrollAreaWidgetContents_2, "cancelButton");
    fixHeight(cancelButton);
    horizontalLayout->addWidget(cancelButton);
    newBroadcastButton = pushButton(scrollAreaWidgetContents_2, "newBroadcastButton");
    horizontalLayout->addWidget(newBroadcastButton);
    newConversationButton = pushButton(scrollAreaWidgetContents_2, "newConversationButton");
    fixHeight(newConversationButton);
    newConversationButton->setDefault(true);
    horizontalLayout->addWidget(newConversationButton);
    verticalLayout->addLayout(horizontalLayout);

    invitedContactWidget = new QWidget(scrollAreaWidgetContents_2);
    invitedContactWidget->setObjectName(QStringLiteral("invitedContactWidget"));
    horizontalLayout_3 = new QHBoxLayout(invitedContactWidget);
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));
    horizontalLayout_3->setContentsMargins(0, 0, 0, 0);
    horizontalLayout_3->addItem(new QSpacerItem(599, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    deleteInvitedContactButton = pushButton(invitedContactWidget, "deleteInvitedContactButton");
    horizontalLayout_3->addWidget(deleteInvitedContactButton);
    verticalLayout->addWidget(invitedContactWidget);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    verticalLayout->addLayout(horizontalLayout_2);

    secondRowLabel = new QLabel(scrollAreaWidgetContents_2);
    secondRowLabel->setObjectName(QStringLiteral("secondRowLabel"));
    secondRowLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    verticalLayout->addWidget(secondRowLabel);
    // Takes up the spare height and so keeps the rows at the top. The rows are inserted right
    // after secondRowLabel, which puts them before this spacer.
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // Hands the contents, created without a parent, over to the scroll area, which deletes them
    // from then on.
    scrollArea->setWidget(scrollAreaWidgetContents_2);
    verticalLayout_2->addWidget(scrollArea);

    retranslateUi(frame);
    QMetaObject::connectSlotsByName(frame);
}

// Sets the texts for the start. Those of newConversationButton and secondRowLabel are replaced as
// soon as a contact is shown, so a later call would bring the general wording back.
void Ui_NewConversationHintFrame::retranslateUi(QFrame* frame)
{
    frame->setWindowTitle(tr("New Conversation"));
    cancelButton->setText(tr("Cancel"));
    newBroadcastButton->setText(tr("Start New Broadcast"));
    newConversationButton->setText(tr("Start New Conversation"));
    deleteInvitedContactButton->setText(tr("Delete Invited Contact"));
    secondRowLabel->setText(tr("There are also existing conversation you may want to continue:"));
}

// --- The frame ---------------------------------------------------------------

NewConversationHintFrame::NewConversationHintFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui_NewConversationHintFrame)
{
    ui->setupUi(this);
    ui->cancelButton->hide();
    ui->newBroadcastButton->hide();
    ui->invitedContactWidget->hide();
    // Shown with a panel and a contact to show in it.
    ui->contactInfoWidget->hide();

    // Signals are passed straight on as the frame's own: whoever holds the frame starts the
    // conversation or closes the frame.
    connect(ui->newConversationButton, &QPushButton::clicked, this,
            &NewConversationHintFrame::newConversationClicked);
    connect(ui->newBroadcastButton, &QPushButton::clicked, this, &NewConversationHintFrame::newBroadcastClicked);
    connect(ui->cancelButton, &QPushButton::clicked, this, &NewConversationHintFrame::closeClicked);
    connect(ui->deleteInvitedContactButton, &QPushButton::clicked, this,
            &NewConversationHintFrame::onDeleteInvitatedContactClicked);
}

NewConversationHintFrame::~NewConversationHintFrame()
{
    // Frees only the struct of pointers. The widgets it points to are children of the frame and
    // are deleted by Qt.
    delete ui;
}

// The first panel made is kept, and later calls do nothing. An empty factory, or one that returns
// null, leaves the frame working without a panel, which is why each use of m_contactDetails is
// guarded.
void NewConversationHintFrame::setContactDetailsFactory(const ContactDetailsView::Factory& factory)
{
    if (m_contactDetails || !factory)
        return;
    // The panel's close control ends in the same signal as the Cancel button, so the owner has one
    // place to handle closing.
    m_contactDetails.reset(factory(ui->contactInfoWidget, [this] { emit closeClicked(); }));
    if (!m_contactDetails)
        return;
    auto* layout = new QVBoxLayout(ui->contactInfoWidget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contactDetails->widget());
}

QString NewConversationHintFrame::labelStyleSheet()
{
    return QStringLiteral("<style type='text/css'>a:link {color: #004c9b;} a:hover {color: #0CBDFF;} a "
                          "{text-decoration: none}</style>");
}

// Months are counted as 30 days, rounded down: 29 gives "29 days ago", 30 and 59 give "1 month
// ago", and 359 gives "11 months ago". From 360 on it is "more than a year ago". A negative
// number, from a date ahead of today, reads "Today".
QString NewConversationHintFrame::ageText(int days)
{
    if (days < 1)
        return tr("Today");
    if (days < 30)
        return tr("%1 day%2 ago").arg(days).arg(days == 1 ? QString() : QStringLiteral("s"));
    if (days > 359)
        return tr("more than a year ago");
    const int months = days / 30;
    return tr("%1 month%2 ago").arg(months).arg(months == 1 ? QString() : QStringLiteral("s"));
}

// Makes one row as HTML. The link's target is the bare conversation id, which onLinkActivated()
// turns back into a number: a click on the row of conversation 42 arrives there as "42".
QString NewConversationHintFrame::conversationLinkHtml(const Conversation& conversation, const QDate& today)
{
    // The subject comes from whoever wrote it: as markup it could bring its
    // own link and send the click to another conversation.
    const QString topic = conversation.subject.trimmed().isEmpty() ? tr("(no topic)")
                                                                   : RichText::escape(conversation.subject);
    // Only the dates count, not the times: an update at 23:59 yesterday is one day old just after
    // midnight. If the date is not valid, daysTo() gives 0 and the row says "Today".
    const int days = int(conversation.lastUpdated.date().daysTo(today));
    return QStringLiteral("<html><head>") + labelStyleSheet() + QStringLiteral("</head><body>\u2022 <a href='") +
           QString::number(conversation.id) + QStringLiteral("'>") + topic +
           QStringLiteral("</a> <span style='color: gray; font-size: smaller'>") + ageText(days) +
           QStringLiteral(" </span></body></html>");
}

// Drops everything that belongs to the last contact or patient. With m_toKivoId empty, a reply
// still on its way for that contact no longer matches and is ignored. Deleting the rows also takes
// them out of the layout. The start buttons and secondRowLabel are left for the callers to set.
void NewConversationHintFrame::clear()
{
    m_toKivoId.clear();
    qDeleteAll(m_conversationLabels);
    m_conversationLabels.clear();
    qDeleteAll(m_careChannelButtons);
    m_careChannelButtons.clear();
    ui->invitedContactWidget->hide();
}

// Refreshes the panel if the contact on show is among the changed users. While a patient is shown
// m_toKivoId is empty, so a changed contact cannot replace the patient in the panel.
void NewConversationHintFrame::onUsersChanged(const QList<KivoUser>& users)
{
    if (m_toKivoId.isEmpty() || !m_contactDetails)
        return;
    for (const KivoUser& user : users) {
        if (user.kivoId == m_toKivoId) {
            m_contactDetails->setUser(user);
            return;
        }
    }
}

// Shows a contact or a group. The id is looked up as a user first and, if there is none, as a
// group. If it is neither, the panel is hidden but the list is still filled from the id.
void NewConversationHintFrame::setToKivoId(const QString& kivoId, Conversation::BroadcastType type)
{
    clear();
    // Has to come after clear(), which empties it, and before verifyUserIsContact(), whose reply
    // is compared with it.
    m_toKivoId = kivoId;
    ui->newConversationButton->setText(isSentBroadcast(type) ? tr("Start New Broadcast")
                                                             : tr("Start New Conversation"));
    // setPatient() hides this button, so it must be shown again when a contact follows a patient.
    ui->newConversationButton->show();

    const QSqlDatabase db = QSqlDatabase::database();
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db);
    if (!user.kivoId.isEmpty()) {
        if (m_contactDetails)
            m_contactDetails->setUser(user);
        ui->contactInfoWidget->setVisible(m_contactDetails != nullptr);
        // The stored details are shown at once; the server's answer comes later and can still
        // close the frame.
        verifyUserIsContact(user);
        // Someone in none of the user's groups was invited personally and
        // can be removed again from here.
        if (KivoUserDao::getGroupIds(user, db).isEmpty())
            ui->invitedContactWidget->show();
    } else {
        const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, db);
        if (m_contactDetails && !group.kivoId.isEmpty())
            m_contactDetails->setGroup(group);
        ui->contactInfoWidget->setVisible(m_contactDetails && !group.kivoId.isEmpty());
    }
    populateConversationList(kivoId, type, 5);
}

// Adds up to limit rows, in the order the query returns them. Rows from before are not removed
// here, so clear() must have run, or they would be listed twice.
void NewConversationHintFrame::populateConversationList(const QString& kivoId, Conversation::BroadcastType type,
                                                        int limit)
{
    const QList<Conversation> conversations =
        ConversationDao::selectForKivoIdByLastUpdated(kivoId, type, limit, 0, QSqlDatabase::database());
    const QString noun = isSentBroadcast(type) ? tr("broadcasts") : tr("conversations");
    ui->secondRowLabel->show();
    if (conversations.isEmpty()) {
        ui->secondRowLabel->setText(tr("There are no existing %1 to continue.").arg(noun));
        return;
    }
    ui->secondRowLabel->setText(tr("\nThere are existing %1 you may want to continue:").arg(noun));

    const QDate today = QDate::currentDate();
    // The label is at index 4 of the layout built in setupUi(), so the first row goes to 5 and the
    // next to 6, each pushing the spacer further down. Counting up keeps the order of the query; a
    // fixed position would reverse it.
    int position = ui->verticalLayout->indexOf(ui->secondRowLabel) + 1;
    for (const Conversation& conversation : conversations) {
        auto* label = new QLabel(conversationLinkHtml(conversation, today), this);
        label->setTextFormat(Qt::RichText);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        ui->verticalLayout->insertWidget(position++, label);
        // clear() deletes the rows through this list; a label missing from it would stay under the
        // next contact.
        m_conversationLabels.append(label);
        connect(label, &QLabel::linkActivated, this, &NewConversationHintFrame::onLinkActivated);
    }
}

// Shows a patient in place of a contact. m_toKivoId stays empty after clear(), which switches off
// what is tied to a contact, such as onUsersChanged().
void NewConversationHintFrame::setPatient(const fhir::Patient& patient)
{
    clear();
    if (patient.isEmpty()) {
        ui->contactInfoWidget->hide();
        return;
    }
    // For a patient the frame only offers existing care channels to open, so the buttons that
    // start something new are hidden.
    ui->newBroadcastButton->hide();
    ui->newConversationButton->hide();
    ui->cancelButton->hide();
    if (m_contactDetails)
        m_contactDetails->setPatient(patient);
    ui->contactInfoWidget->setVisible(m_contactDetails != nullptr);
    populateCareChannelList(patient, 5);
}

void NewConversationHintFrame::populateCareChannelList(const fhir::Patient& patient, int limit)
{
    const KxDatabase::Connection database = KxDatabase::database();
    // Without an open database the list is empty, and the user sees the same text as for a patient
    // without care channels.
    const std::vector<fhir::Encounter> encounters =
        database ? KxBaseDao<fhir::Encounter>::selectBy(fhir::EncounterDao::EncounterPatient,
                                                        std::to_string(patient.id), 0, limit, *database)
                 : std::vector<fhir::Encounter>();
    ui->secondRowLabel->show();
    if (encounters.empty()) {
        ui->secondRowLabel->setText(tr("There are no Care Channels for this patient"));
        return;
    }
    ui->secondRowLabel->setText(tr("\nCare Channels:"));
    const QSqlDatabase db = QSqlDatabase::database();
    int position = ui->verticalLayout->indexOf(ui->secondRowLabel) + 1;
    for (const fhir::Encounter& encounter : encounters) {
        // A care channel's conversation has the same uuid as its encounter, and its contact id
        // names the team.
        const Conversation conversation = ConversationDao::selectOneBy(
            ConversationDao::ConversationUuid, QString::fromStdString(encounter.uuid), db);
        MultiPartyChat chat = MultiPartyChatDao::getById(conversation.contactKivoId, db);
        // An encounter without a stored conversation could not be opened, and one without a team
        // has nothing to show, so both are left out. The limit was applied to the query before, so
        // fewer rows than that can appear.
        if (conversation.id <= 0 || chat.isEmpty())
            continue;
        // A team the service sent empty still has the user in it.
        if (chat.participants.empty())
            chat.participants.insert({KivoUserDao::myKivoId().toStdString(), std::string()});
        // The frame is the parent only until insertWidget(), which moves the button into the
        // scrolled contents.
        auto* button = new CareChannelButton(this);
        button->setConversationId(conversation.id);
        button->setMultiparty(chat);
        button->setPeriod(encounter.periodStart, encounter.periodEnd);
        button->setLocation(encounter.location.singleLineString(), true);
        ui->verticalLayout->insertWidget(position++, button);
        connect(button, &CareChannelButton::clicked, this, &NewConversationHintFrame::onCareChannelRowClicked);
        m_careChannelButtons.append(button);
    }
}

void NewConversationHintFrame::onCareChannelRowClicked()
{
    // sender() tells which row was clicked, so one slot serves all the buttons. It is null when
    // the slot is called directly, and then nothing is emitted.
    if (auto* button = qobject_cast<CareChannelButton*>(sender()))
        emit openConversationRequested(button->conversationId());
}

void NewConversationHintFrame::onLinkActivated(const QString& link)
{
    // The link is the id written by conversationLinkHtml(). Text that is not a number would give
    // 0.
    emit openConversationRequested(link.toInt());
}

// Asks the server whether the user is still a contact, without holding up the frame. When no web
// client is set the check is left out, and the stored details stand.
void NewConversationHintFrame::verifyUserIsContact(const KivoUser& user)
{
    if (!m_webClient)
        return;
    WebClient::GetContactInfoRequest request;
    request.kivoId = user.kivoId;
    request.reason = QStringLiteral("Contact Details view");
    m_webClient->getContactInfo(
        request,
        [this, user](const KivoWebError& error, const QVariant&) {
            // The user may have gone on to another contact while the request was under way. The
            // message and the closing would then hit the wrong one.
            if (m_toKivoId != user.kivoId)
                return;
            // Only these two codes lead to the message. After a success or another error, such as
            // a failed connection, the frame stays as it is, since that does not show the contact
            // to be gone.
            if (error.jsonError != 103 && error.jsonError != 104)
                return;
            // The message runs an event loop in which the frame can be deleted, so the signal is
            // sent only if it is still there.
            const QPointer<NewConversationHintFrame> self(this);
            ModalLoop::message(QMessageBox::Warning, this, WidgetUtil::defaultWindowTitle(),
                               RichText::fromPlainText(tr("%1 is no longer a contact").arg(user.displayName())));
            if (self)
                emit closeClicked();
        },
        this);
}

void NewConversationHintFrame::onDeleteInvitatedContactClicked()
{
    QPointer<NewConversationHintFrame> self(this);
    // The frame is tested after the answer: even after Yes nothing is deleted if the frame went
    // away while the question was open, because the id is read from it below.
    if (ModalLoop::message(QMessageBox::Question, this, QStringLiteral("riruDODEVAR"),
                           tr("Are you sure you want to delete this contact?"),
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes ||
        !self)
        return;
    auto* service = new kx::web::DeletePersonalContactWebService();
    // Copied because m_toKivoId can change before the reply comes; the reply must name the contact
    // that was deleted, not the one on show by then.
    const QString kivoId = m_toKivoId;
    service->call(kivoId.toStdString(), [service, kivoId, self](const kx::web::KivoWebError& error) {
        if (!error.isSuccess()) {
            // The messages have no parent, as the frame may be gone by the time the reply comes.
            // The outcome is told either way.
            ModalLoop::message(QMessageBox::Warning, nullptr, QStringLiteral("riruDODEVAR"),
                               RichText::fromPlainText(tr("Cannot delete personal contact: %1")
                                                           .arg(QString::fromStdString(error.toString()))));
        } else {
            const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, QSqlDatabase::database());
            ModalLoop::message(QMessageBox::Information, nullptr, QStringLiteral("riruDODEVAR"),
                               RichText::fromPlainText(
                                   tr("Personal contact %1 has been deleted").arg(user.displayNameFirstLast())));
            // Closes the frame only if it still exists and still shows the deleted contact. If the
            // user has moved on, the new contact stays open.
            if (self && self->m_toKivoId == kivoId)
                emit self->closeClicked();
        }
        // Success and failure both end here, so the service made for this one call is freed in
        // either case, after its last use.
        delete service;
    });
}
