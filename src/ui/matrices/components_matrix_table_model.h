#pragma once

#include "model/field_key.h"
#include "model/projection_rows.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <utility>

namespace pelorin::ui {

namespace components {

// One article of the components matrix: the components projection row with
// its `author_year`. Texts are trimmed; reference and context (the journal)
// travel with the row but are neither shown nor exported.
using ComponentsRow = pelorin::ComponentsRow;

struct Column
{
    QStringView key;
    QStringView header;
    QStringView tooltip;
};

inline constexpr std::array<Column, 9> COLUMNS {{
    {field_key::title, u"Title", u"Article title."},
    {u"author_year", u"Author, Year", u"Authors and publication year."},
    {field_key::summary, u"Summary", u"Article summary."},
    {u"research_gap", u"Research gap", u"Stated research gap."},
    {field_key::research_problem, u"Research problem", u"Stated research problem."},
    {field_key::theories_frameworks, u"Theories / Frameworks", u"Theory or framework used."},
    {field_key::key_constructs_concepts, u"Key Constructs / Concepts", u"Key constructs or concepts discussed."},
    {field_key::methodology, u"Methodology", u"Method or research design used."},
    {field_key::key_findings, u"Key findings", u"Stated key findings."},
}};

inline constexpr std::array<int, 2> FROZEN_COLUMN_INDEXES {0, 1};
// The comparable fields: the columns after the frozen ones.
inline constexpr int FIRST_DETAIL_COLUMN = 2;
inline constexpr int DETAIL_FIELD_COUNT = int(COLUMNS.size()) - FIRST_DETAIL_COLUMN;

inline constexpr QStringView SORT_TITLE_AZ = u"title_az";
inline constexpr QStringView SORT_AUTHOR_AZ = u"author_az";
inline constexpr QStringView SORT_YEAR_ASC = u"year_asc";
inline constexpr QStringView SORT_YEAR_DESC = u"year_desc";
inline constexpr QStringView SORT_FIELD_PRESENT = u"field_present";
inline constexpr QStringView SORT_FIELD_LONGEST = u"field_longest";

// Combo entry -> sort key, in combo order.
inline constexpr std::array<std::pair<QStringView, QStringView>, 6> SORT_CHOICES {{
    {u"Title A to Z", SORT_TITLE_AZ},
    {u"Author A to Z", SORT_AUTHOR_AZ},
    {u"Year ascending", SORT_YEAR_ASC},
    {u"Year descending", SORT_YEAR_DESC},
    {u"Selected field present first", SORT_FIELD_PRESENT},
    {u"Selected field longest first", SORT_FIELD_LONGEST},
}};

// Column number of a key, or -1.
int column_index_by_key(QStringView key);
bool is_frozen_column(int column);
// The label of a comparable field, or "Field" for any other key.
QString detail_label_by_key(QStringView key);
// "Smith, J. (2020)", or whichever of the two is present.
QString build_author_year(const QString &authors, const QString &year);
// The last run of exactly four digits in the author-year text; 0 without one.
int year_of(const QString &author_year);

} // namespace components

// The rows of the components matrix in the chosen sort order, with the
// compared ("focus") field coloured. There is no row filter.
class ComponentsMatrixTableModel final : public QAbstractTableModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ComponentsMatrixTableModel)

public:
    static constexpr int FROZEN_MAX_CHARS = 220;
    static constexpr int FIELD_MAX_CHARS = 320;

    explicit ComponentsMatrixTableModel(QObject *parent = nullptr);

    void set_rows(const QList<components::ComponentsRow> &rows);
    void apply_sort(const QString &sort_key);
    // Shows rows sorted elsewhere (on a worker) by sorted().
    void set_sorted_rows(const QList<components::ComponentsRow> &all, const QList<components::ComponentsRow> &displayed,
        const QString &sort_key);
    // The rows in a sort order; stable, so rows equal in the whole key keep
    // their order.
    static QList<components::ComponentsRow> sorted(
        const QList<components::ComponentsRow> &rows, const QString &sort_key, const QString &focus_key);
    void set_focus_key(const QString &focus_key) { m_focusKey = focus_key; }
    QString sort_key() const { return m_sortKey; }
    QString focus_key() const { return m_focusKey; }

    // (header text, the row's whole field value).
    std::pair<QString, QString> get_cell_full_text(int row_idx, int col_idx) const;
    std::optional<qint64> get_row_id(int row_idx) const;
    std::optional<components::ComponentsRow> get_row(int row_idx) const;
    QList<components::ComponentsRow> get_all_rows() const { return m_all; }
    QList<components::ComponentsRow> get_filtered_rows() const { return m_displayed; }
    int count_populated_in_filtered(QStringView key) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<components::ComponentsRow> m_all;
    QList<components::ComponentsRow> m_displayed;
    QString m_sortKey = components::SORT_TITLE_AZ.toString();
    QString m_focusKey = field_key::research_problem.toString();
};

} // namespace pelorin::ui
