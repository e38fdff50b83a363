#pragma once

#include "embeddings/recommendation_engine.h"

#include <QDialog>

class QTableWidget;

namespace pelorin::ui {

// The ranked matches of a recommendation search in a four-column table
// (Author, Year, Title, Score). Double-clicking a row opens the article's
// PDF; the copy shortcut copies the selected cells.
class RecommendationDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RecommendationDialog)

public:
    static constexpr int ROW_HEIGHT = 44;
    static constexpr int MAX_VISIBLE_ROWS = 5;

    explicit RecommendationDialog(const QList<Recommendation> &recommendations, QWidget *parent = nullptr);

    QTableWidget *table() const { return m_table; }

    // The authors as shown: parenthesised parts removed, or "Unknown author".
    static QString display_authors(const QString &authors);

    // The selected cells as text (one line per row, cells joined by tabs),
    // also put on the clipboard. Empty when nothing is selected.
    QString copy_selection();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void open_row(int row);
    void fit_to_screen();

    QTableWidget *m_table = nullptr;
    QList<qint64> m_ids;
    bool m_fitted = false;
};

} // namespace pelorin::ui
