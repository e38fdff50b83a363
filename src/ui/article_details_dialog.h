#pragma once

#include "store/article.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

namespace pelorin::ui {

// The review fields of one article in a scrolling, selectable layout, with
// buttons to print the article and to open its notes.
class ArticleDetailsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ArticleDetailsDialog)

public:
    using PrintCallback = std::function<void()>;
    using NotesCallback = std::function<void(QWidget *dialog)>;

    struct Row
    {
        QString label;
        QString value;
        bool operator==(const Row &other) const = default;
    };

    // Either callback may be empty; its button then does nothing.
    ArticleDetailsDialog(const ArticleDict &details, PrintCallback on_print = {}, NotesCallback on_open_notes = {},
        QWidget *parent = nullptr);

    // The rows shown for a details dictionary, in display order.
    static QList<Row> rows_for(const ArticleDict &details);
    const QList<Row> &rows() const { return m_rows; }

private:
    void build_layout();
    void apply_palette_style();
    void place_on_screen();
    void run_print();
    void run_open_notes();

    QList<Row> m_rows;
    PrintCallback m_onPrint;
    NotesCallback m_onOpenNotes;
};

} // namespace pelorin::ui
