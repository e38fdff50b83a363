#pragma once

#include "model/article.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace pelorin {

// Text rules shared by the synthesis matrix and the overlap grid. Lengths and
// positions count code points.
namespace matrix_text {

// Theory and constructs: the fields whose labels are title-cased.
bool is_theory_like(const QString &field);
// Absent gives empty text; text stays; other values give their plain text form.
QString safe_str(const QVariant &value);
// Trim, then collapse every white-space run to one space.
QString normalise_text(const QString &text);
// Normalise, then strip spaces, commas, semicolons and colons at both ends.
QString clean_phrase(const QString &text);
// Lower-case ASCII words separated by single spaces; used to merge duplicates.
QString canonical_key(const QString &text);
// Upper-cases the first character of each word; short all-capital words stay.
QString to_title_case_preserving_acronyms(const QString &text);
// The text before the first ".", "!" or "?" that is followed by white space.
QString first_sentence(const QString &text);
// At most n characters; a longer text ends in "…".
QString clip_to_length(const QString &text, int n);
// Deletes every parenthesised group.
QString remove_parenthesised(const QString &text);
// Strips spaces, commas, semicolons and colons at both ends.
QString strip_punctuation(const QString &text);
// The short items of one stored field value.
QStringList flatten_to_items(const QVariant &value);
// The short label shown for a canonical label of the given field.
QString display_label_for_field(const QString &field, const QString &label);

// The citation of a converted row: the given citation when not empty, else
// authors, year and title (the non-empty ones) joined by ": ", else "Article <id>".
QString matrix_citation_label(
    const QString &citation, const QString &authors, const QString &year, const QString &title, qint64 id);
// The integer id of a row value; throws std::invalid_argument when it is not one.
qint64 article_id_from_value(const QVariant &value);
// The integer id of a stored row; throws std::invalid_argument when the row
// has no "id" or it is not an integer.
qint64 row_article_id(const ArticleDict &row);

// Copies each listed field that the row holds into article; the others keep
// their values.
template<typename Article>
void copy_present_fields(
    const ArticleDict &row, Article &article, std::initializer_list<std::pair<QStringView, QVariant Article::*>> fields)
{
    for (const auto &[key, member] : fields) {
        const QString name = key.toString();
        if (row.contains(name))
            article.*member = row.value(name);
    }
}

} // namespace matrix_text

} // namespace pelorin
