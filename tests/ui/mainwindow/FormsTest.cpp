// Every designer form of the main window and the roster, set up on a bare
// widget of its base class: the object names and classes its window relies
// on, and the sizes and states the form itself promises.
#include "ui/UiResources.h"
#include "ui/mainwindow/IntroWidget.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/OnCallCalendarWidget.h"
#include "ui/mainwindow/roster/ProfileButton.h"
#include "ui/mainwindow/roster/RosterResources.h"
#include "widget/ElidedLabel.h"
#include "widget/WidgetResources.h"

#include "ui_AvatarWidget.h"
#include "ui_ContactInfoWidget.h"
#include "ui_IntroWidget.h"
#include "ui_MainWindow.h"
#include "ui_MessageStatusLogPopup.h"
#include "ui_OnCallGroupUserListFrame.h"
#include "ui_ProfileButton.h"
#include "ui_QuickMessagePopup.h"
#include "ui_RosterWidget.h"
#include "ui_SetAwayMessagewidget.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMainWindow>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kivo::test {
namespace {

// Runs the generated setupUi() code on plain Qt widgets and compares the result with expected
// names, classes, sizes and start states. setUp() turns one form and its base class into a
// factory, formCases() lists the factories with what each must contain, and the first test walks
// that list. The other tests call setupUi() themselves because they need the form's member
// pointers. In setUp() the form object is static and is refilled on each call, so its pointers
// must not be used after the returned widget is gone; the caller owns that widget and searches it
// by name.
template<typename Form, typename Base>
std::unique_ptr<QWidget> setUp()
{
    auto widget = std::make_unique<Base>();
    static Form form; // the pointers are not needed here, the widgets are
    form.setupUi(widget.get());
    return widget;
}

// What one form must provide. The texts are plain pointers to string literals, so copying a case
// is cheap and leaves nothing to free.
struct FormCase
{
    const char* form;
    // A factory and not a finished widget: building the list creates no widgets, and each form is
    // made only when its turn comes, inside its own trace.
    std::function<std::unique_ptr<QWidget>()> make;
    const char* topName;
    // The class must match exactly, so a QFrame listed as "QWidget" fails although it derives from
    // it.
    std::vector<std::pair<const char*, const char*>> children; // object name, exact class
};

std::vector<FormCase> formCases()
{
    // The base class given to setUp() has to suit the form: the main window needs a QMainWindow,
    // the others a QFrame or QWidget. Renaming a widget in a form, or changing its class, means
    // changing its entry here too.
    return {
        {"Ui_MainWindow", setUp<Ui_MainWindow, QMainWindow>, "MainWindow",
            {{"centralwidget", "QWidget"}, {"mainWindowSplitter", "QSplitter"}, {"verticalLayoutWidget", "QWidget"},
                {"profileButton", "ProfileButton"}, {"rosterFrame", "RosterWidget"}, {"rightSideFrame", "QFrame"},
                {"header", "QWidget"}, {"kivoSoftButton", "QPushButton"}, {"networkActivityIndicatorLabel", "QLabel"},
                {"statsLabel", "QLabel"}, {"notificationsEnabledButton", "QPushButton"},
                {"offlineIndicatorButton", "QPushButton"}, {"urgentButton", "QPushButton"},
                {"patientsButton", "QPushButton"}, {"searchButton", "QPushButton"}, {"kivoStorButton", "QPushButton"},
                {"settingsButton", "QPushButton"}, {"responsivnessIndicatorLabel", "QLabel"},
                {"contentWrapperFrame", "QFrame"}, {"contentStackedWidget", "QStackedWidget"}, {"introPage", "QWidget"},
                {"introWidget", "IntroWidget"}, {"chatPage", "QWidget"}, {"chatWidget", "ChatWidget"},
                {"mediaFileViewerPage", "MediaFileViewerContainer"}}},
        {"Ui_RosterWidget", setUp<Ui_RosterWidget, QFrame>, "RosterWidget",
            {{"tabsWidget", "QWidget"}, {"menuButton", "IconPushButton"}, {"contactsButton", "QPushButton"},
                {"mediaButton", "QPushButton"}, {"recentButton", "RecentPushButton"},
                {"newConversationButton", "QPushButton"}, {"syncContactsProgressBar", "QProgressBar"},
                {"searchMargin", "QWidget"}, {"searchLineEdit", "SearchLineEdit"}, {"searchOptionsWidget", "QWidget"},
                {"label", "QLabel"}, {"searchParticipantsCheckBox", "QCheckBox"}, {"searchSubjectsCheckBox", "QCheckBox"},
                {"searchMessagesCheckBox", "QCheckBox"}, {"label_2", "QLabel"},
                {"matchStartsWithRadioButton", "QRadioButton"}, {"matchFullWordsRadioButton", "QRadioButton"},
                {"matchUnreadRadioButton", "QRadioButton"}, {"stackedWidget", "QStackedWidget"},
                {"contactsPage", "QWidget"}, {"contactsCategoryFrame", "QFrame"},
                {"allContactsCategoryButton", "QPushButton"}, {"groupsCategoryButton", "QPushButton"},
                {"favoritesCategoryButton", "QPushButton"}, {"backCategoryFrame", "QFrame"},
                {"categoryBackButton", "QPushButton"}, {"categoryTitleLabel", "ElidedLabel"},
                {"groupChatButton", "QPushButton"}, {"sentInvitationsPushButton", "QPushButton"},
                {"receivedInvitationsPushButton", "QPushButton"}, {"onCallGroupsPushButton", "QPushButton"},
                {"personalGroupsPushButton", "QPushButton"}, {"listView", "ContactListView"},
                {"newPersonalGroupButton", "QPushButton"}, {"invitationListFrame", "InvitationListFrame"},
                {"onCallGroupUserListFrame", "OnCallGroupUserListFrame"}, {"mediaPage", "QWidget"},
                {"mediaFilesWidget", "MediaFilesWidget"},
                {"recentPage", "QWidget"}, {"conversationsCategoryButton", "RecentPushButton"},
                {"careChannelsCategoryButton", "RecentPushButton"}, {"recenListWidget", "RecentListWidget"},
                {"buttonsMargin", "QWidget"}}},
        {"Ui_IntroWidget", setUp<Ui_IntroWidget, QWidget>, "IntroWidget",
            {{"widget", "QWidget"}, {"newConversationButton", "QPushButton"}, {"fgLabel", "QLabel"},
                {"videoLabel", "ClickableLabel"}, {"learnMoreLabel", "ClickableLabel"}}},
        {"Ui_AvatarWidget", setUp<Ui_AvatarWidget, QWidget>, "AvatarWidget",
            {{"avatarLabel", "QLabel"}, {"presenceStatuslabel", "QLabel"}, {"nameLabel", "QLabel"},
                {"professionLabel", "QLabel"}, {"closeLabel", "QLabel"}}},
        {"Ui_ProfileButton", setUp<Ui_ProfileButton, QFrame>, "ProfileButton",
            {{"avatarLabel", "QLabel"}, {"nameLabel", "ElidedLabel"}, {"presenceStatusLabel", "ElidedLabel"}}},
        {"Ui_QuickMessagePopup", setUp<Ui_QuickMessagePopup, QFrame>, "QuickMessagePopup",
            {{"midFrame", "QFrame"}, {"lineEdit", "QLineEdit"}, {"addButton", "QPushButton"},
                {"tableView", "QTableView"}}},
        {"Ui_SetAwayMessagewidget", setUp<Ui_SetAwayMessagewidget, QFrame>, "SetAwayMessagewidget",
            {{"titleFrame", "QFrame"}, {"awayMessageLabel", "QLabel"}, {"closeButton", "QPushButton"},
                {"contentMargin", "QWidget"}, {"awayMessageTextEdit", "QTextEdit"}, {"forwardCheckBox", "QCheckBox"},
                {"contactTextEdit", "ContactTextEdit"}, {"doneButton", "QPushButton"}}},
        {"Ui_MessageStatusLogPopup", setUp<Ui_MessageStatusLogPopup, QFrame>, "MessageStatusLogPopup",
            {{"titleFrame", "QFrame"}, {"awayMessageLabel", "QLabel"}, {"closeButton", "QPushButton"},
                {"contentFrame", "QFrame"}, {"tableWidget", "QTableWidget"}}},
        {"Ui_OnCallGroupUserListFrame", setUp<Ui_OnCallGroupUserListFrame, QFrame>, "OnCallGroupUserListFrame",
            {{"calendarWidget", "OnCallCalendarWidget"}, {"selectedDateLabel", "ElidedLabel"},
                {"dayNotesButton", "QPushButton"}, {"listWidget", "QListWidget"}}},
        {"Ui_ContactInfoWidget", setUp<Ui_ContactInfoWidget, QWidget>, "ContactInfoWidget",
            {{"headerFrame", "QFrame"}, {"avatarLabel", "QLabel"}, {"displayNameLabel", "QLabel"},
                {"favoriteButton", "QPushButton"}, {"titleLabel", "ElidedLabel"},
                {"showHideDetailsLabel", "ClickableLabel"}, {"closeButton", "QPushButton"}, {"tableFrame", "QFrame"},
                {"emailLabel", "ElidedLabel"}, {"emailDescLabel", "QLabel"}, {"emailLine", "QFrame"},
                {"mobileLabel", "ElidedLabel"}, {"mobileDescLabel", "QLabel"}, {"mobileLine", "QFrame"},
                {"workNumberLabel", "ElidedLabel"}, {"workNumberDescLabel", "QLabel"}, {"workNumberLine", "QFrame"},
                {"faxLabel", "ElidedLabel"}, {"faxDescLabel", "QLabel"}, {"faxLine", "QFrame"},
                {"workLocationLabel", "ElidedLabel"}, {"workLocationDescLabel", "QLabel"},
                {"workLocationLine", "QFrame"}, {"groupsLabel", "ElidedLabel"}, {"groupsDescLabel", "QLabel"},
                {"groupsLine", "QFrame"}}},
    };
}

class FormsTest : public ::testing::Test
{
protected:
    // Runs before each test, because setupUi() may already look up icons and styles while it
    // builds the widgets. The calls therefore repeat within one run of the program.
    void SetUp() override
    {
        UiResources::ensureRegistered();
        WidgetResources::ensureRegistered();
        RosterResources::ensureRegistered();
    }
};

TEST_F(FormsTest, EveryFormHasItsWidgetsByNameAndClassAndShows)
{
    // The list is a temporary, but the range-based loop keeps it alive until the last case is
    // done.
    for (const FormCase& c : formCases()) {
        SCOPED_TRACE(c.form);
        std::unique_ptr<QWidget> top = c.make();
        // The widget had no name before, so this one must have come from setupUi().
        EXPECT_EQ(top->objectName(), QLatin1String(c.topName));
        for (const auto& [name, className] : c.children) {
            // The first in creation order is the form's own; an embedded
            // widget's form may use the same name inside it (the media
            // browser's list on the roster's media page).
            QList<QWidget*> found = top->findChildren<QWidget*>(QLatin1String(name));
            // Drops matches that lie inside an embedded media browser. The roster's own listView
            // stays, while a listView below mediaFilesWidget goes.
            found.erase(std::remove_if(found.begin(), found.end(),
                                       [&top](QWidget* widget) {
                                           // Starts at the parent, so mediaFilesWidget itself is
                                           // not dropped when it is the widget being looked for.
                                           // The walk ends at the top widget or when there are no
                                           // more parents.
                                           for (QWidget* up = widget->parentWidget(); up && up != top.get();
                                                up = up->parentWidget())
                                               if (qobject_cast<MediaFilesWidget*>(up))
                                                   return true;
                                           return false;
                                       }),
                        found.end());
            // An ASSERT because first() must not be called on an empty list. A missing widget
            // therefore ends the whole test, and the forms after it are not checked.
            ASSERT_FALSE(found.isEmpty()) << name;
            // className() gives the real class of the object, so a custom widget that the form
            // created as its plain base class is caught here.
            EXPECT_STREQ(found.first()->metaObject()->className(), className) << name;
            // Only a page stack hides what it does not show; no form decides visibility.
            if (!qobject_cast<QStackedWidget*>(found.first()->parentWidget())) {
                // isHidden() tells whether the widget itself was hidden, not whether it is on
                // screen, so it can be asked before the top widget is shown.
                EXPECT_FALSE(found.first()->isHidden()) << name;
            }
        }
        top->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(top.get()));
        // grab() paints the form with its children into a pixmap, so the paint code of the
        // embedded widgets runs as well.
        EXPECT_FALSE(top->grab().isNull());
    }
}

