#pragma once

#include "ai/openai_models.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace pelorin::ui {

// The settings dialog: the language model, the OpenAI API key (written to the
// credential store at once by "Save API Key") and the background effect of
// modal dialogs (stored on "Save"). The main window stores the model after the
// dialog is accepted.
class SettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    // The supported models, in list order.
    static QStringList supported_models() { return ALLOWED_MODELS; }

    explicit SettingsDialog(QWidget *parent = nullptr, const QString &current_model = DEFAULT_MODEL);

    QString get_selected_model() const;

    // True when the text looks like an OpenAI key: "sk-" and at least 20
    // letters, digits, underscores or hyphens (project keys included).
    static bool key_format_ok(const QString &key);

    // The rich text of the "GPT Model Comparison" box.
    static QString model_comparison_html();

public Q_SLOTS:
    // Stores the overlay mode, then closes the dialog as accepted.
    void accept() override;

private:
    // The stored key (openai_api_key, else api_key), if any. A store that
    // cannot be read is logged and counts as holding none.
    std::optional<QString> stored_key() const;
    void load_key_field();
    void save_api_key();
    void test_format();
    void toggle_key_visibility();
    void show_model_comparison();

    QComboBox *m_modelCombo = nullptr;
    QLineEdit *m_keyEdit = nullptr;
    QPushButton *m_toggleButton = nullptr;
    QCheckBox *m_blurCheck = nullptr;
};

} // namespace pelorin::ui
