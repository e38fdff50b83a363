#include "ai/field_cleanup.h"

#include <stdexcept>

namespace pelorin {

namespace cleanup {

QStringList required_keys()
{
    return {QStringLiteral("title"), QStringLiteral("authors"), QStringLiteral("year"),
            QStringLiteral("journal"), QStringLiteral("reference"), QStringLiteral("summary"),
            QStringLiteral("identified_research_gaps"), QStringLiteral("research_problem"),
            QStringLiteral("theories_frameworks"), QStringLiteral("key_constructs_concepts"),
            QStringLiteral("methodology"), QStringLiteral("key_findings")};
}

QStringList critical_keys()
{
    return {QStringLiteral("authors"), QStringLiteral("year"), QStringLiteral("journal"),
            QStringLiteral("title"), QStringLiteral("reference")};
}

} // namespace cleanup

QString _remove_extra_quotes(const QString &text) { return text.trimmed(); }

nlohmann::ordered_json _post_process_article_data(const nlohmann::ordered_json &article_data)
{
    if (!article_data.is_object())
        throw std::invalid_argument("article data is not an object");
    return article_data;
}

nlohmann::ordered_json _repair_article_fields(const nlohmann::ordered_json &article_data, const QString &)
{
    return article_data;
}

nlohmann::ordered_json _validate_article_fields(const nlohmann::ordered_json &data) { return data; }

nlohmann::ordered_json _recover_theories_from_gpt_fields(const nlohmann::ordered_json &data) { return data; }

nlohmann::ordered_json _enforce_theories_frameworks(const nlohmann::ordered_json &data, const QString &)
{
    return data;
}

nlohmann::ordered_json _enforce_key_constructs_concepts(const nlohmann::ordered_json &data, const QString &)
{
    return data;
}

} // namespace pelorin
