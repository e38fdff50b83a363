/*
 * Shows how one pair of sources compares, as a modal window with both source labels, the
 * shared-value count, an HTML view of the evidence and buttons to open each source. evidence_html
 * builds three sections (shared, only in A, only in B) from the pair detail, listing values field
 * by field in the order of included_fields. The four open buttons hand the pair's article ids to
 * the callbacks given to the constructor; a button is disabled when its callback is empty, and
 * failures inside a callback are caught here.
 */
#include "matrices/overlap_pair_detail_dialog.h"

#include "common/prompts.h"
#include "common/style.h"
#include "evidence/synthesis_matrix.h"
#include "util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// Opening HTML fragments; section() closes each one with "</div>" or "</ul>".
const QString HEADING = QStringLiteral("<div style='color:") + style::evidence_heading
    + QStringLiteral("; font-size:14px; font-weight:700; margin-top:10px;'>");
const QString SUB_HEADING = QStringLiteral("<div style='font-weight:700; color:") + style::evidence_value_text
    + QStringLiteral("; margin-top:8px;'>");
const QString LIST = QStringLiteral("<ul style='margin-top:4px; margin-bottom:8px;'>");
const QString MUTED
    = QStringLiteral("<div style='color:") + style::evidence_muted_text + QStringLiteral("; font-size:12px;'>");

// Fields with no values are skipped; if every field is empty the section shows when_empty in muted
// text, so a heading never stands alone.
QString section(
    const QString &heading, const OverlapFieldValues &values, const QStringList &fields, const QString &when_empty)
{
    // Every heading, field label and value is escaped, so extracted text appears as plain text
    // rather than markup.
    QString html = HEADING + text::escape_html(heading) + QStringLiteral("</div>");
    bool any = false;
    for (const QString &field : fields) {
        const QStringList items = values.value(field);
        if (items.isEmpty())
            continue;
        any = true;
        html += SUB_HEADING + text::escape_html(FIELD_LABELS.value(field, field)) + QStringLiteral("</div>") + LIST;
        for (const QString &item : items)
            html += QStringLiteral("<li>") + text::escape_html(item) + QStringLiteral("</li>");
        html += QStringLiteral("</ul>");
    }
    if (!any)
        html += MUTED + text::escape_html(when_empty) + QStringLiteral("</div>");
    return html;
}

QPushButton *make_button(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Without auto-default a focused open button does not take Enter; Close is made the default
    // instead.
    button->setAutoDefault(false);
    return button;
}

} // namespace

QString OverlapPairDetailDialog::evidence_html(const OverlapPairDetail &detail, const QStringList &included_fields)
{
    // Source A and B follow the pair detail's own order, which also gives the ids bound to the A
    // and B buttons.
    return QStringLiteral("<div style='color:") + style::evidence_value_text + QStringLiteral("; font-size:12px;'>")
        + section(QStringLiteral("Shared values"), detail.shared_by_field(), included_fields,
            QStringLiteral("No shared extracted values across the selected fields."))
        + section(QStringLiteral("Only in source A"), detail.only_a_by_field(), included_fields, QStringLiteral("None"))
        + section(QStringLiteral("Only in source B"), detail.only_b_by_field(), included_fields, QStringLiteral("None"))
        + QStringLiteral("</div>");
}

OverlapPairDetailDialog::OverlapPairDetailDialog(const OverlapPairDetail &pair_detail, const QString &source_a_label,
    const QString &source_b_label, const QStringList &included_fields, QWidget *parent,
    std::function<void(qint64)> open_article_callback, std::function<bool(qint64)> open_pdf_callback)
    : QDialog(parent)
    , m_detail(pair_detail)
    , m_openArticle(std::move(open_article_callback))
    , m_openPdf(std::move(open_pdf_callback))
{
    setWindowTitle(QStringLiteral("Shared Evidence Between Sources"));
    // Adds minimise and maximise buttons so the long evidence list can be viewed larger.
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    setModal(true);
    setMinimumSize(900, 560);

    auto *layout = new QVBoxLayout(this);
    auto *label_a = new QLabel(QStringLiteral("Source A: ") + source_a_label, this);
    label_a->setObjectName(QStringLiteral("sourceALabel"));
    label_a->setWordWrap(true);
    layout->addWidget(label_a);
    auto *label_b = new QLabel(QStringLiteral("Source B: ") + source_b_label, this);
    label_b->setObjectName(QStringLiteral("sourceBLabel"));
    label_b->setWordWrap(true);
    layout->addWidget(label_b);
    auto *count
        = new QLabel(QStringLiteral("Shared extracted values: ") + QString::number(m_detail.shared_count()), this);
    count->setObjectName(QStringLiteral("sharedCountLabel"));
    count->setStyleSheet(QStringLiteral("color: ") + style::evidence_muted_text + QStringLiteral("; font-size: 11px;"));
    layout->addWidget(count);

    auto *evidence = new QTextBrowser(this);
    evidence->setObjectName(QStringLiteral("evidenceView"));
    evidence->setReadOnly(true);
    evidence->setHtml(evidence_html(m_detail, included_fields));
    layout->addWidget(evidence, 1);

    auto *buttons = new QHBoxLayout;
    QPushButton *details_a = make_button(QStringLiteral("Open source A details"), QStringLiteral("openADetails"), this);
    QPushButton *pdf_a = make_button(QStringLiteral("Open source A PDF"), QStringLiteral("openAPdf"), this);
    QPushButton *details_b = make_button(QStringLiteral("Open source B details"), QStringLiteral("openBDetails"), this);
    QPushButton *pdf_b = make_button(QStringLiteral("Open source B PDF"), QStringLiteral("openBPdf"), this);
    QPushButton *close = make_button(QStringLiteral("Close"), QStringLiteral("closeButton"), this);
    close->setDefault(true);
    buttons->addWidget(details_a);
    buttons->addWidget(pdf_a);
    buttons->addSpacing(12);
    buttons->addWidget(details_b);
    buttons->addWidget(pdf_b);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // An empty callback disables its buttons; open_details and open_pdf still check again before
    // calling.
    details_a->setEnabled(bool(m_openArticle));
    details_b->setEnabled(bool(m_openArticle));
    pdf_a->setEnabled(bool(m_openPdf));
    pdf_b->setEnabled(bool(m_openPdf));
    // The ids are read once and captured by value in each button's lambda.
    const qint64 a = m_detail.article_a_id();
    const qint64 b = m_detail.article_b_id();
    connect(details_a, &QPushButton::clicked, this, [this, a] { open_details(a); });
    connect(details_b, &QPushButton::clicked, this, [this, b] { open_details(b); });
    connect(pdf_a, &QPushButton::clicked, this, [this, a] { open_pdf(a); });
    connect(pdf_b, &QPushButton::clicked, this, [this, b] { open_pdf(b); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    resize(980, 640);
}

void OverlapPairDetailDialog::open_details(qint64 id)
{
    if (!m_openArticle)
        return;
    // An exception from the callback is swallowed and the dialog stays open.
    try {
        m_openArticle(id);
    } catch (...) {
        // A failing details window leaves this dialog as it is.
    }
}

void OverlapPairDetailDialog::open_pdf(qint64 id)
{
    if (!m_openPdf)
        return;
    // Both a false return and an exception count as a failure, and either one shows the same
    // message.
    bool opened = false;
    try {
        opened = m_openPdf(id);
    } catch (...) {
        opened = false;
    }
    if (!opened)
        Prompts::information(
            this, QStringLiteral("Open PDF"), QStringLiteral("The PDF for this source could not be opened."));
}

} // namespace pelorin::ui
