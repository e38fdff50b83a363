#pragma once

#include "ai/model_service.h"
#include "ai/openai_models.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace pelorin::ui {

// The settings dialog: the service ("OpenAI", or a "Compatible server" with
// its address, time-out and the models it lists), the language model, the
// API key of the chosen service (written to the credential store at once by
// "Save API Key", each service under its own entry) and the background effect
// of modal dialogs. The service, the server's address, model and time-out and
// the overlay mode are stored on "Save"; the main window stores the OpenAI
// model after the dialog is accepted.
class SettingsDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    // The supported models, in list order.
    static QStringList supported_models() { return ALLOWED_MODELS; }

    // The entries of the service list.
    static QString openai_service_label() { return QStringLiteral("OpenAI"); }
    static QString compatible_service_label() { return QStringLiteral("Compatible server"); }

    explicit SettingsDialog(QWidget *parent = nullptr, const QString &current_model = DEFAULT_MODEL);

    QString get_selected_model() const;
    // True when "Compatible server" is the chosen service.
    bool compatible_server_chosen() const;

    // True when the text looks like an OpenAI key: "sk-" and at least 20
    // letters, digits, underscores or hyphens (project keys included).
    static bool key_format_ok(const QString &key);

    // The rich text of the "GPT Model Comparison" box.
    static QString model_comparison_html();

public Q_SLOTS:
    // For a compatible server, refuses (with the reason, the dialog staying
    // open, nothing stored) an address that breaks the address rules or a
    // missing model. Stores the service, the server's settings and the overlay
    // mode, then closes the dialog as accepted.
    void accept() override;
    // Asks the compatible server for its models and fills the list (ids
    // sorted, the chosen one kept when still offered). A failure is shown in
    // the dialog and the list stays as it was.
    void refresh_models();

private:
    // The stored key of the chosen service, if any. A store that cannot be
    // read is logged and counts as holding none.
    std::optional<QString> stored_key() const;
    void load_key_field();
    void save_api_key();
    void test_format();
    void toggle_key_visibility();
    void show_model_comparison();
    // Shows the parts of the chosen service and its model list.
    void apply_service_choice();
    void fill_model_list(const QStringList &models, const QString &wanted);
    void show_server_message(const QString &text, bool problem);

    QComboBox *m_serviceCombo = nullptr;
    QWidget *m_serverPanel = nullptr;
    QLineEdit *m_addressEdit = nullptr;
    QPushButton *m_refreshButton = nullptr;
    QSpinBox *m_timeoutSpin = nullptr;
    QLabel *m_serverMessage = nullptr;
    QLabel *m_modelLabel = nullptr;
    QPushButton *m_infoButton = nullptr;
    QComboBox *m_modelCombo = nullptr;
    QLabel *m_keyLabel = nullptr;
    QLineEdit *m_keyEdit = nullptr;
    QPushButton *m_testFormatButton = nullptr;
    QPushButton *m_dashboardButton = nullptr;
    QPushButton *m_toggleButton = nullptr;
    QCheckBox *m_blurCheck = nullptr;

    // Each service's model choice while the other one is shown.
    QString m_openaiModel;
    QString m_serverModel;
    // The server's last known model list.
    QStringList m_serverModels;
    bool m_refreshing = false;
};

} // namespace pelorin::ui
