#include "model/projection_rows.h"

namespace pelorin {

QString SynthesisRow::value(QStringView key) const
{
    if (key == u"id")
        return QString::number(id);
    if (key == u"title")
        return title;
    if (key == u"authors")
        return authors;
    if (key == u"year")
        return year;
    if (key == u"citation")
        return citation;
    if (key == u"theory")
        return theory;
    if (key == u"constructs")
        return constructs;
    if (key == u"method")
        return method;
    if (key == u"sample")
        return sample;
    if (key == u"context")
        return context;
    if (key == u"key_findings")
        return key_findings;
    if (key == u"research_gap")
        return research_gap;
    return {};
}

QString ComponentsRow::value(QStringView key) const
{
    if (key == u"id")
        return QString::number(id);
    if (key == u"title")
        return title;
    if (key == u"authors")
        return authors;
    if (key == u"year")
        return year;
    if (key == u"reference")
        return reference;
    if (key == u"summary")
        return summary;
    if (key == u"research_gap")
        return research_gap;
    if (key == u"research_problem")
        return research_problem;
    if (key == u"theories_frameworks")
        return theories_frameworks;
    if (key == u"key_constructs_concepts")
        return key_constructs_concepts;
    if (key == u"methodology")
        return methodology;
    if (key == u"context")
        return context;
    if (key == u"key_findings")
        return key_findings;
    return {};
}

} // namespace pelorin
