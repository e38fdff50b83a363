#include "model/projection_rows.h"

namespace pelorin {

namespace {

using M = ArticleForMatrix;
const std::array<RowMember<M>, 12> MATRIX_MEMBERS {{
    {u"id", &M::id},
    {u"title", &M::title},
    {u"authors", &M::authors},
    {u"year", &M::year},
    {u"citation", &M::citation},
    {u"theory", &M::theory},
    {u"constructs", &M::constructs},
    {u"method", &M::method},
    {u"sample", &M::sample},
    {u"context", &M::context},
    {u"key_findings", &M::key_findings},
    {u"research_gap", &M::research_gap},
}};

using C = ComponentsRow;
const std::array<RowMember<C>, 16> COMPONENTS_MEMBERS {{
    {u"id", &C::id},
    {u"title", &C::title},
    {u"authors", &C::authors},
    {u"year", &C::year},
    {u"author_year", &C::author_year},
    {u"citation", &C::citation},
    {u"reference", &C::reference},
    {u"summary", &C::summary},
    {u"research_gap", &C::research_gap},
    {u"identified_research_gaps", &C::research_gap},
    {u"research_problem", &C::research_problem},
    {u"theories_frameworks", &C::theories_frameworks},
    {u"key_constructs_concepts", &C::key_constructs_concepts},
    {u"methodology", &C::methodology},
    {u"context", &C::context},
    {u"key_findings", &C::key_findings},
}};

} // namespace

QVariant ArticleForMatrix::value(QStringView key) const
{
    return row_value(*this, MATRIX_MEMBERS, key);
}

QString ComponentsRow::value(QStringView key) const
{
    return row_value(*this, COMPONENTS_MEMBERS, key).toString();
}

} // namespace pelorin
