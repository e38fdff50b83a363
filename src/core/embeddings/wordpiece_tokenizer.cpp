/*
 * Turns text into BERT-style WordPiece token ids from a vocabulary in which each line's index is
 * its id. encode splits the text around literal special tokens and runs each plain segment through
 * pre_tokenize, which cleans it, spaces out CJK ideographs, strips accents, lower-cases it and
 * splits it on white space and punctuation. Each word then goes through word_pieces, which applies
 * greedy longest-match subwords, and the result is wrapped in [CLS] and [SEP] under a length
 * limit. from_text builds the vocabulary map and the list of specials that encode searches for,
 * and it rejects vocabularies that lack the tokens encode always needs.
 */
#include "embeddings/wordpiece_tokenizer.h"

#include "embeddings/embedding_model.h"

#include <QChar>
#include <QFile>

namespace pelorin {

namespace {

// QChar::isSpace also covers Unicode spaces such as U+00A0 and U+3000.
bool is_whitespace(char32_t c)
{
    // Tab, line feed and carriage return count as white space even though
    // they are control characters.
    return c == U'\t' || c == U'\n' || c == U'\r' || QChar::isSpace(c);
}

// Tab, line feed and carriage return are excluded here because is_whitespace turns them into
// spaces. Other control, format, unassigned, private-use and surrogate code points are dropped
// from the text.
bool is_control(char32_t c)
{
    if (c == U'\t' || c == U'\n' || c == U'\r')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

// The ASCII ranges 33–47, 58–64, 91–96 and 123–126 cover every printable non-alphanumeric
// character, whatever its Unicode category.
bool is_punctuation(char32_t c)
{
    // ASCII symbols such as $ + < = > ^ ` | ~ count as punctuation too.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
        return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

bool is_cjk_ideograph(char32_t c)
{
    // Only these ideograph blocks count. Hiragana, Katakana and Hangul are not included and stay
    // inside words.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF)
        || (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Encodes one code point as 1 to 4 UTF-8 bytes, so that pieces can be matched against vocabulary
// keys stored as UTF-8. For example, U+00E9 becomes 0xC3 0xA9.
void append_utf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

std::unique_ptr<WordPieceTokenizer> WordPieceTokenizer::from_file(const QString &vocab_path)
{
    QFile file(vocab_path);
    if (!file.open(QIODevice::ReadOnly))
        throw EmbeddingError(QStringLiteral("Cannot read the vocabulary %1: %2").arg(vocab_path, file.errorString()));
    return from_text(file.readAll(), vocab_path);
}

std::unique_ptr<WordPieceTokenizer> WordPieceTokenizer::from_text(const QByteArray &vocab_text, const QString &label)
{
    std::unique_ptr<WordPieceTokenizer> tok(new WordPieceTokenizer());
    const QByteArrayView text(vocab_text);
    int id = 0;
    qsizetype pos = 0;
    // Each line is one entry, and its zero-based line number is the id. A last line without a
    // newline still counts, and text ending in a newline adds no empty entry.
    while (pos < text.size()) {
        qsizetype eol = text.indexOf('\n', pos);
        if (eol < 0)
            eol = text.size();
        qsizetype end = eol;
        // Trailing carriage returns, spaces and tabs are trimmed, so CRLF files work. Leading
        // spaces are kept.
        while (end > pos && (text[end - 1] == '\r' || text[end - 1] == ' ' || text[end - 1] == '\t'))
            --end;
        // insert_or_assign gives a repeated token the id of its last line while id still advances,
        // so m_vocabSize counts lines, not distinct tokens.
        tok->m_vocab.insert_or_assign(std::string(text.data() + pos, static_cast<std::size_t>(end - pos)), id);
        ++id;
        pos = eol + 1;
    }
    tok->m_vocabSize = id;
    tok->m_cls = tok->lookup("[CLS]");
    tok->m_sep = tok->lookup("[SEP]");
    tok->m_unk = tok->lookup("[UNK]");
    // encode always emits [CLS] and [SEP] and may emit [UNK], so a vocabulary missing any of them
    // is rejected.
    if (tok->m_cls < 0 || tok->m_sep < 0 || tok->m_unk < 0)
        throw EmbeddingError(QStringLiteral("The vocabulary %1 lacks [CLS], [SEP] or [UNK]")
                                 .arg(label.isEmpty() ? QStringLiteral("<memory>") : label));
    // Only specials present in the vocabulary are recognised in encode's text.
    for (const char *special : {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"}) {
        const int id = tok->lookup(special);
        if (id >= 0)
            tok->m_specials.push_back(SpecialToken {QString::fromLatin1(special), id});
    }
    return tok;
}

int WordPieceTokenizer::lookup(std::string_view piece) const
{
    const auto it = m_vocab.find(piece);
    return it == m_vocab.end() ? -1 : it->second;
}

std::vector<std::u32string> WordPieceTokenizer::pre_tokenize(const QString &text) const
{
    // Clean-up and CJK split.
    std::u32string cleaned;
    cleaned.reserve(static_cast<std::size_t>(text.size()) + 8);
    bool has_non_ascii = false;
    // NUL, U+FFFD and control characters are dropped, and all white space becomes a plain space.
    for (const char32_t c : text.toUcs4()) {
        if (c == 0 || c == 0xFFFD || is_control(c))
            continue;
        if (is_whitespace(c)) {
            cleaned.push_back(U' ');
        } else if (is_cjk_ideograph(c)) {
            cleaned.push_back(U' ');
            cleaned.push_back(c);
            cleaned.push_back(U' ');
        } else {
            cleaned.push_back(c);
        }
        // has_non_ascii chooses the path below, so ASCII-only text skips normalization entirely.
        has_non_ascii = has_non_ascii || c >= 0x80;
    }

    // Accents stripped (canonical decomposition without non-spacing marks),
    // then lower case one code point at a time.
    std::u32string normalized;
    if (has_non_ascii) {
        // Example: "Café" decomposes into "Cafe" followed by U+0301. The combining mark is dropped
        // and lower-casing gives "cafe".
        const QString decomposed = QString::fromUcs4(cleaned.data(), static_cast<qsizetype>(cleaned.size()))
                                       .normalized(QString::NormalizationForm_D);
        normalized.reserve(cleaned.size());
        for (const char32_t c : decomposed.toUcs4()) {
            if (QChar::category(c) == QChar::Mark_NonSpacing)
                continue;
            normalized.push_back(QChar::toLower(c));
        }
    } else {
        normalized = std::move(cleaned);
        // For ASCII, adding 32 maps A–Z to a–z.
        for (char32_t &c : normalized)
            if (c >= U'A' && c <= U'Z')
                c += 32;
    }

    // Split on white space (dropped) and punctuation (kept as own words).
    std::vector<std::u32string> words;
    std::u32string current;
    for (const char32_t c : normalized) {
        if (is_whitespace(c)) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
        } else if (is_punctuation(c)) {
            if (!current.empty())
                words.push_back(std::move(current));
            current.clear();
            words.emplace_back(1, c);
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty())
        words.push_back(std::move(current));
    return words;
}

void WordPieceTokenizer::word_pieces(const std::u32string &word, std::vector<int> &out, std::size_t limit) const
{
    // A word longer than MAX_INPUT_CHARS_PER_WORD code points becomes one [UNK] without any
    // search.
    if (word.size() > static_cast<std::size_t>(MAX_INPUT_CHARS_PER_WORD)) {
        out.push_back(m_unk);
        return;
    }
    std::string utf8;
    std::vector<std::size_t> offsets; // byte offset of each code point, plus the end
    // Substrings are cut at code-point offsets, so a candidate never splits a UTF-8 sequence.
    offsets.reserve(word.size() + 1);
    for (const char32_t c : word) {
        offsets.push_back(utf8.size());
        append_utf8(utf8, c);
    }
    offsets.push_back(utf8.size());

    std::vector<int> pieces;
    std::string candidate;
    std::size_t start = 0;
    const std::size_t n = word.size();
    while (start < n) {
        int found = -1;
        std::size_t end = n;
        // Greedy longest match: end shrinks one code point at a time until the vocabulary holds
        // the piece, and pieces after the first are looked up with the "##" prefix. Example: with
        // "play" and "##ing" in the vocabulary, "playing" gives those two ids.
        for (; end > start; --end) {
            const std::string_view sub(utf8.data() + offsets[start], offsets[end] - offsets[start]);
            if (start > 0) {
                candidate.assign("##");
                candidate.append(sub);
                found = lookup(candidate);
            } else {
                found = lookup(sub);
            }
            if (found >= 0)
                break;
        }
        // If any remaining part has no match, the whole word becomes a single [UNK] and the pieces
        // found so far are discarded.
        if (found < 0) {
            out.push_back(m_unk);
            return;
        }
        pieces.push_back(found);
        start = end;
    }
    // Pieces are collected first and appended only up to limit, so when space runs out a word is
    // cut between pieces.
    for (const int id : pieces) {
        if (out.size() >= limit)
            return;
        out.push_back(id);
    }
}

std::vector<int> WordPieceTokenizer::encode(const QString &text, int max_length) const
{
    // The limit is at least 2, so [CLS] and [SEP] always fit. [CLS] plus the content may fill
    // limit - 1 slots, leaving the last one for [SEP]. Example: max_length 5 gives [CLS], at most
    // 3 tokens and [SEP].
    const std::size_t limit = static_cast<std::size_t>(std::max(max_length, 2));
    std::vector<int> ids;
    ids.push_back(m_cls);
    const auto add_plain = [&](const QString &segment) {
        for (const auto &word : pre_tokenize(segment)) {
            if (ids.size() >= limit - 1)
                return;
            word_pieces(word, ids, limit - 1);
        }
    };
    // Special tokens written literally in the text ("[MASK]", "[SEP]", ...)
    // stand for themselves; the text between them is tokenized normally.
    qsizetype pos = 0;
    while (pos < text.size() && ids.size() < limit - 1) {
        qsizetype best_at = -1;
        const SpecialToken *best = nullptr;
        for (const SpecialToken &special : m_specials) {
            // The search is case-sensitive. The earliest match wins, and at the same position the
            // longer special wins.
            const qsizetype at = text.indexOf(special.text, pos);
            if (at >= 0
                && (best_at < 0 || at < best_at || (at == best_at && special.text.size() > best->text.size()))) {
                best_at = at;
                best = &special;
            }
        }
        if (!best) {
            add_plain(text.mid(pos));
            break;
        }
        // Text before a special is tokenized on its own, so a special's brackets are never split
        // off as punctuation.
        add_plain(text.mid(pos, best_at - pos));
        // A special that no longer fits is dropped, but pos still moves past it, and the loop then
        // ends.
        if (ids.size() < limit - 1)
            ids.push_back(best->id);
        pos = best_at + best->text.size();
    }
    // [SEP] is always appended, so the result holds between 2 and limit ids.
    ids.push_back(m_sep);
    return ids;
}

} // namespace pelorin
