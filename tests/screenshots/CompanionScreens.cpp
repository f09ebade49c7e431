// Screens of the chat pane's companions and the small widgets beside them:
// the quick messages drop-down (a row under the pointer), the message details
// of a group message, the contact details of a user, a group and a patient,
// the date field with its calendar and in its orange state, and the two
// progress widgets.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "dao/MessageStatusLogDao.h"
#include "duvoz/duvoz/model/fhir/FhirResources.h"
#include "ui/mainwindow/ContactInfoWidget.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/QuickMessagePopup.h"
#include "widget/CalendarPopup.h"
#include "widget/DateEdit.h"
#include "widget/ProgressBarPopup.h"
#include "widget/ProgressWidget.h"

#include <QApplication>
#include <QCursor>
#include <QHoverEvent>
#include <QLabel>
#include <QProgressBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

// Builds the rows for the popup without any server: the text goes in the first of three columns
// and the other two hold empty items. The parent owns the model, and the model owns its items.
QAbstractItemModel* quickMessages(QObject* parent)
{
    auto* model = new QStandardItemModel(0, 3, parent);
    for (const char* text :
         {"On my way \xF0\x9F\x8F\x83", "Thank you \xF0\x9F\x99\x8F", "Running 10 minutes late",
          "Please call me back", "<b>Stat</b> labs & imaging ready", "Patient is stable"})
        model->appendRow({new QStandardItem(QString::fromUtf8(text)), new QStandardItem, new QStandardItem});
    return model;
}

// Puts a contact panel in a blank window and lets the callback fill it before the layout settles
// and the picture is taken. The directory is created first and lives until after the grab, so the
// callback can read contacts from its database.
QImage grabContact(Stage& stage, const std::function<void(ContactInfoWidget&, Directory&)>& show)
{
    Directory directory;
    QWidget* window = stage.blankWindow(QSize(420, 560));
    window->setStyleSheet(QStringLiteral("background: white;"));
    auto* layout = new QVBoxLayout(window);
    auto* panel = new ContactInfoWidget(window);
    layout->addWidget(panel);
    // The stretch takes the height left over in the 560-pixel window, so the panel stays at the
    // top.
    layout->addStretch();
    show(*panel, directory);
    stage.settle();
    return stage.grab(window);
}

// One message's history, each line `seconds` after the first, in its popup.
struct LogLine
{
    // An offset added to the fixed start time in grabStatusLog, not a time of its own.
    uint seconds;
    int status;
    // Null for a line that names no contact; it is then stored as a null QString.
    const char* kivoId;
};

// Writes the lines to the fixture database, then opens the popup on the same message id. The order
// matters: contacts added by `prepare` and the log lines have to be in the database before
// populate() is called. `prepare` may be left out, as an empty function is skipped.
QImage grabStatusLog(Stage& stage, int recipients, std::initializer_list<LogLine> lines,
                     const std::function<void(QSqlDatabase)>& prepare = {})
{
    Directory directory;
    if (prepare)
        prepare(directory.database());
    QWidget* window = stage.blankWindow(QSize(460, 330));
    const int messageId = 1;
    // A fixed start keeps the stored times the same on every run: a line with 95 seconds is stored
    // as 1710512095.
    const uint t0 = 1710512000;
    for (const LogLine& line : lines)
        MessageStatusLogDao::insert(messageId, t0 + line.seconds, line.status,
                                    line.kivoId ? QLatin1String(line.kivoId) : QString(), QString(),
                                    directory.database());
    auto* popup = new MessageStatusLogPopup(window);
    // With the move to (20, 20) below, this leaves a 20-pixel margin all round: 20 + 420 + 20 =
    // 460 and 20 + 290 + 20 = 330.
    popup->resize(420, 290);
    popup->setWindowTitle(QStringLiteral("Message Details"));
    popup->populate(messageId, QStringLiteral("5f0c8a7e-3b1d-4c2e-9a51-7d2b8e61c0f4"),
                    QStringLiteral("c81d4e2e-bcf2-11e6-869b-7df92533d2db"), recipients);
    popup->move(window->mapToGlobal(QPoint(20, 20)));
    popup->show();
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(window);
}

} // namespace

