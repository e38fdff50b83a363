/*
 * Builds the inspector side panel (a theme title, a meta label, a list of supporting articles and
 * a two-by-two grid of action buttons) and passes list and button activity on as the panel's own
 * signals. show_theme fills the labels and rebuilds the list with one rich-text label per article,
 * storing each article id under Qt::UserRole so that selected_article_id can read it back. Both
 * show_theme and reset clear the list with its signals blocked, so refilling never emits
 * list_selection_changed. The panel starts in the reset state with the three article actions
 * disabled until the owner calls set_action_states.
 */
#include "matrices/theme_matrix_panel.h"

#include "matrices/theme_matrix_model.h"
#include "matrices/theme_matrix_rules.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::ui {

namespace {

// Default and auto-default are both turned off so that pressing Enter elsewhere in the window
// never clicks one of these buttons.
QPushButton *make_button(const QString &text, const QString &object_name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(object_name);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Section headings use weight 600 through a style sheet rather than a changed font.
QLabel *bold_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight:600;"));
    return label;
}

} // namespace

ThemeMatrixInspector::ThemeMatrixInspector(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("themeInspector"));
    auto *panel = new QVBoxLayout(this);
    panel->setContentsMargins(8, 0, 0, 0);
    panel->setSpacing(8);
    panel->addWidget(bold_label(QStringLiteral("Selected theme"), this));
    m_themeLabel = new QLabel(this);
    m_themeLabel->setObjectName(QStringLiteral("inspectorThemeLabel"));
    m_themeLabel->setWordWrap(true);
    m_themeLabel->setStyleSheet(QStringLiteral("font-size:15px; font-weight:600;"));
    panel->addWidget(m_themeLabel);
    m_metaLabel = new QLabel(this);
    m_metaLabel->setObjectName(QStringLiteral("inspectorMetaLabel"));
    panel->addWidget(m_metaLabel);
    panel->addWidget(bold_label(QStringLiteral("Supporting articles"), this));
    m_supporting = new QListWidget(this);
    m_supporting->setObjectName(QStringLiteral("supportingList"));
    m_supporting->setSelectionMode(QAbstractItemView::SingleSelection);
    m_supporting->setSpacing(1);
    m_supporting->setMinimumHeight(220);
    // A stretch factor of 1 lets the list take all spare height, and the fixed 220 px minimum
    // keeps about three entries visible.
    panel->addWidget(m_supporting, 1);
    auto *grid = new QGridLayout;
    m_openEvidence = make_button(QStringLiteral("Open evidence"), QStringLiteral("openEvidenceButton"), this);
    m_details = make_button(QStringLiteral("Article details"), QStringLiteral("articleDetailsButton"), this);
    m_pdf = make_button(QStringLiteral("Open PDF"), QStringLiteral("openPdfButton"), this);
    m_clearSearch = make_button(QStringLiteral("Clear search"), QStringLiteral("clearSearchButton"), this);
    grid->addWidget(m_openEvidence, 0, 0);
    grid->addWidget(m_details, 0, 1);
    grid->addWidget(m_pdf, 1, 0);
    grid->addWidget(m_clearSearch, 1, 1);
    panel->addLayout(grid);

    // A double-click on an entry has the same effect as the Open evidence button.
    connect(m_supporting, &QListWidget::itemSelectionChanged, this, &ThemeMatrixInspector::list_selection_changed);
    connect(m_supporting, &QListWidget::itemDoubleClicked, this, &ThemeMatrixInspector::open_evidence_requested);
    connect(m_openEvidence, &QPushButton::clicked, this, &ThemeMatrixInspector::open_evidence_requested);
    connect(m_details, &QPushButton::clicked, this, &ThemeMatrixInspector::details_requested);
    connect(m_pdf, &QPushButton::clicked, this, &ThemeMatrixInspector::pdf_requested);
    connect(m_clearSearch, &QPushButton::clicked, this, &ThemeMatrixInspector::clear_search_requested);
    // Starts with placeholder text and with evidence, details and PDF disabled; Clear search stays
    // enabled.
    reset();
    set_action_states(false, false, false);
}

void ThemeMatrixInspector::show_theme(const ThemeRow &theme, const QList<ArticleHeader> &supporting)
{
    m_themeLabel->setText(theme.label);
    // For example, article_count 3 and coverage_pct 33.333 give "Articles: 3", "Coverage: 33.3%"
    // and the origin; coverage_number supplies no percent sign, so it is added here.
    m_metaLabel->setText(QStringLiteral("Articles: ") + QString::number(theme.article_count)
        + QStringLiteral("\nCoverage: ") + ThemeMatrixModel::coverage_number(theme.coverage_pct)
        + QStringLiteral("%\nOrigin: ") + theme.primary_category);
    // Clearing a list that has a selection would emit itemSelectionChanged. Blocking it stops
    // listeners from reacting to a half-built list, and the rebuilt list starts with nothing
    // selected.
    const QSignalBlocker block(m_supporting);
    m_supporting->clear();
    for (const ArticleHeader &article : supporting) {
        auto *item = new QListWidgetItem(m_supporting);
        item->setData(Qt::UserRole, article.id);
        // Width 0 leaves the width to the view, while every entry gets the fixed ENTRY_HEIGHT of
        // 75 px.
        item->setSizeHint(QSize(0, ENTRY_HEIGHT));
        // The label is created without a parent; setItemWidget gives it to the list, which deletes
        // it when the list is cleared.
        auto *label = new QLabel(theme_rules::format_supporting_article_html(article.citation));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setMargin(6);
        // The label takes no text interaction, so clicks reach the list item and select it.
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        m_supporting->setItemWidget(item, label);
    }
}

void ThemeMatrixInspector::reset()
{
    m_themeLabel->setText(QStringLiteral("Select a theme row"));
    m_metaLabel->setText(QStringLiteral("Articles: \u2014\nCoverage: \u2014\nOrigin: \u2014"));
    const QSignalBlocker block(m_supporting);
    m_supporting->clear();
}

std::optional<qint64> ThemeMatrixInspector::selected_article_id() const
{
    const QList<QListWidgetItem *> selected = m_supporting->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    // Single selection means the first selected item is the only one; its id was stored by
    // show_theme.
    return selected.first()->data(Qt::UserRole).toLongLong();
}

void ThemeMatrixInspector::set_action_states(bool evidence, bool details, bool pdf)
{
    m_openEvidence->setEnabled(evidence);
    m_details->setEnabled(details);
    m_pdf->setEnabled(pdf);
    // Clear search is enabled whatever the other states are, because a search can be active with
    // no theme selected.
    m_clearSearch->setEnabled(true);
}

} // namespace pelorin::ui
