// The hint frame asks the service whether the shown person is still a
// contact: a "no" for the person shown closes it, a late answer about someone
// shown before changes nothing.
#include "SignedInWebTest.h"

#include "dao/KivoUserDao.h"
#include "models/KivoUser.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/RichText.h"

#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>

namespace kivo::test {
namespace {

// The service answers over TLS on loopback; on a loaded machine that can take
// a while.
template <typename Condition> bool waitFor(Condition&& condition)
{
    return processEventsUntil(std::forward<Condition>(condition), 15000);
}

class HintFrameContactCheckTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        QApplication::setQuitOnLastWindowClosed(false);
        for (const char* id : {"u101", "gone"}) {
            KivoUser user;
            user.kivoId = QLatin1String(id);
            user.firstName = QStringLiteral("Pat");
            user.lastName = QLatin1String(id);
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(user, db()));
        }
        // Every message box is noted and closed.
        QObject::connect(&poll, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->accept();
            }
        });
        poll.start(5);
    }

    void TearDown() override
    {
        poll.stop();
        QApplication::setQuitOnLastWindowClosed(true);
        SignedInWebTest::TearDown();
    }

    QTimer poll;
    QStringList boxes;
};

TEST_F(HintFrameContactCheckTest, NoLongerAContactClosesTheFrameOnlyForThePersonShown)
{
    NewConversationHintFrame frame;
    frame.setWebClient(client.get());
    QSignalSpy closed(&frame, &NewConversationHintFrame::closeClicked);

    frame.setToKivoId(QStringLiteral("gone"), Conversation::NotBroadcast);
    ASSERT_TRUE(waitFor([&] { return closed.count() == 1; }));
    EXPECT_EQ(boxes,
              QStringList{RichText::fromPlainText(QStringLiteral("gone, Pat is no longer a contact"))});

    // Asked about "gone", then showing Bob before the answer arrives.
    frame.setToKivoId(QStringLiteral("gone"), Conversation::NotBroadcast);
    frame.setToKivoId(QStringLiteral("u101"), Conversation::NotBroadcast);
    ASSERT_TRUE(waitFor([&] {
        return service.requests(QStringLiteral("get_contact_info")).size() == 3 && client->outstandingRequestCount() == 0;
    }));
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(boxes.size(), 1);
}

} // namespace
} // namespace kivo::test
