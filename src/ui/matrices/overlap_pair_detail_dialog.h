#pragma once

#include "evidence/overlap_grid.h"

#include <QDialog>
#include <QStringList>

#include <functional>

class QTextBrowser;

namespace pelorin::ui {

// The values two sources share and the values found in only one of them,
// with buttons to open either article's details or PDF.
class OverlapPairDetailDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OverlapPairDetailDialog)

public:
    OverlapPairDetailDialog(const OverlapPairDetail &pair_detail, const QString &source_a_label,
        const QString &source_b_label, const QStringList &included_fields, QWidget *parent = nullptr,
        std::function<void(qint64)> open_article_callback = {}, std::function<bool(qint64)> open_pdf_callback = {});

    const OverlapPairDetail &pair_detail() const { return m_detail; }

    // The HTML of the evidence view.
    static QString evidence_html(const OverlapPairDetail &detail, const QStringList &included_fields);

private:
    void open_details(qint64 id);
    void open_pdf(qint64 id);

    OverlapPairDetail m_detail;
    std::function<void(qint64)> m_openArticle;
    std::function<bool(qint64)> m_openPdf;
};

} // namespace pelorin::ui
