// What the fax choosers say holds numbers and names a user typed: both kinds
// of prompt show them as written, never as markup.
#include "ShownText.h"
#include "ui/fax/FaxContactPrompts.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace kivo::test {
namespace {

const QString typed = QStringLiteral("Cannot fax <b>+1 555</b> & <script>window.x=1</script> <img src=x>");

// Ends the next prompt that shows, keeping what it shows; polled, since the
// prompt's own loop runs while it waits.
class PromptReader
{
public:
    PromptReader()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                shown << shownOfAutomaticText(box->text());
                box->done(QMessageBox::No);
            } else if (auto* sheet = qobject_cast<PopupSheet*>(modal)) {
                shown << (sheet->infoTextIsMarkup() ? shownOfAutomaticText(sheet->infoText()) : sheet->infoText());
                sheet->done(0);
            }
        });
        m_poll.start(5);
    }

    QStringList shown;

private:
    QTimer m_poll;
};

TEST(FaxContactPromptsTest, WarningsAndQuestionsShowTheTextAsWritten)
{
    QWidget host;
    host.resize(400, 300);
    host.show();
    struct Case
    {
        const char* name;
        FaxContactPrompts prompts;
    };
    const std::vector<Case> cases = {
        {"message boxes", FaxContactPrompts::messageBoxesOver(&host)},
        {"popup sheets", FaxContactPrompts::sheetsOver([&host] { return &host; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PromptReader reader;
        c.prompts.warn(typed);
        EXPECT_FALSE(c.prompts.ask(typed));
        EXPECT_EQ(reader.shown, (QStringList{typed, typed}));
    }
}

} // namespace
} // namespace kivo::test