TEST_F(FormsTest, MainWindowFormStartsOnTheIntroPageWithAFixedHeaderAndKeepsAGivenName)
{
    QMainWindow named;
    // Named before setupUi() on purpose: the generated code sets an object name only when there is
    // none yet.
    named.setObjectName(QStringLiteral("sessionWindow"));
    Ui_MainWindow namedForm;
    namedForm.setupUi(&named);
    EXPECT_EQ(named.objectName(), QStringLiteral("sessionWindow"));

    // A second, unnamed window for the remaining checks, with its own form object so that the
    // pointers belong to this window.
    QMainWindow window;
    Ui_MainWindow ui;
    ui.setupUi(&window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("riruDODEVAR"));
    // The page order is fixed as intro 0, chat 1 and media viewer 2, so code that switches pages
    // by index depends on it.
    EXPECT_EQ(ui.contentStackedWidget->currentIndex(), 0);
    EXPECT_EQ(ui.contentStackedWidget->indexOf(ui.chatPage), 1);
    EXPECT_EQ(ui.chatWidget->parentWidget(), ui.chatPage);
    EXPECT_STREQ(ui.chatWidget->metaObject()->className(), "ChatWidget");
    EXPECT_EQ(ui.contentStackedWidget->indexOf(ui.mediaFileViewerPage), 2);
    // The embedded widgets carry this form's names, not their own forms'.
    EXPECT_EQ(ui.profileButton->objectName(), QStringLiteral("profileButton"));
    EXPECT_EQ(ui.introWidget->objectName(), QStringLiteral("introWidget"));
    EXPECT_EQ(ui.rosterFrame->objectName(), QStringLiteral("rosterFrame"));
    // Dragging the splitter can make a side narrow but cannot fold it away completely.
    EXPECT_FALSE(ui.mainWindowSplitter->childrenCollapsible());
    EXPECT_EQ(ui.mainWindowSplitter->handleWidth(), 5);
    EXPECT_EQ(ui.statsLabel->text(), QStringLiteral("M: 0 N: 0 S: 0\nCN: 0 Web: 0"));
    EXPECT_EQ(ui.offlineIndicatorButton->toolTip(), QStringLiteral("Not Connected to Kivo Message Server\nClick to retry"));

    // One window goes through all three sizes, first growing and then shrinking, so the header
    // must hold its 68 pixels in both directions.
    for (const QSize size : {QSize(875, 743), QSize(1400, 1000), QSize(700, 500)}) {
        window.resize(size);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The new layout arrives with later events, hence the wait of up to five seconds. Once the
        // header has its height, the other sizes are read directly.
        QTRY_COMPARE_WITH_TIMEOUT(ui.header->height(), 68, 5000);
        EXPECT_EQ(ui.profileButton->height(), 68);
        EXPECT_GT(ui.rosterFrame->width(), 0);
        EXPECT_GT(ui.contentStackedWidget->width(), 0);
    }
    // Equal minimum and maximum make the button a fixed size without the test naming that size.
    // The next button may vary, but only between 93 and 99 pixels wide.
    EXPECT_EQ(ui.patientsButton->minimumSize(), ui.patientsButton->maximumSize());
    EXPECT_EQ(ui.kivoStorButton->minimumWidth(), 93);
    EXPECT_EQ(ui.kivoStorButton->maximumWidth(), 99);
}

