#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QButtonGroup;
class QRadioButton;

namespace pelorin::ui {

// The view picked in the chooser: "synthesis", "overlap", "components" or "themes".
struct MatrixViewChoice
{
    QString view;
};

// Asks which evidence view to open.
class MatrixViewChooserDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MatrixViewChooserDialog)

public:
    explicit MatrixViewChooserDialog(QWidget *parent = nullptr,
        const QString &default_view = QStringLiteral("synthesis"), bool enable_components = true,
        bool enable_themes = true);

    // The choice made with Open; absent before that or after Cancel.
    std::optional<MatrixViewChoice> get_choice() const { return m_choice; }

private:
    void update_bold_selection();
    void open_selected();

    QButtonGroup *m_group = nullptr;
    QList<QRadioButton *> m_buttons;
    std::optional<MatrixViewChoice> m_choice;
};

} // namespace pelorin::ui
