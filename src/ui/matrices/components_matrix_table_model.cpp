/*
 * Keeps two row lists: m_all in the order given and m_displayed, a sorted copy that every view
 * call, cell lookup and count reads. set_rows sorts new rows under the stored sort and focus keys,
 * apply_sort re-sorts the rows already shown, and set_sorted_rows takes rows that sorted() ordered
 * elsewhere. data() trims each value, shortens it for display and colours blank and compared-field
 * cells. The free helpers look up columns, build author-year text and pull out the year that the
 * year sorts use.
 */
#include "matrices/components_matrix_table_model.h"

#include "common/style.h"

#include "util/text.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <tuple>

namespace pelorin::ui {

namespace components {

// A linear scan over COLUMNS; an unknown key gives -1.
int column_index_by_key(QStringView key)
{
    for (size_t i = 0; i < COLUMNS.size(); ++i)
        if (COLUMNS[i].key == key)
            return int(i);
    return -1;
}

bool is_frozen_column(int column)
{
    return std::find(FROZEN_COLUMN_INDEXES.begin(), FROZEN_COLUMN_INDEXES.end(), column) != FROZEN_COLUMN_INDEXES.end();
}

QString detail_label_by_key(QStringView key)
{
    const int column = column_index_by_key(key);
    // Both -1 and the frozen columns 0 and 1 are below FIRST_DETAIL_COLUMN, so an unknown key,
    // title or author_year all give "Field".
    if (column < FIRST_DETAIL_COLUMN)
        return QStringLiteral("Field");
    return COLUMNS[size_t(column)].header.toString();
}

// Both parts are trimmed first: "Smith, J." and "2020" give "Smith, J. (2020)", only " 2020 "
// gives "2020", and two blanks give an empty string.
QString build_author_year(const QString &authors, const QString &year)
{
    const QString a = authors.trimmed();
    const QString y = year.trimmed();
    if (!a.isEmpty() && !y.isEmpty())
        return a + QStringLiteral(" (") + y + QLatin1Char(')');
    return !a.isEmpty() ? a : y;
}

// Each run of exactly four digits overwrites the result, so the last one wins: "Lee 12345 (2019)
// 2021" skips the five-digit run and returns 2021. Without one it returns 0, which puts such rows
// first in year ascending and last in year descending.
int year_of(const QString &author_year)
{
    int year = 0;
    qsizetype i = 0;
    const qsizetype n = author_year.size();
    while (i < n) {
        if (!author_year.at(i).isDigit()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && author_year.at(j).isDigit())
            ++j;
        if (j - i == 4)
            year = author_year.mid(i, 4).toInt();
        i = j;
    }
    return year;
}

} // namespace components

using namespace components;

namespace {

bool blank(const QString &value)
{
    return value.trimmed().isEmpty();
}

// Counts code points rather than UTF-16 units, so a surrogate pair is never split. Trailing spaces
// go before the ellipsis: "abcd efgh" at 5 becomes "abcd " and then "abcd…".
QString shortened(const QString &value, int max_chars)
{
    if (text::code_point_count(value) <= max_chars)
        return value;
    QString cut = text::left_code_points(value, max_chars);
    while (!cut.isEmpty() && cut.back().isSpace())
        cut.chop(1);
    return cut + QChar(0x2026);
}

// Lowercasing makes the comparison case-insensitive, and a blank value becomes empty, so it sorts
// first.
QString sort_text(const QString &value)
{
    return value.trimmed().toLower();
}

} // namespace

ComponentsMatrixTableModel::ComponentsMatrixTableModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

void ComponentsMatrixTableModel::set_rows(const QList<ComponentsRow> &rows)
{
    beginResetModel();
    m_all = rows;
    // Sorted under the current sort and focus keys inside the reset, so attached views re-read
    // everything.
    m_displayed = sorted(rows, m_sortKey, m_focusKey);
    endResetModel();
}

void ComponentsMatrixTableModel::apply_sort(const QString &sort_key)
{
    m_sortKey = sort_key;
    beginResetModel();
    // Sorts m_displayed, not m_all, so the stable sort breaks ties by the order shown before.
    m_displayed = sorted(m_displayed, m_sortKey, m_focusKey);
    endResetModel();
}

// Does no sorting; displayed must come from sorted() with this sort_key, or the stored key no
// longer matches the order.
void ComponentsMatrixTableModel::set_sorted_rows(
    const QList<ComponentsRow> &all, const QList<ComponentsRow> &displayed, const QString &sort_key)
{
    beginResetModel();
    m_all = all;
    m_displayed = displayed;
    m_sortKey = sort_key;
    endResetModel();
}

QList<ComponentsRow> ComponentsMatrixTableModel::sorted(
    const QList<ComponentsRow> &rows, const QString &sort_key, const QString &focus_key)
{
    // Keys are computed once per row; the sort is stable, so rows equal in
    // the whole key keep their current display order.
    struct Keyed
    {
        // The tuple compared is (first, number, title). Each sort fills only one of first and
        // number, so the other stays at its default and falls through to title.
        QString first;
        qint64 number = 0;
        QString title;
        qsizetype index = 0;
    };
    const QString &key = sort_key;
    const QString &focus = focus_key;
    QList<Keyed> keyed;
    keyed.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ComponentsRow &row = rows.at(i);
        Keyed k;
        k.index = i;
        k.title = sort_text(row.title);
        // A key that matches none of these, SORT_TITLE_AZ included, takes the last branch.
        if (key == SORT_AUTHOR_AZ) {
            k.first = sort_text(row.author_year);
        } else if (key == SORT_YEAR_ASC) {
            k.number = year_of(row.author_year);
        } else if (key == SORT_YEAR_DESC) {
            k.number = -year_of(row.author_year);
        } else if (key == SORT_FIELD_PRESENT) {
            // Blank values get 1, so rows with the field filled (0) come first, each group ordered
            // by title.
            k.number = blank(row.value(focus)) ? 1 : 0;
        } else if (key == SORT_FIELD_LONGEST) {
            // The length is negated: a 120-character value (-120) sorts before a 40-character one
            // (-40).
            k.number = -text::code_point_count(row.value(focus).trimmed());
        } else {
            // Title, then author-year.
            k.first = k.title;
            k.title = sort_text(row.author_year);
        }
        keyed.append(std::move(k));
    }
    // QString comparison is by UTF-16 code unit, on the lowercased text.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
        return std::tie(a.first, a.number, a.title) < std::tie(b.first, b.number, b.title);
    });
    QList<ComponentsRow> out;
    out.reserve(rows.size());
    // Rows are copied from the input by their original index.
    for (const Keyed &k : std::as_const(keyed))
        out.append(rows.at(k.index));
    return out;
}

