/*
 * Shows the evidence for one theme in one article as a rich-text header and a read-only box of
 * plain text. The constructor fills the widgets from two static helpers: header_html builds the
 * header, and evidence_text groups and orders the evidence. Because the helpers are static, the
 * same strings can be built without a dialog. header_text and body_text read back what the widgets
 * hold. When a parent is given, the dialog is centred over the parent's top-level window.
 */
#include "matrices/theme_evidence_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// Escapes the characters that rich text would read as markup, so labels and citations show as
// typed. The ampersand goes first, because escaping it later would turn "&lt;" into "&amp;lt;".
// Example: "A<B & C" becomes "A&lt;B &amp; C".
QString escape_angle_and_amp(QString text)
{
    text.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    text.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    text.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return text;
}

} // namespace

ThemeEvidenceDialog::ThemeEvidenceDialog(QWidget *parent, const QString &theme_label, const QString &article_citation,
    const std::optional<ThemeEvidenceSummary> &summary)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("themeEvidenceDialog"));
    setWindowTitle(QStringLiteral("Theme Evidence"));
    resize(800, 420);
    setMinimumSize(600, 320);

    auto *layout = new QVBoxLayout(this);
    m_header = new QLabel(header_html(theme_label, article_citation), this);
    m_header->setObjectName(QStringLiteral("evidenceHeader"));
    m_header->setTextFormat(Qt::RichText);
    m_header->setWordWrap(true);
    layout->addWidget(m_header);

    auto *note = new QLabel(QStringLiteral("Evidence for this theme in the selected article, grouped by source "
                                           "field. Text is taken directly from the article record."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("evidenceText"));
    m_text->setReadOnly(true);
    m_text->setPlainText(evidence_text(summary));
    layout->addWidget(m_text, 1);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *close = buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeButton"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Centres using the dialog's frame after the resize above: its centre is moved onto the centre
    // of the parent window's frame.
    if (parent) {
        QWidget *over = parent->window();
        QRect frame = frameGeometry();
        frame.moveCenter(over->frameGeometry().center());
        move(frame.topLeft());
    }
}

QString ThemeEvidenceDialog::header_html(const QString &theme_label, const QString &article_citation)
{
    return QStringLiteral("<b>Theme:</b> ") + escape_angle_and_amp(theme_label) + QStringLiteral("<br><b>Source:</b> ")
        + escape_angle_and_amp(article_citation);
}

QString ThemeEvidenceDialog::evidence_text(const std::optional<ThemeEvidenceSummary> &summary)
{
    if (!summary || summary->evidence_items.isEmpty())
        return QStringLiteral("No evidence items are available for this theme in this article.");

    // Known fields in their order, then any other field alphabetically.
    QMap<QString, QStringList> other_groups;
    // There is one list per FIELD_LABELS entry, at the same index, so known fields print in table
    // order. QMap keeps other fields sorted by name, which gives the alphabetical order for the
    // rest.
    QList<QStringList> known_groups(FIELD_LABELS.size());
    for (const EvidenceItem &item : summary->evidence_items) {
        QStringList *group = nullptr;
        for (size_t i = 0; i < FIELD_LABELS.size(); ++i)
            if (item.field_name == FIELD_LABELS[i].first)
                group = &known_groups[qsizetype(i)];
        if (!group)
            group = &other_groups[item.field_name];
        // Texts are trimmed, blanks are dropped, and repeats within a group are kept only once, in
        // first-seen order. Example: "X " and "X" under key_findings give a single "X".
        const QString text = item.full_text.trimmed();
        if (!text.isEmpty() && !group->contains(text))
            group->append(text);
    }

    QStringList lines;
    // Each text is followed by a blank separator line. An empty group writes nothing, so a label
    // never appears without text.
    auto write_group = [&lines](const QString &label, const QStringList &texts) {
        if (texts.isEmpty())
            return;
        lines.append(QLatin1Char('[') + label + QLatin1Char(']'));
        for (const QString &text : texts) {
            lines.append(text);
            lines.append(QString());
        }
    };
    for (size_t i = 0; i < FIELD_LABELS.size(); ++i)
        write_group(FIELD_LABELS[i].second.toString(), known_groups.at(qsizetype(i)));
    for (auto it = other_groups.cbegin(); it != other_groups.cend(); ++it)
        write_group(it.key(), it.value());

    // The list is still empty only when every item's text was blank after trimming.
    if (lines.isEmpty())
        return QStringLiteral("No non-empty evidence content is available.");
    // Drops the separator left after the last text. Example: ["[Key Findings]", "t", ""] joins to
    // "[Key Findings]\nt".
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

QString ThemeEvidenceDialog::header_text() const
{
    return m_header->text();
}

QString ThemeEvidenceDialog::body_text() const
{
    return m_text->toPlainText();
}

} // namespace pelorin::ui
