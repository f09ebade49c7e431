#pragma once

#include "ChatStoreTest.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoGroupDao.h"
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

// What the chat page shows: the texts of its message fragments, in order.
inline QStringList pageTexts(QWebView* view)
{
    const QVariant texts = view->page()->mainFrame()->evaluateJavaScript(QStringLiteral(
        "(function() { var out = []; var nodes = document.querySelectorAll('#messages .message .message-text');"
        " for (var i = 0; i < nodes.length; ++i) out.push(nodes[i].textContent); return out; })()"));
    return texts.toStringList();
}

// The pane over a copy of a migrated database on the main connection: the
// signed-in user "ME", Bob ("B2") with a conversation, no chat engine.
class ChatPaneFixture : public ChatStoreTest
{
protected:
    void SetUp() override
    {
        ChatStoreTest::SetUp();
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
        ChatStoreTest::TearDown();
    }

    static KivoUser user(const QString& kivoId, const QString& first, const QString& last)
    {
        KivoUser u;
        u.kivoId = kivoId;
        u.firstName = first;
        u.lastName = last;
        u.email = first.toLower() + QStringLiteral("@example.test");
        u.accountStatus = KivoUser::Active;
        return u;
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
