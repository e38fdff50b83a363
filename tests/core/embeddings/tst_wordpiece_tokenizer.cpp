/*
 * Checks the WordPiece tokenizer against reference token ids for the all-MiniLM-L6-v2 vocabulary.
 * That vocabulary is kept in shared model fixtures, and when they are absent the whole test is
 * skipped. initTestCase loads the vocabulary once into m_tok and checks its size and special ids.
 * The data-driven slots then compare encode against an oracle file, against equivalent inputs and
 * against the truncation rule. A tiny vocabulary built with from_text checks special-token
 * validation and subword splitting.
 */
#include "embeddings/embedding_model.h"
#include "embeddings/wordpiece_tokenizer.h"
#include "oracle_cases.h"

#include <QTest>

using namespace pelorin;

// Lets std::vector<int> serve as a QTest data column and as a QCOMPARE argument.
Q_DECLARE_METATYPE(std::vector<int>)

class TestWordPieceTokenizer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<WordPieceTokenizer> m_tok;

    // Joins ids with commas for failure messages, so {101, 102} becomes "101,102".
    static QString describe(const std::vector<int> &ids)
    {
        QStringList parts;
        for (int id : ids)
            parts.append(QString::number(id));
        return parts.join(QLatin1Char(','));
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString models = testing::models_dir();
        if (models.isEmpty())
            QSKIP("The shared model fixtures (/work/shared/models) are absent; the tokenizer oracle cannot run.");
        m_tok = WordPieceTokenizer::from_file(models + QStringLiteral("/all-MiniLM-L6-v2/vocab.txt"));
        QCOMPARE(m_tok->vocab_size(), 30522);
        QCOMPARE(m_tok->cls_id(), 101);
        QCOMPARE(m_tok->sep_id(), 102);
        QCOMPARE(m_tok->unk_id(), 100);
    }

    void encode_matchesReferenceIds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::vector<int>>("ids");
        const QString models = testing::models_dir();
        // Without fixtures the table has no rows; initTestCase has already skipped the whole test.
        if (models.isEmpty())
            return;
        const auto cases = testing::read_oracle(models + QStringLiteral("/oracle/tokenizer_cases.jsonl"));
        QCOMPARE(cases.size(), 300);
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::addRow("case %lld", static_cast<long long>(i)) << cases[i].text << cases[i].ids;
    }

    void encode_matchesReferenceIds()
    {
        QFETCH(QString, text);
        QFETCH(std::vector<int>, ids);
        const std::vector<int> got = m_tok->encode(text);
        // Comparing by hand lets the failure message show the text and both id lists in full.
        if (got != ids)
            QFAIL(qPrintable(QStringLiteral("text %1\n got      %2\n expected %3")
                                 .arg(text.toHtmlEscaped(), describe(got), describe(ids))));
    }

    // Where reference implementations disagree, the Rust tokenizer (the one
    // sentence-transformers uses) is followed.
    void encode_followsRustTokenizer_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("same_as");
        // Lower-casing one code point at a time: a final capital sigma
        // becomes σ, not the word-final ς.
        QTest::newRow("final sigma") << QStringLiteral("ΤΕΛΟΣ") << QStringLiteral("τελοσ");
        // Ideographs above U+FFFF are split off like the others.
        QTest::newRow("extension B ideograph")
            << (QStringLiteral("ab") + QString::fromUcs4(U"\U00020000") + QStringLiteral("cd"))
            << (QStringLiteral("ab ") + QString::fromUcs4(U"\U00020000") + QStringLiteral(" cd"));
    }

    void encode_followsRustTokenizer()
    {
        QFETCH(QString, text);
        QFETCH(QString, same_as);
        QCOMPARE(m_tok->encode(text), m_tok->encode(same_as));
    }

    void encode_truncatesToFirstPiecesAndKeepsSep()
    {
        QString text;
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("word ");
        // With a limit of 10, the result is [CLS], eight word pieces and [SEP]. The final 102
        // shows that the separator survives truncation.
        const std::vector<int> ids = m_tok->encode(text, 10);
        QCOMPARE(ids.size(), std::size_t(10));
        QCOMPARE(ids.front(), 101);
        QCOMPARE(ids.back(), 102);
        // Empty text still yields the two special ids.
        QCOMPARE(m_tok->encode(QString()), (std::vector<int> {101, 102}));
    }

    void fromText_rejectsVocabularyWithoutSpecialTokens()
    {
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, WordPieceTokenizer::from_text("[PAD]\nhello\nworld\n"));
        const auto tok = WordPieceTokenizer::from_text("[PAD]\n[UNK]\n[CLS]\n[SEP]\nun\n##believ\n##able\n");
        // Ids are line positions: [UNK]=1, [CLS]=2, [SEP]=3, un=4, ##believ=5, ##able=6.
        // "Unbelievable" is lower-cased and splits into un, ##believ and ##able. In "unknown",
        // "##known" has no match, so the whole word becomes a single [UNK].
        QCOMPARE(tok->encode(QStringLiteral("Unbelievable unknown")), (std::vector<int> {2, 4, 5, 6, 1, 3}));
    }
};

QTEST_GUILESS_MAIN(TestWordPieceTokenizer)
#include "tst_wordpiece_tokenizer.moc"
