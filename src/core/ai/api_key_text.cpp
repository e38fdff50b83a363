#include "ai/api_key_text.h"

#include <QRegularExpression>

namespace pelorin {

bool api_key_has_invalid_characters(const QString &key)
{
    for (const QChar c : key) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return true;
        default:
            if (c.isSpace())
                return true;
        }
    }
    return false;
}

QString redact_secrets(const QString &text, const QString &api_key)
{
    QString redacted = text;
    const QString key = api_key.trimmed();
    if (!key.isEmpty())
        redacted.replace(key, QStringLiteral("***"));
    static const QRegularExpression bearer(QStringLiteral("\\bBearer\\s+[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression secretKey(QStringLiteral("\\bsk-[A-Za-z0-9_\\-]{8,}"));
    redacted.replace(bearer, QStringLiteral("Bearer ***"));
    redacted.replace(secretKey, QStringLiteral("sk-***"));
    return redacted;
}

} // namespace pelorin