TEST_F(FormsTest, RosterFormStartsOnContactsWithItsSearchScopesAndSegmentedTabs)
{
    QFrame roster;
    Ui_RosterWidget ui;
    ui.setupUi(&roster);
    // Tabs, contact categories and conversation categories each start with their first choice on,
    // and the page shown, index 0, belongs to the contacts tab.
    EXPECT_TRUE(ui.contactsButton->isChecked());
    EXPECT_TRUE(ui.allContactsCategoryButton->isChecked());
    EXPECT_TRUE(ui.conversationsCategoryButton->isChecked());
    EXPECT_EQ(ui.stackedWidget->currentIndex(), 0);
    EXPECT_TRUE(ui.matchStartsWithRadioButton->isChecked());
    EXPECT_TRUE(ui.searchParticipantsCheckBox->isChecked());
    EXPECT_TRUE(ui.searchSubjectsCheckBox->isChecked());
    EXPECT_TRUE(ui.searchMessagesCheckBox->isChecked());
    // text() returns the format with the percentage filled in, so this covers the form's starting
    // value as well as its wording.
    EXPECT_EQ(ui.syncContactsProgressBar->text(), QStringLiteral("Syncing Contacts 24%"));
    EXPECT_EQ(ui.categoryTitleLabel->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored)
        << "its own text setter replaces the form's policy";
    // Only the horizontal policy is replaced, so the vertical one is still checked against the
    // form.
    EXPECT_EQ(ui.categoryTitleLabel->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);

    ui.mediaButton->setChecked(true);
    EXPECT_FALSE(ui.contactsButton->isChecked()) << "the tabs exclude each other";
    EXPECT_FALSE(ui.recentButton->isChecked());
    // Unlike the tabs, these buttons are not exclusive: checking Groups leaves All Contacts
    // checked too, and the code that uses the form has to clear it.
    ui.groupsCategoryButton->setChecked(true);
    EXPECT_TRUE(ui.allContactsCategoryButton->isChecked()) << "the categories leave that to the roster";
    // Radio buttons under one parent exclude each other by default, so choosing one match mode
    // must clear the starting one.
    ui.matchUnreadRadioButton->setChecked(true);
    EXPECT_FALSE(ui.matchStartsWithRadioButton->isChecked());

    // The menus under the roster keep their own texts; only the profile menu,
    // which paints its texts itself, hides the style's.
    EXPECT_FALSE(roster.styleSheet().contains(QRegularExpression(QStringLiteral("(^|[\\s,}])QMenu\\s*\\{"))));
    // The pattern above finds only a bare QMenu selector directly followed by its block. "QMenu {"
    // would match, while "QMenu::item {" would not, because the sub-control stands before the
    // brace. The rule for the profile menu is looked for by its own class name.
    EXPECT_TRUE(roster.styleSheet().contains(QStringLiteral("KivoProfileMenu {")));
}