KIVO_SCREENSHOT("quick-messages-popup")
{
    QWidget* window = stage.blankWindow(QSize(360, 380));
    // The popup gets no WebClient. The factory passed here ignores that argument and supplies the
    // fixed rows instead.
    auto* popup = new QuickMessagePopup(nullptr, window,
                                        [](WebClient*, QObject* parent) { return quickMessages(parent); });
    popup->move(window->mapToGlobal(QPoint(30, 20)));
    popup->show2();
    stage.waitFor([popup] { return popup->isVisible(); });
    QTableView* view = popup->tableView();
    // Row 4 is the fifth message, the one with markup characters in it. visualRect() answers in
    // viewport coordinates, which is why the point is mapped before the cursor is moved but used
    // as it is in the hover event.
    const QPoint over = view->visualRect(view->model()->index(4, 0)).center();
    QCursor::setPos(view->viewport()->mapToGlobal(over));
    // Moving the cursor alone need not produce a hover event in time for the grab, so one is sent
    // directly. The old position of (-1, -1) lies outside the viewport, as if the pointer had just
    // come in.
    QHoverEvent hover(QEvent::HoverMove, over, QPoint(-1, -1));
    QApplication::sendEvent(view->viewport(), &hover);
    view->viewport()->update();
    return stage.grab(window);
}

KIVO_SCREENSHOT("message-status-log-group")
{
    // Three recipients but only two Read lines, so the picture shows a group message that not
    // everyone has read.
    return grabStatusLog(stage, 3,
                         {{0, MessageStatusLog::Sending, nullptr},
                          {1, MessageStatusLog::Sent, nullptr},
                          {2, MessageStatusLog::Delivered, nullptr},
                          {40, MessageStatusLog::Read, "u-joan"},
                          {95, MessageStatusLog::Read, "u-sam"}});
}

// A sent message archived on one archive server and still owed to another,
// each named by the address the service gave it (its "sip_uri").
KIVO_SCREENSHOT("message-status-log-archived")
{
    const auto archives = [](QSqlDatabase db) {
        for (const char* id : {"k-cardiology", "k-surgery"}) {
            KivoUser archive;
            archive.kivoId = QLatin1String(id);
            archive.email = QLatin1String(id) + QStringLiteral("@archive.hospital.example");
            archive.accountStatus = KivoUser::KivoStorService;
            KivoUserDao::insertOrUpdate(archive, db);
        }
    };
    // The first three lines share second 0, so their times alone do not order them. Only
    // k-cardiology gets a later SentToKivoStor line; k-surgery stays pending.
    return grabStatusLog(stage, 1,
                         {{0, MessageStatusLog::Sending, nullptr},
                          {0, MessageStatusLog::PendingForKivoStor, "k-cardiology"},
                          {0, MessageStatusLog::PendingForKivoStor, "k-surgery"},
                          {1, MessageStatusLog::Delivered, nullptr},
                          {3, MessageStatusLog::SentToKivoStor, "k-cardiology"}},
                         archives);
}

KIVO_SCREENSHOT("contact-details-user")
{
    return grabContact(stage, [](ContactInfoWidget& panel, Directory& directory) {
        const QSqlDatabase db = directory.database();
        // The phone numbers and address below are set on this copy only and reach the panel
        // through setUser(). The group memberships go through the database, so they are added
        // before the panel is filled.
        KivoUser joan = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-joan"), db);
        joan.mobile = QStringLiteral("(217) 555-0101");
        joan.phone = QStringLiteral("(217) 555-0140");
        joan.fax = QStringLiteral("(217) 555-0199");
        joan.address = QStringLiteral("800 E Carpenter St");
        joan.city = QStringLiteral("Springfield");
        joan.zip = QStringLiteral("62769");
        KivoUserDao::addToGroup(&joan, QStringLiteral("g-icu"), QStringLiteral("member"), db);
        KivoUserDao::addToGroup(&joan, QStringLiteral("g-card"), QStringLiteral("member"), db);
        panel.setUser(joan);
    });
}

