/*
 * Turns a BibTeX value written with LaTeX into plain Unicode in one left-to-right pass. Accent
 * commands write nothing themselves; they set a pending combining mark, which the append helper
 * puts after the first character of the next text written, so the final NFC step can merge letter
 * and mark into one character. Other commands are looked up in a table of fixed texts. Commands in
 * neither table are dropped, and their braced argument passes through because braces themselves
 * are skipped.
 */
#include "import/latex_text.h"

#include <QHash>

namespace pelorin::latex {

namespace {

// Accent commands and the combining mark each puts on the next letter.
QChar combining_mark(const QString &command)
{
    // Keys are command names without the backslash. One-character symbols and single letters such
    // as u, v or c are both accents here.
    static const QHash<QString, QChar> marks = {
        {QStringLiteral("\""), QChar(0x0308)},
        {QStringLiteral("'"), QChar(0x0301)},
        {QStringLiteral("`"), QChar(0x0300)},
        {QStringLiteral("^"), QChar(0x0302)},
        {QStringLiteral("~"), QChar(0x0303)},
        {QStringLiteral("="), QChar(0x0304)},
        {QStringLiteral("."), QChar(0x0307)},
        {QStringLiteral("u"), QChar(0x0306)},
        {QStringLiteral("v"), QChar(0x030C)},
        {QStringLiteral("H"), QChar(0x030B)},
        {QStringLiteral("c"), QChar(0x0327)},
        {QStringLiteral("k"), QChar(0x0328)},
        {QStringLiteral("r"), QChar(0x030A)},
        {QStringLiteral("d"), QChar(0x0323)},
        {QStringLiteral("b"), QChar(0x0331)},
    };
    // value() returns a null QChar for any command not listed, and to_unicode reads that as "not
    // an accent".
    return marks.value(command);
}

// Commands that stand for a text of their own.
QString command_text(const QString &command)
{
    // An empty text (for \- and \/) drops the command with no output. \, and a backslash-space
    // both give a space.
    static const QHash<QString, QString> texts = {
        {QStringLiteral("ss"), QStringLiteral("ß")},
        {QStringLiteral("ae"), QStringLiteral("æ")},
        {QStringLiteral("AE"), QStringLiteral("Æ")},
        {QStringLiteral("oe"), QStringLiteral("œ")},
        {QStringLiteral("OE"), QStringLiteral("Œ")},
        {QStringLiteral("o"), QStringLiteral("ø")},
        {QStringLiteral("O"), QStringLiteral("Ø")},
        {QStringLiteral("aa"), QStringLiteral("å")},
        {QStringLiteral("AA"), QStringLiteral("Å")},
        {QStringLiteral("l"), QStringLiteral("ł")},
        {QStringLiteral("L"), QStringLiteral("Ł")},
        {QStringLiteral("i"), QStringLiteral("ı")},
        {QStringLiteral("j"), QStringLiteral("ȷ")},
        {QStringLiteral("&"), QStringLiteral("&")},
        {QStringLiteral("%"), QStringLiteral("%")},
        {QStringLiteral("$"), QStringLiteral("$")},
        {QStringLiteral("#"), QStringLiteral("#")},
        {QStringLiteral("_"), QStringLiteral("_")},
        {QStringLiteral("{"), QStringLiteral("{")},
        {QStringLiteral("}"), QStringLiteral("}")},
        {QStringLiteral(" "), QStringLiteral(" ")},
        {QStringLiteral(","), QStringLiteral(" ")},
        {QStringLiteral("-"), QString()},
        {QStringLiteral("/"), QString()},
        {QStringLiteral("textendash"), QStringLiteral("–")},
        {QStringLiteral("textemdash"), QStringLiteral("—")},
        {QStringLiteral("textquoteleft"), QStringLiteral("‘")},
        {QStringLiteral("textquoteright"), QStringLiteral("’")},
        {QStringLiteral("textquotedblleft"), QStringLiteral("“")},
        {QStringLiteral("textquotedblright"), QStringLiteral("”")},
        {QStringLiteral("textasciitilde"), QStringLiteral("~")},
        {QStringLiteral("textbackslash"), QStringLiteral("\\")},
        {QStringLiteral("S"), QStringLiteral("§")},
        {QStringLiteral("P"), QStringLiteral("¶")},
        {QStringLiteral("copyright"), QStringLiteral("©")},
        {QStringLiteral("dots"), QStringLiteral("…")},
        {QStringLiteral("ldots"), QStringLiteral("…")},
        {QStringLiteral("textregistered"), QStringLiteral("®")},
        {QStringLiteral("texttrademark"), QStringLiteral("™")},
        {QStringLiteral("alpha"), QStringLiteral("α")},
        {QStringLiteral("beta"), QStringLiteral("β")},
        {QStringLiteral("gamma"), QStringLiteral("γ")},
        {QStringLiteral("delta"), QStringLiteral("δ")},
        {QStringLiteral("mu"), QStringLiteral("μ")},
        {QStringLiteral("pm"), QStringLiteral("±")},
        {QStringLiteral("times"), QStringLiteral("×")},
    };
    // The "\x01" default marks a command absent from the table, so it can be told apart from
    // commands mapped to an empty text; to_unicode compares against the same literal.
    return texts.value(command, QStringLiteral("\x01"));
}

// Only ASCII letters count, so a word command such as \ss ends at the first digit, brace, space or
// non-ASCII character.
bool is_letter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

QString to_unicode(const QString &value)
{
    QString out;
    out.reserve(value.size());
    // A combining mark waiting for the next letter of the output.
    QChar pendingMark;
    // When a mark is pending, it goes after the first character of the text and is then cleared.
    // For {\"u}: the brace is skipped, \" sets U+0308, u is written as u plus the mark, and NFC
    // later gives ü. Empty text returns early, so a pending mark waits for the next non-empty
    // text.
    auto append = [&](const QString &text) {
        if (text.isEmpty())
            return;
        if (!pendingMark.isNull()) {
            QString base = text;
            // Dotless i and j are replaced, so \'{\i} gives i plus an acute, which NFC composes
            // into í.
            if (base.startsWith(u'ı')) // an accent on \i is an accent on i
                base[0] = u'i';
            if (base.startsWith(u'ȷ'))
                base[0] = u'j';
            out += base.left(1);
            out += pendingMark;
            out += base.mid(1);
            pendingMark = QChar();
            return;
        }
        out += text;
    };

    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = value.at(i);
        // A backslash as the last character fails this test and is kept as itself by the plain
        // append at the end of the loop.
        if (c == u'\\' && i + 1 < n) {
            qsizetype j = i + 1;
            QString command;
            // A word command collects letters, so "\ss{}" gives the command "ss". Any other
            // character after the backslash is a one-character command, as in "\'e".
            if (is_letter(value.at(j))) {
                while (j < n && is_letter(value.at(j)))
                    ++j;
                command = value.mid(i + 1, j - i - 1);
                // A space after a word command only ends it.
                while (j < n && value.at(j) == u' ')
                    ++j;
            } else {
                command = value.at(j);
                ++j;
            }
            // i now points past the command and any swallowed spaces, so the loop resumes at its
            // argument, such as the {e} of \'{e}.
            i = j;
            const QChar mark = combining_mark(command);
            if (!mark.isNull()) {
                // The mark is held rather than written. A second accent before any letter replaces
                // the first.
                pendingMark = mark;
                continue;
            }
            const QString text = command_text(command);
            if (text != QStringLiteral("\x01"))
                append(text);
            // Other commands (\emph, \textit, \url, ...) give way to their argument.
            continue;
        }
        // Dropping braces and math dollars is also what lets \emph{x} come out as x.
        if (c == u'{' || c == u'}' || c == u'$') {
            ++i;
            continue;
        }
        // The three-hyphen test must come before the two-hyphen one, or "---" would become an en
        // dash followed by a hyphen.
        if (c == u'-' && value.mid(i, 3) == QStringLiteral("---")) {
            append(QStringLiteral("—"));
            i += 3;
            continue;
        }
        if (c == u'-' && value.mid(i, 2) == QStringLiteral("--")) {
            append(QStringLiteral("–"));
            i += 2;
            continue;
        }
        // A single backtick or apostrophe does not match and falls through as itself.
        if (c == u'`' && value.mid(i, 2) == QStringLiteral("``")) {
            append(QStringLiteral("“"));
            i += 2;
            continue;
        }
        if (c == u'\'' && value.mid(i, 2) == QStringLiteral("''")) {
            append(QStringLiteral("”"));
            i += 2;
            continue;
        }
        // A tie becomes a plain space, which simplified() later merges with any neighbouring white
        // space.
        if (c == u'~') {
            append(QStringLiteral(" "));
            ++i;
            continue;
        }
        // Plain characters, including non-ASCII ones already in the value, go through append so
        // they can take a pending mark.
        append(QString(c));
        ++i;
    }
    // simplified() trims both ends and collapses runs of white space into one space; NFC then
    // composes base letters with their marks. A mark still pending when the input ends is not
    // written.
    return out.simplified().normalized(QString::NormalizationForm_C);
}

} // namespace pelorin::latex
