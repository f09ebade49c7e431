/*
 * Prepares tests of a recipient field: a database with known users, a window with the field in it,
 * and helpers that read and click the completion popup and the chips. SetUp() stores the users; a
 * test then calls showField(), which has to come before the helpers that use the field. From there
 * the test types or clicks, and reads the result through offeredNames() and chipNames().
 * TearDown() destroys the window before the base class takes its part down.
 */
#pragma once

#include "completion/KexiCompleter.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/TableContactLookup.h"
#include "ui/models/ContactListViewDelegate.h"
#include "ui/models/UserListModel.h"
#include "widget/AvatarWidget.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"
#include "widget/FlowLayout.h"

#include "DaoTest.h"
#include "EventLoopWait.h"
#include "Typing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace kivo::test {

// A recipient field in a shown, active window over a migrated database that
// holds the users below; the signed-in user is Jody Mine.
class RecipientFieldTest : public DaoTest
{
protected:
    void SetUp() override
    {
        DaoTest::SetUp();
        TableContactLookup::install();
        KivoUserDao::setMyId(QStringLiteral("u-me"));
        store(QStringLiteral("u-joan"), QStringLiteral("Joan"), QStringLiteral("Johnson"));
        store(QStringLiteral("u-john"), QStringLiteral("John"), QStringLiteral("Jones"));
        store(QStringLiteral("u-joanna"), QStringLiteral("Joanna"), QString());
        store(QStringLiteral("u-jolene"), QStringLiteral("Jolene"), QString());
        store(QStringLiteral("u-me"), QStringLiteral("Jody"), QStringLiteral("Mine"));
        store(QStringLiteral("u-pat"), QStringLiteral("Pat"), QStringLiteral("Jobs"), true);
        // Gives twenty people who share a first name, from "Ann Zed01" to "Ann Zed20". The number
        // is padded to two digits in the name only, so the names sort in number order, while the
        // ids run from "u-zed1" to "u-zed20".
        for (int i = 1; i <= 20; ++i)
            store(QStringLiteral("u-zed%1").arg(i), QStringLiteral("Ann"), QStringLiteral("Zed%1").arg(i, 2, 10, QLatin1Char('0')));
        // Forgets what the preparation logged, so a test that reads the log sees its own entries.
        LogCapture::instance().clear();
    }

    void TearDown() override
    {
        // The window owns the field, so this deletes both while the database is still set up;
        // `field` must not be used afterwards.
        window.reset();
        // The signed-in id is static and outlives the fixture, so it is emptied for the next test.
        KivoUserDao::setMyId(QString());
        DaoTest::TearDown();
    }

    // A failed insert is recorded as a test failure, but the user is returned all the same.
    KivoUser store(const QString& id, const QString& first, const QString& last, bool pagerOnly = false)
    {
        KivoUser u = user(id);
        u.firstName = first;
        u.lastName = last;
        u.profession = QStringLiteral("Nurse");
        u.isPagerOnlyUser = pagerOnly;
        EXPECT_TRUE(KivoUserDao::insertOrUpdate(u, db()));
        return u;
    }

    // Fills in the id and the type only, so the contact brings no name along.
    static KivoContact contactOf(const QString& id)
    {
        KivoContact contact;
        contact.kivoId = id;
        contact.contactType = SipContact::User;
        return contact;
    }

    // The field, `width` wide, in a shown window, its entry line focused.
    ContactTextEdit& showField(int width = 600)
    {
        // A second call replaces the window and deletes the earlier field with it, so references
        // to that field end here.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        field = new ContactTextEdit(window.get());
        layout->addWidget(field);
        // The stretch takes the spare height, which keeps the field at the top.
        layout->addStretch();
        window->resize(width, 300);
        window->show();
        QApplication::setActiveWindow(window.get());
        // A widget gets the keyboard focus only in an active window, so this wait has to come
        // before setFocus().
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        field->lineEdit()->setFocus();
        EXPECT_TRUE(processEventsUntil([&] { return field->lineEdit()->hasFocus(); }));
        // The focus has the people read on the database thread.
        EXPECT_TRUE(processEventsUntil([&] { return field->lineEdit()->candidatesLoaded(); }));
        return *field;
    }


    QAbstractItemView* popup() const { return field->completer()->popup(); }
    bool popupShown() const { return popup()->isVisible(); }

    // Reads the completion model, which holds the rows matching what was typed, and not the whole
    // source model.
    QStringList offeredNames() const
    {
        QStringList names;
        const QAbstractItemModel* model = field->completer()->completionModel();
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row, 0).data().toString();
        return names;
    }

    // visualRect() is in the viewport's coordinates, which is why the click goes there and not to
    // the view. The row has to be scrolled into view.
    void clickRow(int row)
    {
        const QModelIndex index = popup()->model()->index(row, 0);
        QTest::mouseClick(popup()->viewport(), Qt::LeftButton, Qt::NoModifier, popup()->visualRect(index).center());
    }

    static void clickCloseMark(AvatarWidget* chip)
    {
        // The click is sent to the chip and not to the label. The label's geometry is in its
        // parent's coordinates, so the point is right as long as the label sits directly in the
        // chip.
        QTest::mouseClick(chip, Qt::LeftButton, Qt::NoModifier,
                          chip->findChild<QLabel*>(QStringLiteral("closeLabel"))->geometry().center());
        // A closed chip is deleted once control is back in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QStringList chipNames() const
    {
        QStringList names;
        for (const AvatarWidget* chip : field->chips())
            names << chip->name();
        return names;
    }

    std::unique_ptr<QWidget> window;
    // Null until showField() has run; owned by the window.
    ContactTextEdit* field = nullptr;
};

} // namespace kivo::test