KIVO_SCREENSHOT("contact-details-group")
{
    return grabContact(stage, [](ContactInfoWidget& panel, Directory& directory) {
        panel.setGroup(
            KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("g-icu"), directory.database()));
    });
}

KIVO_SCREENSHOT("contact-details-patient")
{
    // The patient is built in memory, so the directory is not used here.
    return grabContact(stage, [](ContactInfoWidget& panel, Directory&) {
        // The age the title shows stays that of the day the picture was first taken.
        fhir::setTodayFunction([] { return fhir::LocalDate{2024, 6, 1}; });
        fhir::Patient p;
        p.lastName = "Santos";
        p.firstName = "Maria";
        p.middleName = "Elena";
        p.gender = fhir::Gender::Female;
        p.email = "m.santos@mail.test";
        p.phoneHome = "(217) 555-0311";
        p.maritalStatus = "Widowed";
        // Against the fixed day of 1 June 2024 this gives an age of 67, as the birthday in
        // February has already passed.
        p.dateOfBirth = "1957-02-11";
        p.language = "Spanish";
        p.address = "14 Oak Ridge Rd\nSpringfield\nIL\n62704\nUS";
        p.insurance = "Medicare Part A";
        p.medicalRecordNumber = "MR-0048213";
        p.uuid = "pat-7c1e";
        panel.setPatient(p);
        // The function is shared by the whole process, so it is cleared here to keep the fixed day
        // out of later screens. This happens before grabContact() settles and grabs, so the age
        // has to be worked out within setPatient().
        fhir::setTodayFunction(nullptr);
    });
}

KIVO_SCREENSHOT("contact-details-hidden")
{
    return grabContact(stage, [](ContactInfoWidget& panel, Directory& directory) {
        panel.setUser(
            KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-maria"), directory.database()));
        // The panel is filled first and its details are hidden afterwards.
        panel.setDetailsVisible(false);
    });
}

KIVO_SCREENSHOT("date-edit-calendar")
{
    QWidget* window = stage.blankWindow(QSize(340, 300));
    auto* label = new QLabel(QStringLiteral("Date of birth"), window);
    label->move(20, 16);
    auto* field = new DateEdit(window);
    field->setGeometry(20, 40, 200, 30);
    // The maximum lies a week after the chosen date, so the calendar opens on a month with days on
    // both sides of the limit.
    field->setMaximumDate(QDate(2024, 3, 15));
    field->setDate(QDate(2024, 3, 8));
    label->show();
    field->show();
    field->showPopupCalendar();
    CalendarPopup* popup = field->calendarPopup();
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(window);
}

KIVO_SCREENSHOT("date-edit-invalid")
{
    QWidget* window = stage.blankWindow(QSize(340, 110));
    auto* field = new DateEdit(window);
    field->setGeometry(20, 20, 200, 30);
    // No order of day and month makes this a date, since 45 can be neither.
    field->setText(QStringLiteral("13/45/2020"));
    // Left untouched, to show the ordinary look below the field in its invalid state.
    auto* good = new DateEdit(window);
    good->setGeometry(20, 60, 200, 30);
    field->show();
    good->show();
    return stage.grab(window);
}

KIVO_SCREENSHOT("progress-bar-popup")
{
    QWidget* window = stage.blankWindow(QSize(480, 140));
    auto* popup = new ProgressBarPopup(window);
    popup->setValue(62);
    popup->move(window->mapToGlobal(QPoint(23, 30)));
    popup->show();
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(window);
}

KIVO_SCREENSHOT("progress-widget")
{
    QWidget* window = stage.blankWindow(QSize(400, 131));
    auto* widget = new ProgressWidget(window);
    // The window has no layout, so the widget is sized to fill it by hand.
    widget->setGeometry(window->rect());
    widget->setMaximum(100);
    widget->setValue(45);
    widget->show();
    // Waits for the inner bar itself to reach 45 of 100, not just for the widget to be visible, so
    // the grab cannot catch an earlier value.
    stage.waitFor([widget] { return widget->progressBar()->value() == 45; });
    return stage.grab(window);
}
