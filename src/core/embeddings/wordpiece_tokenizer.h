#pragma once

#include <QString>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pelorin {

// The uncased BERT WordPiece tokenizer of sentence-embedding models: text
// clean-up, CJK ideographs split off, accents stripped (NFD without
// non-spacing marks), lower-casing, splitting on white space and punctuation,
// then greedy longest-match WordPiece with "##" continuations. Works on code
// points throughout.
class WordPieceTokenizer
{
public:
    static constexpr int MAX_INPUT_CHARS_PER_WORD = 100;
    static constexpr int DEFAULT_MAX_LENGTH = 256;

    // Reads a vocabulary file: one token per line, the line number (from 0)
    // is the token id. Throws EmbeddingError when the file cannot be read or
    // lacks the special tokens.
    static std::unique_ptr<WordPieceTokenizer> from_file(const QString &vocab_path);
    // Builds a tokenizer from vocabulary text (tests, in-memory checks).
    static std::unique_ptr<WordPieceTokenizer> from_text(const QByteArray &vocab_text, const QString &label = {});

    // Token ids of text framed as [CLS] pieces [SEP], keeping at most
    // max_length ids in all (the first max_length - 2 pieces). Special tokens
    // written in the text ("[MASK]") keep their own ids.
    std::vector<int> encode(const QString &text, int max_length = DEFAULT_MAX_LENGTH) const;

    // The normalised words of text before WordPiece (clean-up, CJK split,
    // accents stripped, lower case, white space and punctuation split).
    std::vector<std::u32string> pre_tokenize(const QString &text) const;

    int vocab_size() const { return m_vocabSize; }
    int cls_id() const { return m_cls; }
    int sep_id() const { return m_sep; }
    int unk_id() const { return m_unk; }

private:
    WordPieceTokenizer() = default;
    // Appends the pieces of one word; stops once out holds limit ids.
    void word_pieces(const std::u32string &word, std::vector<int> &out, std::size_t limit) const;
    int lookup(std::string_view piece) const;

    struct Hash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> m_vocab;
    struct SpecialToken
    {
        QString text;
        int id;
    };
    std::vector<SpecialToken> m_specials;
    int m_vocabSize = 0;
    int m_cls = -1;
    int m_sep = -1;
    int m_unk = -1;
};

} // namespace pelorin
