#pragma once

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "core/connect/RiruDodevar.h"
#include "dao/SipContactDao.h"
#include "db/Database.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "sip/KivoSip.h"

#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <memory>

// Bob signed in: his encrypted database in a temporary folder with contact
// rows for Alice and for himself (as after any login: without his own row a
// received message is parked, not stored), a SIP layer that is not started
// (signed in as Bob) and the chat engine on both, with the archive push every
// session has (no archive server is known). The benchmarks feed the layer's
// bridge or signals. Given a database file, the session opens a copy of it
// (made with the same key; migrated when older).
struct ChatEngineSession
{
    QTemporaryDir folder;
    std::unique_ptr<Database> database;
    std::unique_ptr<KivoSip> sip;
    std::unique_ptr<core::connect::PushMessageToKivoStorHelper> archive;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    bool ok = false;

    static QString hexKey() { return QStringLiteral("2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99"); }

    explicit ChatEngineSession(const QString& copyOf = QString())
    {
        const QString path = folder.filePath(QStringLiteral("kivo.db"));
        if (!copyOf.isEmpty()) {
            if (!QFile::copy(copyOf, path))
                return;
            // The file's cipher version beside it, as the database layer keeps it.
            const QString version = copyOf + QStringLiteral(".ini");
            if (QFile::exists(version) && !QFile::copy(version, path + QStringLiteral(".ini")))
                return;
        }
        database = std::make_unique<Database>();
        database->setDatabasePath(path);
        database->setEncryptionKeyHexString(hexKey());
        database->setMyKivoId(QStringLiteral("bob"));
        QString error;
        ok = database->open(&error);
        for (const char* id : {"alice", "bob"}) {
            SipContact contact(SipContact::User);
            contact.kivoId = QString::fromLatin1(id);
            ok = ok && SipContactDao::insertOrUpdate(contact, database->database());
        }
        sip = std::make_unique<KivoSip>();
        SipAccountSettings account;
        account.user.kivoId = QStringLiteral("bob");
        sip->setAccountSettings(account);
        sip->setDatabase(database->database());
        KivoUser bob;
        bob.kivoId = QStringLiteral("bob");
        archive = std::make_unique<core::connect::PushMessageToKivoStorHelper>(nullptr, bob);
        archive->setDatabase(database->database());
        engine = std::make_unique<core::connect::RiruDodevar>(archive.get(), sip.get(), nullptr);
        engine->setDatabase(database->database());
        engine->setUser(bob);
    }

    ~ChatEngineSession()
    {
        engine.reset();
        archive.reset();
        sip.reset();
        database.reset();
        KxDatabase::deleteDefaultInstance();
    }

    bool exec(const QString& statement) const
    {
        QSqlQuery query(database->database());
        return query.exec(statement);
    }

    // Of every message, or of those the condition holds for.
    qint64 messageRows(const QString& condition = QString()) const
    {
        QSqlQuery query(database->database());
        const QString where = condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition;
        return query.exec(QStringLiteral("SELECT COUNT(*) FROM message") + where) && query.next()
                   ? query.value(0).toLongLong()
                   : -1;
    }
};
