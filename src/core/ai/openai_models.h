#pragma once

#include <QString>
#include <QStringList>

// The two chat models the application may use, and the rule that maps every
// other name onto the standard one.
namespace pelorin {

// The standard model, used whenever no valid choice exists.
inline const QString DEFAULT_MODEL = QStringLiteral("gpt-5.1-chat-latest");
// The advanced model; selects the advanced prompt variants of the analysis.
inline const QString ADVANCED_MODEL = QStringLiteral("gpt-5.2-chat-latest");
// The only model names ever sent to the service.
inline const QStringList ALLOWED_MODELS = {DEFAULT_MODEL, ADVANCED_MODEL};

// model when it is one of ALLOWED_MODELS (exact, case-sensitive), otherwise
// DEFAULT_MODEL. Legacy names such as "gpt-4" silently become the default.
QString validate_model(const QString &model);

} // namespace pelorin
