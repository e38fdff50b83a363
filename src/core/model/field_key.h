#pragma once

#include <QString>
#include <QStringView>

namespace pelorin {

struct ReviewField;

// The keys of the record's text fields: the one place their names are
// written. The field table (model/article.h), the analysis prompt, the
// clean-up, the evidence views and the vector store name a field through these.
namespace field_key {
inline constexpr QStringView title = u"title";
inline constexpr QStringView authors = u"authors";
inline constexpr QStringView year = u"year";
inline constexpr QStringView journal = u"journal";
inline constexpr QStringView reference = u"reference";
inline constexpr QStringView summary = u"summary";
inline constexpr QStringView identified_research_gaps = u"identified_research_gaps";
inline constexpr QStringView research_problem = u"research_problem";
inline constexpr QStringView theories_frameworks = u"theories_frameworks";
inline constexpr QStringView key_constructs_concepts = u"key_constructs_concepts";
inline constexpr QStringView methodology = u"methodology";
inline constexpr QStringView key_findings = u"key_findings";
inline constexpr QStringView pdf_path = u"pdf_path";
inline constexpr QStringView pdf_sha256 = u"pdf_sha256";
} // namespace field_key

// The declared type of a field's column in journal_reviews ("TEXT",
// "VARCHAR NOT NULL"), from the field table.
QString column_sql_type(const ReviewField &field);

} // namespace pelorin