TEST_F(FormsTest, SmallFormsKeepTheirSizesAndLimits)
{
    QFrame profile;
    Ui_ProfileButton profileForm;
    profileForm.setupUi(&profile);
    // Minimum and maximum together fix the height at 68, the same height the main window test
    // expects of its header.
    EXPECT_EQ(profile.minimumHeight(), 68);
    EXPECT_EQ(profile.maximumHeight(), 68);

    QFrame quick;
    Ui_QuickMessagePopup quickForm;
    quickForm.setupUi(&quick);
    // The popup has one fixed width, so long messages cannot widen it. With the horizontal scroll
    // bar off and both headers hidden, the table looks like a simple list.
    EXPECT_EQ(quick.minimumWidth(), 295);
    EXPECT_EQ(quick.maximumWidth(), 295);
    EXPECT_EQ(quickForm.tableView->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(quickForm.tableView->horizontalHeader()->isHidden());
    EXPECT_TRUE(quickForm.tableView->verticalHeader()->isHidden());
    EXPECT_EQ(quickForm.lineEdit->placeholderText(), QStringLiteral("Add new message"));

    QFrame away;
    Ui_SetAwayMessagewidget awayForm;
    awayForm.setupUi(&away);
    // The text box stays 80 pixels high however much is typed; longer messages have to scroll
    // inside it.
    EXPECT_EQ(awayForm.awayMessageTextEdit->minimumHeight(), 80);
    EXPECT_EQ(awayForm.awayMessageTextEdit->maximumHeight(), 80);
    // Only an upper bound, so the form may become narrower without breaking this test.
    EXPECT_LE(away.maximumWidth(), 355);

    QFrame status;
    Ui_MessageStatusLogPopup statusForm;
    statusForm.setupUi(&status);
    // Two columns are the least required; more are allowed. The last one takes whatever width the
    // others leave.
    EXPECT_GE(statusForm.tableWidget->columnCount(), 2);
    EXPECT_TRUE(statusForm.tableWidget->horizontalHeader()->stretchLastSection());
    // The label has the same object name as the one in the away message form, but here it holds
    // this popup's title.
    EXPECT_EQ(statusForm.awayMessageLabel->text(), QStringLiteral("Message Details"));

    QFrame onCall;
    Ui_OnCallGroupUserListFrame onCallForm;
    onCallForm.setupUi(&onCall);
    // The calendar accepts 2010-01-01 to 2099-12-31 and moves other dates to the nearer end. One
    // day before the start gives the first day, and one day after the end gives the last.
    onCallForm.calendarWidget->setSelectedDate(QDate(2009, 12, 31));
    EXPECT_EQ(onCallForm.calendarWidget->selectedDate(), QDate(2010, 1, 1));
    onCallForm.calendarWidget->setSelectedDate(QDate(2100, 1, 1));
    EXPECT_EQ(onCallForm.calendarWidget->selectedDate(), QDate(2099, 12, 31));

    QWidget avatar;
    Ui_AvatarWidget avatarForm;
    avatarForm.setupUi(&avatar);
    // Only the minimum is checked, so the widget may still grow with its contents.
    EXPECT_EQ(avatar.minimumSize(), QSize(160, 35));

    QWidget contact;
    Ui_ContactInfoWidget contactForm;
    contactForm.setupUi(&contact);
    contact.resize(375, 900);
    // Shown and exposed before measuring, because the sizes below come from the layout and are not
    // set until it has run.
    contact.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&contact));
    // The header is exactly as high as the square picture in it, so a change to one size has to be
    // made to the other too.
    EXPECT_EQ(contactForm.headerFrame->height(), 62);
    EXPECT_EQ(contactForm.avatarLabel->size(), QSize(62, 62));
    // Compares the two widths instead of naming pixels, since the width of the description depends
    // on the font in use.
    EXPECT_GT(contactForm.emailLabel->width(), contactForm.emailDescLabel->width())
        << "the values take the width the descriptions leave";
}

} // namespace
} // namespace kivo::test
