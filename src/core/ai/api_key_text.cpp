/*
 * Checks whether an API key holds characters that cannot go into a request header, and masks
 * key-like text before anything is written or shown. The check reads the key by Unicode category;
 * the masking replaces the exact trimmed key, then two general credential patterns.
 */
#include "ai/api_key_text.h"

#include <QRegularExpression>

namespace pelorin {

bool api_key_has_invalid_characters(const QString &key)
{
    // By code point, so that invisible characters outside the BMP (tags)
    // count too.
    for (const char32_t c : key.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate: // a lone surrogate
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            if (QChar::isSpace(c))
                return true;
        }
    }
    return false;
}

QString redact_secrets(const QString &text, const QString &api_key)
{
    QString redacted = text;
    const QString key = api_key.trimmed();
    // An empty key would match at every position, so only a non-empty key is replaced; the two
    // patterns below run either way.
    if (!key.isEmpty())
        redacted.replace(key, QStringLiteral("***"));
    static const QRegularExpression bearer(
        QStringLiteral("\\bBearer\\s+[^\\s\"',;]+"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression secretKey(QStringLiteral("\\bsk-[A-Za-z0-9_\\-]{8,}"));
    // The token ends at white space, a quote, a comma or a semicolon: "Bearer abc123, x" becomes
    // "Bearer ***, x".
    redacted.replace(bearer, QStringLiteral("Bearer ***"));
    redacted.replace(secretKey, QStringLiteral("sk-***"));
    return redacted;
}

} // namespace pelorin
