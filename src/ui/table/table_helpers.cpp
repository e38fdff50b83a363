/*
 * Two helpers for the library table: one cuts parenthesised parts out of text, and one loads an
 * icon from the assets folder with a theme icon as fallback.
 */
#include "table/table_helpers.h"

#include "config/config.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace pelorin::ui {

QString strip_parentheses(const QString &text)
{
    if (!text.contains(QLatin1Char('(')))
        return text.trimmed();
    // The lazy .*? ends each part at its own first ')', so "A (x) B (y)" becomes "A B" rather than
    // "A", which a greedy match up to the last ')' would give.
    static const QRegularExpression parenthesised(
        QStringLiteral("\\s*\\(.*?\\)"), QRegularExpression::UseUnicodePropertiesOption);
    return QString(text).remove(parenthesised).trimmed();
}

QIcon safe_icon(const QString &filename)
{
    const QString path = QDir(config::assets_folder()).filePath(filename);
    if (QFileInfo::exists(path))
        return QIcon(path);
    return QIcon::fromTheme(QStringLiteral("document"));
}

} // namespace pelorin::ui
