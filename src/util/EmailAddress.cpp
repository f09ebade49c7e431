/*
 * Tests the whole text against one pattern, compiled at the first call and shared afterwards; \z
 * refuses even a trailing newline.
 */
#include "util/EmailAddress.h"

#include <QRegularExpression>

namespace EmailAddress {

bool isValid(const QString& text)
{
    static const QRegularExpression email(
        QStringLiteral("\\A[^\\s@]+@(?:[^\\s@.]+\\.)+[A-Za-z]{2,}\\z"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return email.match(text).hasMatch();
}

} // namespace EmailAddress
