#pragma once

// Header-only: a notebook the size of a thesis chapter, for the tests and the
// benchmark of the notes editor.

#include <QString>

namespace pelorin::testing {

// About `words` words of HTML in paragraphs of 40 words with bold, italic and
// underlined spans and in-text citations, and a bulleted or numbered list
// after every tenth paragraph.
inline QString large_notebook_html(int words = 200000)
{
    static const char *const vocabulary[] = {"trust", "adoption", "model", "evidence", "review", "theory", "method",
        "sample", "finding", "context", "framework"};
    QString html = QStringLiteral("<html><body>");
    html.reserve(words * 9);
    int written = 0;
    for (int paragraph = 0; written < words; ++paragraph) {
        html += QStringLiteral("<p>");
        for (int w = 0; w < 40 && written < words; ++w, ++written) {
            const QString word = QString::fromLatin1(vocabulary[(paragraph * 7 + w) % 11]);
            if (w == 5)
                html += QStringLiteral("<b>") + word + QStringLiteral("</b> ");
            else if (w == 12)
                html += QStringLiteral("<i>") + word + QStringLiteral("</i> ");
            else if (w == 20)
                html += QStringLiteral("<u>") + word + QStringLiteral("</u> ");
            else if (w == 30)
                html += QStringLiteral("(Smith &amp; Chen, 2020) ");
            else
                html += word + QLatin1Char(' ');
        }
        html += QStringLiteral("</p>");
        if (paragraph % 10 == 9) {
            const bool numbered = (paragraph / 10) % 2 == 1;
            html += numbered ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
            for (int item = 0; item < 3 && written < words; ++item, written += 4)
                html += QStringLiteral("<li>point %1 of list %2</li>").arg(item + 1).arg(paragraph / 10);
            html += numbered ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
        }
    }
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace pelorin::testing
