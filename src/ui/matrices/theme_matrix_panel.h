#pragma once

#include "evidence/theme_matrix_service.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace pelorin::ui {

// The side panel of the theme matrix window: the selected theme, its
// supporting articles and the action buttons. It shows what it is given and
// reports the user's choices; the window decides what they do.
class ThemeMatrixInspector final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeMatrixInspector)

public:
    static constexpr int ENTRY_HEIGHT = 75;

    explicit ThemeMatrixInspector(QWidget *parent = nullptr);

    // Shows a theme and one entry per supporting article, none selected.
    void show_theme(const ThemeRow &theme, const QList<ArticleHeader> &supporting);
    // "Select a theme row", no meta values, an empty list.
    void reset();
    // The article selected in the supporting list, if any.
    std::optional<qint64> selected_article_id() const;
    void set_action_states(bool evidence, bool details, bool pdf);

Q_SIGNALS:
    void list_selection_changed();
    void open_evidence_requested();
    void details_requested();
    void pdf_requested();
    void clear_search_requested();

private:
    QLabel *m_themeLabel = nullptr;
    QLabel *m_metaLabel = nullptr;
    QListWidget *m_supporting = nullptr;
    QPushButton *m_openEvidence = nullptr;
    QPushButton *m_details = nullptr;
    QPushButton *m_pdf = nullptr;
    QPushButton *m_clearSearch = nullptr;
};

} // namespace pelorin::ui
