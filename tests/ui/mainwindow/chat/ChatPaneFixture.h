#pragma once

#include "ActiveUser.h"
#include "ChatPageTexts.h"
#include "ChatStoreTest.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoGroupDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/TableContactLookup.h"
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "sip/KivoSip.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"

#include <QApplication>
#include <QTextEdit>
#include <QWebFrame>
#include <QWebView>

namespace kivo::test {

// The pane over a copy of a migrated database on the main connection: the
// signed-in user "ME", Bob ("B2") with a conversation, no chat engine. The
// records name users and groups from these tables, as in a session.
class ChatPaneFixture : public ChatStoreTest
{
protected:
    void SetUp() override
    {
        ChatStoreTest::SetUp();
        TableContactLookup::install();
        QApplication::setQuitOnLastWindowClosed(false);
        ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("B2"), SipContact::User));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(
            user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker")), db()));
        pane = std::make_unique<ChatWidget>();
        pane->resize(920, 758);
    }

    void TearDown() override
    {
        pane.reset();
        offline.reset();
        QApplication::setQuitOnLastWindowClosed(true);
        ContactLookup::setInstance(nullptr);
        ChatStoreTest::TearDown();
    }

    static KivoUser user(const QString& kivoId, const QString& first, const QString& last)
    {
        return activeUser(kivoId, first, last);
    }

    void group(const QString& kivoId, const QString& name, int type = KivoGroup::Regular)
    {
        ASSERT_NO_FATAL_FAILURE(contact(kivoId, SipContact::Group));
        KivoGroup g;
        g.kivoId = kivoId;
        g.name = name;
        g.groupType = type;
        ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
    }

    // The multiparty chat as the service's copy left it; its key row comes with it.
    static void storeMultiparty(const std::string& kivoId,
                                const QList<std::pair<const char*, const char*>>& people)
    {
        kx::Multiparty chat;
        chat.kivoId = kivoId;
        chat.name = "Handover";
        for (const auto& person : people)
            chat.participants.insert(kx::Multiparty::Participant(person.first, person.second));
        ASSERT_TRUE(MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOrUpdate));
    }

    // The chat engine over a SIP layer that is not started, signed in as the
    // user and attached to the pane; it writes read marks and the like.
    core::connect::RiruDodevar& attachOfflineEngine()
    {
        offline = std::make_unique<OfflineEngine>();
        offline->engine.setDatabase(db());
        KivoUser me;
        me.kivoId = myId;
        offline->engine.setUser(me);
        pane->setRiruDodevar(&offline->engine);
        return offline->engine;
    }

    Ui_ChatWidget& ui() const { return *pane->form(); }
    QStringList shownTexts() const { return pageTexts(ui().webView2); }

    std::unique_ptr<ChatWidget> pane;

private:
    struct OfflineEngine
    {
        KivoSip sip;
        core::connect::RiruDodevar engine{nullptr, &sip, nullptr};
    };
    std::unique_ptr<OfflineEngine> offline;
};

} // namespace kivo::test
