#pragma once

#include "ActiveUser.h"
#include "SignedInWebTest.h"

#include "dao/KivoUserDao.h"
#include "models/KivoUser.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

namespace kivo::test {

// Alice signed in to the test service (SignedInWebTest) with her own row and
// Bob's stored, for the widgets of the main window and the roster.
class SignedInUiTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        // Message boxes and popups come and go with no other window shown:
        // the last of them closing must not end the test program's loops.
        QApplication::setQuitOnLastWindowClosed(false);
        KivoUserDao::setMyId(QStringLiteral("u100"));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("u100"), QStringLiteral("Alice"),
                                                     QStringLiteral("Archer")),
                                                db()));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("u101"), QStringLiteral("Bob"),
                                                     QStringLiteral("Baker")),
                                                db()));
    }

    void TearDown() override
    {
        KivoUserDao::setMyId(QString());
        QApplication::setQuitOnLastWindowClosed(true);
        SignedInWebTest::TearDown();
    }

    // An active member shown online, as the widgets of a session see their contacts.
    static KivoUser user(const QString& kivoId, const QString& first, const QString& last)
    {
        KivoUser user = activeUser(kivoId, first, last);
        user.presenceStatus = KivoUser::Online;
        return user;
    }

    KivoUser stored(const QString& kivoId)
    {
        return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, db());
    }

    // The requests of the operation the service has received so far.
    QList<HttpRequest> sent(const QString& operation) { return service.requests(operation); }
};

// Answers the next modal message box with OK and keeps its text; bounded.
class MessageBoxCatcher
{
public:
    MessageBoxCatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_title = box->windowTitle();
                m_text = box->text();
                box->accept();
                m_timer.stop();
            } else if (m_deadline.hasExpired()) {
                m_timer.stop();
            }
        });
        m_deadline = QDeadlineTimer(10000);
        m_timer.start();
    }

    QString title() const { return m_title; }
    QString text() const { return m_text; }

private:
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    QString m_title;
    QString m_text;
};

} // namespace kivo::test
