#pragma once

#include <QString>
#include <QVariantMap>

// The signed-in user's credentials and the passwords derived from them.
struct UserCredentials
{
    // Base64 (with padding) of the password's UTF-8 bytes, as the web server
    // takes it. Every character counts: two passwords that differ never
    // encode alike.
    QString passwordWeb() const;
    // The SIP digest password: the first 25 characters of the lower-case
    // hexadecimal MD5 of the password's UTF-8 bytes.
    QString passwordSip() const;

    // "email", "password" and "kivoId"; kept, encrypted, for the next offline login.
    QVariantMap toMap() const;
    static UserCredentials fromMap(const QVariantMap& map);

    QString userName; // the e-mail address used to log in
    QString kivoId;
    QString password; // in clear
};
