/*
 * Gives the two projection row types their key tables. Each table pairs a key with a pointer to a
 * member, and row_value walks it in order, returning the first member whose key matches. A key
 * that is in no table gives an invalid QVariant.
 */
#include "model/projection_rows.h"

#include "model/field_key.h"

namespace pelorin {

namespace {

using M = ArticleForMatrix;
// The array size must match the entry count. Keys that have no field_key constant ("id",
// "citation", "theory" and the like) are written inline. The search is linear and every key is
// distinct, so entry order changes no result.
const std::array<RowMember<M>, 12> MATRIX_MEMBERS {{
    {u"id", &M::id},
    {field_key::title, &M::title},
    {field_key::authors, &M::authors},
    {field_key::year, &M::year},
    {u"citation", &M::citation},
    {u"theory", &M::theory},
    {u"constructs", &M::constructs},
    {u"method", &M::method},
    {u"sample", &M::sample},
    {u"context", &M::context},
    {field_key::key_findings, &M::key_findings},
    {u"research_gap", &M::research_gap},
}};

using C = ComponentsRow;
// Sixteen keys over fifteen members: "research_gap" and the identified research gaps key both
// point at research_gap, so either key reads the same text.
const std::array<RowMember<C>, 16> COMPONENTS_MEMBERS {{
    {u"id", &C::id},
    {field_key::title, &C::title},
    {field_key::authors, &C::authors},
    {field_key::year, &C::year},
    {u"author_year", &C::author_year},
    {u"citation", &C::citation},
    {field_key::reference, &C::reference},
    {field_key::summary, &C::summary},
    {u"research_gap", &C::research_gap},
    {field_key::identified_research_gaps, &C::research_gap},
    {field_key::research_problem, &C::research_problem},
    {field_key::theories_frameworks, &C::theories_frameworks},
    {field_key::key_constructs_concepts, &C::key_constructs_concepts},
    {field_key::methodology, &C::methodology},
    {u"context", &C::context},
    {field_key::key_findings, &C::key_findings},
}};

} // namespace

QVariant ArticleForMatrix::value(QStringView key) const
{
    return row_value(*this, MATRIX_MEMBERS, key);
}

QString ComponentsRow::value(QStringView key) const
{
    // An unknown key's invalid QVariant turns into empty text, and id turns into its decimal text
    // (42 gives "42").
    return row_value(*this, COMPONENTS_MEMBERS, key).toString();
}

} // namespace pelorin
