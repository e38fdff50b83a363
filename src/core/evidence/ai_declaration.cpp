/*
 * Supplies the fixed AI-use declaration as a heading and a body, with a first-person singular or
 * plural body. The text overloads map a mode string onto AuthorMode and pass it on, and the
 * get_declaration forms join heading and body with one empty line between them.
 */
#include "evidence/ai_declaration.h"

namespace pelorin {
namespace {

const QString SINGLE_BODY = QStringLiteral(
    "During the preparation of this work, I used Generative Artificial Intelligence and Artificial "
    "Intelligence-assisted technologies (Pelorin) to enhance efficiency and improve clarity and language. The use "
    "of Artificial Intelligence tools was limited to less than ten per cent of the writing process and restricted "
    "to language refinement and readability improvements. I reviewed, verified and edited the content after using "
    "the tool and take full responsibility for the final submission.");

// Differs from SINGLE_BODY only in its pronouns, "we" and "We" where that has "I".
const QString MULTIPLE_BODY = QStringLiteral(
    "During the preparation of this work, we used Generative Artificial Intelligence and Artificial "
    "Intelligence-assisted technologies (Pelorin) to enhance efficiency and improve clarity and language. The use "
    "of Artificial Intelligence tools was limited to less than ten per cent of the writing process and restricted "
    "to language refinement and readability improvements. We reviewed, verified and edited the content after using "
    "the tool and take full responsibility for the final submission.");

QString joined(const AIDeclaration &parts)
{
    return parts.heading + QStringLiteral("\n\n") + parts.body;
}

} // namespace

AIDeclaration get_declaration_parts(AuthorMode mode)
{
    return {AI_DECLARATION_HEADING, mode == AuthorMode::MULTIPLE ? MULTIPLE_BODY : SINGLE_BODY};
}

AIDeclaration get_declaration_parts(const QString &mode)
{
    // Only the exact trimmed string "We" selects the plural form; "we", "WE" or an empty string
    // all give the single-author body.
    return get_declaration_parts(mode.trimmed() == QStringLiteral("We") ? AuthorMode::MULTIPLE : AuthorMode::SINGLE);
}

QString get_declaration(AuthorMode mode)
{
    return joined(get_declaration_parts(mode));
}

QString get_declaration(const QString &mode)
{
    return joined(get_declaration_parts(mode));
}

} // namespace pelorin
