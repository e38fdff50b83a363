#pragma once

#include "evidence/theme_matrix_service.h"
#include "model/field_key.h"

#include <QDialog>

#include <array>
#include <optional>
#include <utility>

class QLabel;
class QPlainTextEdit;

namespace pelorin::ui {

// The whole text of every stored field in which a theme was found in one
// article, grouped by field. Centred over its parent; the caller runs it
// modally.
class ThemeEvidenceDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeEvidenceDialog)

public:
    // Field name -> section label, in section order. Other fields follow in
    // alphabetical order, labelled with their name.
    static constexpr std::array<std::pair<QStringView, QStringView>, 5> FIELD_LABELS {{
        {field_key::theories_frameworks, u"Theories / Frameworks"},
        {field_key::key_constructs_concepts, u"Key Constructs / Concepts"},
        {field_key::identified_research_gaps, u"Identified Research Gaps"},
        {field_key::research_problem, u"Research Problem"},
        {field_key::key_findings, u"Key Findings"},
    }};

    ThemeEvidenceDialog(QWidget *parent, const QString &theme_label, const QString &article_citation,
        const std::optional<ThemeEvidenceSummary> &summary);

    // The text shown in the box.
    static QString evidence_text(const std::optional<ThemeEvidenceSummary> &summary);
    // The rich-text header line.
    static QString header_html(const QString &theme_label, const QString &article_citation);

    QString header_text() const;
    QString body_text() const;

private:
    QLabel *m_header = nullptr;
    QPlainTextEdit *m_text = nullptr;
};

} // namespace pelorin::ui
