#pragma once

#include <QString>

// The fixed declaration of generative-AI use that authors add to a paper, in a
// single-author ("I") and a multiple-author ("We") form.
namespace pelorin {

enum class AuthorMode { SINGLE, MULTIPLE };

struct AIDeclaration
{
    QString heading;
    QString body;
};

inline const QString AI_DECLARATION_HEADING = QStringLiteral("Generative Artificial Intelligence Declaration");

AIDeclaration get_declaration_parts(AuthorMode mode = AuthorMode::SINGLE);
// A text mode is trimmed and compared exactly with "We"; anything else is the
// single-author form.
AIDeclaration get_declaration_parts(const QString &mode);

// Heading, an empty line, body.
QString get_declaration(AuthorMode mode = AuthorMode::SINGLE);
QString get_declaration(const QString &mode);

} // namespace pelorin
