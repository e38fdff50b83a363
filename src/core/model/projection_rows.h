#pragma once

#include <QString>
#include <QStringView>

namespace pelorin {

// Synthesis projection row (synthesis matrix, overlap grid). Text values are
// trimmed; a null field reads as empty text.
struct SynthesisRow
{
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString citation;
    QString theory;
    QString constructs;
    QString method;
    QString sample; // always empty: records have no sample field
    QString context;
    QString key_findings;
    QString research_gap;

    // The value of a key ("title", "theory", ...); unknown keys give empty text.
    QString value(QStringView key) const;
};

// Components projection row (components matrix, theme matrix).
struct ComponentsRow
{
    qint64 id = 0;
    QString title;
    QString authors;
    QString year;
    QString reference;
    QString summary;
    QString research_gap;
    QString research_problem;
    QString theories_frameworks;
    QString key_constructs_concepts;
    QString methodology;
    QString context;
    QString key_findings;

    QString value(QStringView key) const;
};

} // namespace pelorin
