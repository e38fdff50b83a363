/*
 * Checks the safetensors reader against byte images built in memory: an eight-byte header length,
 * a JSON header giving each tensor's dtype, shape and byte range, then the raw float data. The
 * helpers in the anonymous namespace assemble these images. Each test hands them either to
 * SafetensorsFile::from_bytes or, after writing them to a temporary file, to
 * SafetensorsFile::open. Well-formed files must be readable by name and expected shape, and a
 * released tensor must be readable again. Every malformed image must raise EmbeddingError by both
 * routes, and when it is opened from disk the message must carry the file path.
 */
#include "embeddings/embedding_model.h"
#include "embeddings/safetensors_file.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace pelorin;

namespace {

// Copies the eight bytes of v as they lie in memory, which gives the little-endian length field
// the format expects on a little-endian host.
QByteArray le64(quint64 v)
{
    QByteArray out(8, '\0');
    std::memcpy(out.data(), &v, 8);
    return out;
}

// Concatenates the raw four-byte representation of each value in order, so {1, 2} becomes eight
// bytes of tensor data.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray out;
    for (float v : values)
        out.append(reinterpret_cast<const char *>(&v), sizeof v);
    return out;
}

// A file: the header's length, the header, then the data.
QByteArray file_with(const QByteArray &header, const QByteArray &data)
{
    return le64(static_cast<quint64>(header.size())) + header + data;
}

// Tensor a is 2×3 F32, so 6 × 4 = 24 bytes from 0 to 24. Tensor b is two floats, 8 bytes from 24
// to 32. GOOD_DATA supplies exactly those 32 bytes: a holds 1 to 6, and b holds -1.5 and 0.25.
const QByteArray GOOD_HEADER
    = R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
      R"("b":{"dtype":"F32","shape":[2],"data_offsets":[24,32]}})";
const QByteArray GOOD_DATA = floats({1, 2, 3, 4, 5, 6, -1.5f, 0.25f});

} // namespace

class TestSafetensorsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wellFormedFile_givesTensorsByNameAndShape()
    {
        // A header length that is not a multiple of 4 leaves the data
        // unaligned; values must still read correctly.
        for (const QByteArray &pad : {QByteArray(), QByteArray(" "), QByteArray("  ")}) {
            const auto file = SafetensorsFile::from_bytes(file_with(GOOD_HEADER + pad, GOOD_DATA));
            QCOMPARE(file->names(), (QStringList {QStringLiteral("a"), QStringLiteral("b")}));
            const auto a = file->tensor("a", {2, 3});
            QCOMPARE(a.element_count, 6);
            QCOMPARE(a.data[5], 6.0f);
            const auto b = file->tensor("b");
            QCOMPARE(b.data[0], -1.5f);
            QCOMPARE(b.data[1], 0.25f);
            // {3,2} has the same six elements as {2,3} but is still refused, so the expected shape
            // is compared dimension by dimension, not just by size.
            QVERIFY_THROWS_EXCEPTION(EmbeddingError, file->tensor("a", {3, 2}));
            QVERIFY_THROWS_EXCEPTION(EmbeddingError, file->tensor("missing"));
        }
    }

    void releasedTensor_stillReadsItsValues()
    {
        // A tensor spanning several pages of a mapped file.
        const int count = 5000;
        QByteArray data;
        for (int i = 0; i < count; ++i)
            data += floats({static_cast<float>(i)});
        // 5000 floats take 20000 bytes, which spans several typical 4096-byte pages, and
        // data_offsets is written as [0,20000] to match.
        QByteArray header = QByteArray(R"({"big":{"dtype":"F32","shape":[)") + QByteArray::number(count)
            + R"(],"data_offsets":[0,)" + QByteArray::number(count * 4) + "]}}";
        while (header.size() % 8 != 0) // aligned data stays in the mapping
            header += ' ';
        QTemporaryDir dir;
        QFile out(dir.filePath(QStringLiteral("model.safetensors")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file_with(header, data));
        out.close();
        const auto file = SafetensorsFile::open(out.fileName());
        QCOMPARE(file->tensor("big").data[4321], 4321.0f);
        // Releasing a tensor, and even releasing a name that does not exist, must not throw. The
        // later tensor() call must still return every value.
        file->release("big");
        file->release("missing");
        const auto big = file->tensor("big");
        for (int i = 0; i < count; ++i)
            QCOMPARE(big.data[i], static_cast<float>(i));
    }

    void malformedFile_isRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        // Three bytes cannot hold the eight-byte length field.
        QTest::newRow("shorter than the length field") << QByteArray("\x05\x00\x00", 3);
        // The length claims 4096 header bytes, but only two follow.
        QTest::newRow("header longer than the file") << (le64(4096) + QByteArray("{}"));
        // A length of 2^64 − 1 wraps to 7 when 8 is added in unsigned 64-bit arithmetic, so this
        // row exercises overflow in the header bound.
        QTest::newRow("header length near 2^64") << (le64(~0ULL) + GOOD_HEADER + GOOD_DATA);
        QTest::newRow("header not JSON") << file_with("{\"a\": [", GOOD_DATA);
        QTest::newRow("header not an object") << file_with("[1, 2]", GOOD_DATA);
        QTest::newRow("entry not an object") << file_with(R"({"a": 3})", GOOD_DATA);
        // An F16 entry is refused even though its two 2-byte values fill its four bytes exactly.
        QTest::newRow("16-bit floats") << file_with(
            R"({"a":{"dtype":"F16","shape":[2],"data_offsets":[0,4]}})", GOOD_DATA);
        QTest::newRow("no dtype") << file_with(R"({"a":{"shape":[2],"data_offsets":[0,8]}})", GOOD_DATA);
        QTest::newRow("no shape") << file_with(R"({"a":{"dtype":"F32","data_offsets":[0,8]}})", GOOD_DATA);
        QTest::newRow("negative dimension")
            << file_with(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", GOOD_DATA);
        QTest::newRow("fractional dimension")
            << file_with(R"({"a":{"dtype":"F32","shape":[1.5],"data_offsets":[0,8]}})", GOOD_DATA);
        // 2^32 × 2^32 = 2^64 elements, which does not fit in 64 bits.
        QTest::newRow("shape overflows") << file_with(
            R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", GOOD_DATA);
        QTest::newRow("offsets missing") << file_with(R"({"a":{"dtype":"F32","shape":[2]}})", GOOD_DATA);
        QTest::newRow("one offset") << file_with(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0]}})", GOOD_DATA);
        QTest::newRow("offsets reversed")
            << file_with(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[8,0]}})", GOOD_DATA);
        // Three F32 values need 12 bytes, but the range covers only 8.
        QTest::newRow("size disagrees with shape")
            << file_with(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", GOOD_DATA);
        // Sixteen floats need 64 bytes, yet GOOD_DATA holds 32.
        QTest::newRow("data beyond the end")
            << file_with(R"({"a":{"dtype":"F32","shape":[16],"data_offsets":[0,64]}})", GOOD_DATA);
        // GOOD_HEADER says b ends at byte 32, but only 30 data bytes remain.
        QTest::newRow("truncated data") << file_with(GOOD_HEADER, GOOD_DATA.left(30));
    }

    void malformedFile_isRefused()
    {
        QFETCH(QByteArray, bytes);
        // from_bytes has no path to report, so only the exception type is checked here.
        QVERIFY_THROWS_EXCEPTION(EmbeddingError, SafetensorsFile::from_bytes(bytes));

        // The same through the memory-mapped file.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("model.safetensors")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        try {
            SafetensorsFile::open(file.fileName());
            QFAIL("a malformed file was accepted");
        } catch (const EmbeddingError &e) {
            // QVERIFY2 prints the exception message itself when the message lacks the path.
            QVERIFY2(QString::fromUtf8(e.what()).contains(file.fileName()), e.what());
        }
    }

    void missingFile_isRefusedWithItsPath()
    {
        try {
            // If open returns instead of throwing, QFAIL ends the test.
            SafetensorsFile::open(QStringLiteral("/nonexistent/model.safetensors"));
            QFAIL("a missing file was accepted");
        } catch (const EmbeddingError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("/nonexistent/model.safetensors")));
        }
    }
};

// Creates a QCoreApplication, with no GUI, and runs every slot of the test object.
QTEST_GUILESS_MAIN(TestSafetensorsFile)
#include "tst_safetensors_file.moc"
