#pragma once

#include <QString>
#include <QVariantMap>

// The signed-in user's credentials and the passwords derived from them.
struct UserCredentials
{
    // Base64 (with padding) of the password's Latin-1 bytes when every
    // character is Latin-1, which is what the web server has always received,
    // else of its UTF-8 bytes (Latin-1 would turn the others into "?").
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
