/*
 * Shows recommended articles in a read-only four-column table and lets the user open a row's PDF,
 * copy cells, or finish with Completed or Close. The constructor fills one row per recommendation
 * and stores each article id in m_ids at the same index, which open_row uses to find the record
 * behind a double-clicked row. An event filter on the table routes the copy shortcut to
 * copy_selection. Sizing waits until the first show: showEvent queues fit_to_screen, which sizes
 * and centres the window, then queues one more step that sets the author column width from the
 * settled viewport.
 */
#include "recommendation/recommendation_dialog.h"

#include "common/prompts.h"
#include "common/record_pdf.h"
#include "common/style.h"
#include "util/log.h"

#include <QClipboard>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace pelorin::ui {

namespace {

enum Column { AuthorColumn, YearColumn, TitleColumn, ScoreColumn };

// Items are selectable and enabled but not editable, so cells can be selected and copied but never
// changed.
QTableWidgetItem *cell(const QString &text, Qt::Alignment alignment)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(alignment);
    return item;
}

} // namespace

QString RecommendationDialog::display_authors(const QString &authors)
{
    // The lazy match removes each parenthesised part with its leading spaces, so "Smith, J. (Univ
    // A); Lee, K. (Univ B)" becomes "Smith, J.; Lee, K."; a blank result, including text that was
    // only parentheses, shows "Unknown author".
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"));
    QString text = authors;
    text.remove(parenthesised);
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("Unknown author") : text;
}

RecommendationDialog::RecommendationDialog(const QList<Recommendation> &recommendations, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Recommended Articles"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);

    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("recPanel"));
    panel->setStyleSheet(QStringLiteral("#recPanel { background-color: ") + style::panel_background
        + QStringLiteral("; border-radius: 10px; }"));
    auto *shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(style::raised_panel_shadow);
    panel->setGraphicsEffect(shadow);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    outer->addWidget(panel);

    m_table = new QTableWidget(static_cast<int>(recommendations.size()), 4, panel);
    m_table->setObjectName(QStringLiteral("recommendationTable"));
    m_table->setHorizontalHeaderLabels(
        {QStringLiteral("Author"), QStringLiteral("Year"), QStringLiteral("Title"), QStringLiteral("Score")});
    m_table->horizontalHeaderItem(ScoreColumn)
        ->setToolTip(QStringLiteral("Relevance score indicating how well this article matches your query. "
                                    "Scale 0–1; higher is better."));
    m_table->horizontalHeader()->setStyleSheet(
        QStringLiteral("QHeaderView::section { background-color: %1; color: %2; font-weight: bold; "
                       "padding: 4px 6px; border: 1px solid %3; }")
            .arg(style::header_background, style::strong_text, style::header_border));

    for (int row = 0; row < recommendations.size(); ++row) {
        const JournalReview &article = recommendations[row].article;
        // m_ids is appended in row order, so m_ids[row] is the id of that table row only as long
        // as the rows keep their construction order.
        m_ids.append(article.id);

        const QString authors = display_authors(article.authors);
        auto *author_item = cell(authors, Qt::AlignLeft | Qt::AlignVCenter);
        author_item->setToolTip(authors);
        m_table->setItem(row, AuthorColumn, author_item);

        // A missing year and an empty year both show "n.d.".
        const QString year = article.year.value_or(QString());
        m_table->setItem(row, YearColumn, cell(year.isEmpty() ? QStringLiteral("n.d.") : year, Qt::AlignCenter));

        const QString title = article.title.isEmpty() ? QStringLiteral("Untitled") : article.title;
        auto *title_item = cell(title, Qt::AlignLeft | Qt::AlignVCenter);
        QFont italic = title_item->font();
        italic.setItalic(true);
        title_item->setFont(italic);
        title_item->setToolTip(title);
        m_table->setItem(row, TitleColumn, title_item);

        // Scores show two decimals, so 0.8567 reads "0.86".
        auto *score_item = cell(QString::number(recommendations[row].score, 'f', 2), Qt::AlignCenter);
        QFont bold = score_item->font();
        bold.setBold(true);
        score_item->setFont(bold);
        m_table->setItem(row, ScoreColumn, score_item);
    }

    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setStyleSheet(QStringLiteral("QTableWidget { background-color: %1; alternate-background-color: %2; }")
                               .arg(style::panel_background, style::alternate_row_background));
    m_table->setWordWrap(true);
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    // Rows are fixed at ROW_HEIGHT so the table height set below can be computed from the row
    // count.
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    for (int row = 0; row < m_table->rowCount(); ++row)
        m_table->setRowHeight(row, ROW_HEIGHT);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(AuthorColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(YearColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(ScoreColumn, QHeaderView::ResizeToContents);

    // The table is made tall enough for at most MAX_VISIBLE_ROWS rows: the header, that many rows,
    // both frame edges and 6 pixels of slack; with no recommendations it holds only the header.
    const int visible_rows = std::min<int>(static_cast<int>(recommendations.size()), MAX_VISIBLE_ROWS);
    m_table->setFixedHeight(header->sizeHint().height() + ROW_HEIGHT * visible_rows + 2 * m_table->frameWidth() + 6);
    layout->addWidget(m_table);

    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *completed = new QPushButton(QStringLiteral("Completed"), panel);
    auto *close = new QPushButton(QStringLiteral("Close"), panel);
    // Completed accepts and Close rejects, so the caller can tell them apart by the exec result.
    connect(completed, &QPushButton::clicked, this, &QDialog::accept);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(completed);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
    m_table->installEventFilter(this);
}

void RecommendationDialog::open_row(int row)
{
    // Guards against indexes outside the id list, such as -1.
    if (row < 0 || row >= m_ids.size())
        return;
    bool opened = false;
    try {
        opened = open_pdf_from_record(m_ids[row]);
    } catch (const std::exception &e) {
        log::exception("Error opening PDF for record ID %s", e, {m_ids[row]});
    }
    // A false result and a caught exception both end in this message; the exception is also logged
    // with the record id.
    if (!opened)
        ui::Prompts::information(
            this, QStringLiteral("No PDF Attached"), QStringLiteral("This article does not have a PDF attached."));
}

QString RecommendationDialog::copy_selection()
{
    QList<QTableWidgetItem *> items = m_table->selectedItems();
    if (items.isEmpty())
        return {};
    QString text;
    // A single cell is copied as its bare text, with no tab or newline.
    if (items.size() == 1) {
        text = items.first()->text();
    } else {
        // Nested QMaps order cells by row and then column, whatever the selection order; cells in
        // a row join with tabs and rows join with newlines, so Author and Score selected in rows 2
        // and 0 copy as "author0\tscore0\nauthor2\tscore2". Columns absent from a row are skipped
        // rather than left as empty fields.
        QMap<int, QMap<int, QString>> rows;
        for (const QTableWidgetItem *item : std::as_const(items))
            rows[item->row()][item->column()] = item->text();
        QStringList lines;
        for (const auto &columns : std::as_const(rows))
            lines.append(QStringList(columns.cbegin(), columns.cend()).join(QLatin1Char('\t')));
        text = lines.join(QLatin1Char('\n'));
    }
    // The text is placed on the clipboard and also returned, so the caller can read what was
    // copied.
    QGuiApplication::clipboard()->setText(text);
    return text;
}

bool RecommendationDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_table && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copy_selection();
        // Returning true consumes the key press, so the table does not run its own copy handling.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void RecommendationDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Fitting runs once per dialog, so later shows keep whatever size the user left; the
    // zero-delay timer runs it after the show completes, when layout geometry is available.
    if (!m_fitted) {
        m_fitted = true;
        QTimer::singleShot(0, this, &RecommendationDialog::fit_to_screen);
    }
}

