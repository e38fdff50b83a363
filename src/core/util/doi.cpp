#include "util/doi.h"

#include <QRegularExpression>

namespace pelorin {

bool is_placeholder_doi(const QString &doi)
{
    const qsizetype slash = doi.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    // The suffix in pieces between separators; a piece made of template
    // letters, alone or around digits, is a template's stand-in for a number.
    static const QRegularExpression separators(QStringLiteral("[^0-9A-Za-z]+"));
    static const QRegularExpression placeholder(QStringLiteral("^[0-9]*[nNxX]{2,}[0-9]*$"));
    const QStringList pieces = doi.mid(slash + 1).split(separators, Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (placeholder.match(piece).hasMatch())
            return true;
    }
    return false;
}

} // namespace pelorin
