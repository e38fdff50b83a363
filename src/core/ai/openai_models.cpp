/*
 * Returns the model name unchanged when it is allowed, otherwise the default.
 */
#include "ai/openai_models.h"

namespace pelorin {

QString validate_model(const QString &model)
{
    return ALLOWED_MODELS.contains(model) ? model : DEFAULT_MODEL;
}

} // namespace pelorin