void RecommendationDialog::fit_to_screen()
{
    // Activating the layout first makes sizeHint reflect the filled table.
    layout()->activate();
    QWidget *parent = parentWidget();
    const bool parent_visible = parent && parent->isVisible();
    // The visible parent's screen is used first, then the dialog's own, then the primary screen;
    // with no screen at all the dialog simply takes 1100 pixels wide at its hinted height.
    QScreen *scr = parent_visible ? parent->screen() : screen();
    if (!scr)
        scr = QGuiApplication::primaryScreen();
    if (!scr) {
        resize(1100, sizeHint().height());
        return;
    }
    const QRect available = scr->availableGeometry();
    const int base = parent_visible ? parent->width() : available.width();
    // Width is 75% of the parent (or screen) width, at least 1100 and at most the screen less 40:
    // a 1600-wide parent gives 1200, a 1200-wide parent gives 1100, and a 1024-wide screen caps it
    // at 984.
    const int width = std::min(std::max(static_cast<int>(base * 0.75), 1100), available.width() - 40);
    // Height follows the content but leaves 80 pixels of the screen free.
    const int height = std::min(sizeHint().height(), available.height() - 80);
    resize(width, height);
    // The dialog is centred on the parent's centre in global coordinates, or on the screen when no
    // parent is visible.
    const QPoint centre = parent_visible ? parent->mapToGlobal(parent->rect().center()) : available.center();
    move(centre - QPoint(width / 2, height / 2));
    // This step is queued again so the viewport width reflects the resize; the author column gets
    // a third of the viewport, at least 260 pixels, and the stretched Title column takes what
    // remains.
    QTimer::singleShot(0, this, [this] {
        const int author_width = std::max(260, static_cast<int>(m_table->viewport()->width() * 0.33));
        m_table->setColumnWidth(AuthorColumn, author_width);
    });
}

} // namespace pelorin::ui