// Returns the stored value without the shortening data() applies. A bad column gives two empty
// strings; a bad row gives the header with empty text.
std::pair<QString, QString> ComponentsMatrixTableModel::get_cell_full_text(int row_idx, int col_idx) const
{
    if (col_idx < 0 || col_idx >= int(COLUMNS.size()))
        return {};
    const QString header = COLUMNS[size_t(col_idx)].header.toString();
    if (row_idx < 0 || row_idx >= m_displayed.size())
        return {header, QString()};
    return {header, m_displayed.at(row_idx).value(COLUMNS[size_t(col_idx)].key)};
}

std::optional<qint64> ComponentsMatrixTableModel::get_row_id(int row_idx) const
{
    if (row_idx < 0 || row_idx >= m_displayed.size())
        return std::nullopt;
    return m_displayed.at(row_idx).id;
}

std::optional<ComponentsRow> ComponentsMatrixTableModel::get_row(int row_idx) const
{
    if (row_idx < 0 || row_idx >= m_displayed.size())
        return std::nullopt;
    return m_displayed.at(row_idx);
}

// Counts over the displayed rows; a value that is only whitespace counts as empty.
int ComponentsMatrixTableModel::count_populated_in_filtered(QStringView key) const
{
    return int(std::count_if(
        m_displayed.cbegin(), m_displayed.cend(), [key](const ComponentsRow &row) { return !blank(row.value(key)); }));
}

int ComponentsMatrixTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_displayed.size());
}

int ComponentsMatrixTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(COLUMNS.size());
}

QVariant ComponentsMatrixTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal headers have data. The compared column's header is bold and has the focus
    // background.
    if (orientation != Qt::Horizontal || section < 0 || section >= int(COLUMNS.size()))
        return {};
    const Column &column = COLUMNS[size_t(section)];
    const bool focus = column.key == m_focusKey;
    switch (role) {
    case Qt::DisplayRole:
        return column.header.toString();
    case Qt::ToolTipRole:
        return column.tooltip.toString();
    case Qt::FontRole:
        if (focus) {
            QFont font;
            font.setBold(true);
            return font;
        }
        return {};
    case Qt::BackgroundRole:
        return focus ? QVariant(QBrush(style::components_focus_background)) : QVariant();
    default:
        return {};
    }
}

QVariant ComponentsMatrixTableModel::data(const QModelIndex &index, int role) const
{
    // isValid already rules out negative rows and columns.
    if (!index.isValid() || index.row() >= m_displayed.size() || index.column() >= int(COLUMNS.size()))
        return {};
    const Column &column = COLUMNS[size_t(index.column())];
    const bool frozen = is_frozen_column(index.column());
    // Trimmed on every call, so a whitespace-only value is treated as blank in every role.
    const QString value = m_displayed.at(index.row()).value(column.key).trimmed();
    const bool is_blank = value.isEmpty();
    switch (role) {
    case Qt::DisplayRole:
        // Blank frozen cells show nothing, while blank compared cells show a muted placeholder.
        if (is_blank)
            return frozen ? QString() : QStringLiteral("No content");
        return shortened(value, frozen ? FROZEN_MAX_CHARS : FIELD_MAX_CHARS);
    case Qt::ToolTipRole:
        if (is_blank)
            return frozen ? QVariant() : QVariant(QStringLiteral("No extracted content for this field."));
        return value;
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignTop));
    case Qt::ForegroundRole:
        if (is_blank && !frozen)
            return QBrush(style::components_blank_text);
        return {};
    case Qt::BackgroundRole:
        // Frozen columns are never coloured. The focus colour takes precedence over the blank
        // colour, and a blank focus cell gets its own shade.
        if (frozen)
            return {};
        if (column.key == m_focusKey)
            return QBrush(is_blank ? style::components_focus_blank_background : style::components_focus_background);
        if (is_blank)
            return QBrush(style::components_blank_background);
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags ComponentsMatrixTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // No ItemIsEditable, so every cell is read-only.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace pelorin::ui
