/*
 * Builds the sentence for a participants event in order: who acted, the verb, the people
 * concerned, the closing words. Names are looked up at each call, so the text follows the user
 * table as it is now.
 */
#include "models/ConversationEvent.h"

#include "models/ContactLookup.h"
#include "models/KivoUser.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

QString ConversationEvent::toString() const
{
    Q_ASSERT(!QCoreApplication::instance() ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    const auto lookup = ContactLookup::instance();
    const QSqlDatabase connection = ContactLookup::mainConnection();

    QString text;
    const QString myKivoId = lookup->myKivoId();
    // Without the empty test, an event with no originator would read "You" before login, when both
    // ids are empty.
    if (!myKivoId.isEmpty() && originatorKivoId == myKivoId) {
        text = QStringLiteral("You");
    } else {
        const KivoUser actor = lookup->userById(originatorKivoId, connection);
        if (!actor.kivoId.isEmpty())
            text = actor.displayNameLastFirst();
        else if (!originatorKivoId.isEmpty())
            text = QStringLiteral("Kivo ID ") + originatorKivoId; // not in the user table (yet)
        else
            text = QStringLiteral("unknown");
    }

    text += QLatin1Char(' ');
    if (type == ParticipantsAdded)
        text += QLatin1String("added");
    else if (type == ParticipantsRemoved)
        text += QLatin1String("removed");
    text += QLatin1Char(' ');

    if (type == ParticipantsAdded || type == ParticipantsRemoved) {
        QStringList names;
        // Empty parts are kept and each gives a name: "a;;b" yields three names with "unknown" in
        // the middle, and an empty payload yields a single "unknown".
        for (const QString& kivoId : payload.split(QLatin1Char(';'))) {
            const KivoUser user = kivoId.isEmpty() ? KivoUser() : lookup->userById(kivoId, connection);
            names << (user.kivoId.isEmpty() ? QStringLiteral("unknown") : user.displayNameLastFirst());
        }
        text += names.join(QLatin1String(", "));
        text += type == ParticipantsAdded ? QLatin1String(" to") : QLatin1String(" from");
    }
    text += QLatin1String(" the conversation.");
    return text;
}
