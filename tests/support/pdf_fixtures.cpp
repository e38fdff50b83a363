/*
 * Writes PDF and non-PDF files for tests. write_pdf draws pages with QPainter on a QPdfWriter at
 * 72 dpi on margin-free A4, each page either text lines or a noise image; write_text_pdf and
 * write_long_text_pdf only build page specs for it. write_large_pdf rewrites a noise-image
 * document with more pages until it reaches a size. raw_pdf builds objects and an optional
 * cross-reference table byte by byte, and write_damaged_pdf, write_encrypted_pdf and write_non_pdf
 * hand fixed bytes to write_bytes. flate_blanks_then produces a large deflate stream without
 * compressing all of its input.
 */
#include "pdf_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>

#include <algorithm>

#include <zlib.h>

namespace pelorin::testing {

namespace {

// Truncates an existing file; returns false when opening fails, the write is short or the flush
// fails.
bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size() && file.flush();
}

// The fixed seed gives the same pixels each run, so files are reproducible; alpha is forced opaque
// and only the colour bits are random.
QImage noise_image(int width, int height, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0x00ffffffu);
    }
    return image;
}

const QStringList &prose()
{
    static const QStringList words = QStringLiteral(
        "burnout among nurses was examined with a longitudinal design drawing on conservation of resources "
        "theory; job demands and personal resources predicted emotional exhaustion, while social support at "
        "work buffered the effect of workload on disengagement across three waves of data collection")
                                         .split(QLatin1Char(' '));
    return words;
}

// Each line takes 11 consecutive words, starting at index seed and wrapping modulo the word count;
// seed 7 gives words 7 to 17 on the first line, 18 to 28 on the next.
QStringList prose_lines(int count, int seed)
{
    const QStringList &words = prose();
    QStringList lines;
    int w = seed;
    for (int i = 0; i < count; ++i) {
        QStringList line;
        for (int k = 0; k < 11; ++k)
            line.append(words.at((w++) % words.size()));
        lines.append(line.join(QLatin1Char(' ')));
    }
    return lines;
}

} // namespace

bool write_pdf(const QString &path, const QList<PdfPageSpec> &pages, const QString &title)
{
    QPdfWriter writer(path);
    // At 72 dpi one painter unit is one point, so positions such as (40, 50) are points from the
    // page's top-left corner.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(title);
    writer.setCreator(QStringLiteral("Pelorin tests"));

    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    painter.setFont(font);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        // begin() already opened the first page; only later pages need newPage().
        if (p > 0 && !writer.newPage())
            return false;
        const PdfPageSpec &page = pages.at(p);
        if (page.image_only) {
            painter.drawImage(QRectF(40, 40, 400, 300), noise_image(200, 150, static_cast<quint32>(p + 1)));
            continue;
        }
        // Lines sit 1.6 times the point size apart, e.g. 16 points at 10 pt.
        font.setPointSizeF(page.point_size);
        painter.setFont(font);
        qreal y = 50;
        for (const QString &line : page.lines) {
            painter.drawText(QPointF(40, y), line);
            y += page.point_size * 1.6;
        }
    }
    // The size check also fails when the writer produced an empty file.
    return painter.end() && QFileInfo(path).size() > 0;
}

bool write_text_pdf(const QString &path, const QList<QStringList> &pages, const QString &title)
{
    QList<PdfPageSpec> specs;
    for (const QStringList &lines : pages)
        specs.append(PdfPageSpec {lines, false, 10});
    return write_pdf(path, specs, title);
}

bool write_long_text_pdf(const QString &path, int page_count)
{
    QList<PdfPageSpec> specs;
    for (int p = 0; p < page_count; ++p) {
        // Seed p * 7 shifts each page's starting word so pages differ; each page has a heading
        // plus 45 lines.
        QStringList lines = prose_lines(45, p * 7);
        lines.prepend(QStringLiteral("Page %1 of a long generated article").arg(p + 1));
        specs.append(PdfPageSpec {lines, false, 10});
    }
    return write_pdf(path, specs, QStringLiteral("A Long Generated Article About Burnout"));
}

namespace {

// One text page, then image_pages pages each showing a 700 by 700 noise image drawn into a
// 500-point square; seeds start at 11.
bool write_image_pdf(const QString &path, int image_pages)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(10);
    painter.setFont(font);
    QStringList first = {QStringLiteral("Social Support at Work and Burnout Among Hospital Nurses"),
        QStringLiteral("A. Smith and B. Jones"), QStringLiteral("https://doi.org/10.1016/j.jvb.2019.103376")};
    first += prose_lines(40, 3);
    qreal y = 50;
    for (const QString &line : std::as_const(first)) {
        painter.drawText(QPointF(40, y), line);
        y += 16;
    }
    for (int p = 0; p < image_pages; ++p) {
        if (!writer.newPage())
            return false;
        painter.drawText(QPointF(40, 40), QStringLiteral("Figure %1").arg(p + 1));
        painter.drawImage(QRectF(40, 60, 500, 500), noise_image(700, 700, static_cast<quint32>(p + 11)));
    }
    return painter.end();
}

} // namespace

bool write_large_pdf(const QString &path, qint64 min_bytes)
{
    // Noise hardly compresses, but the writer may still shrink it: add image
    // pages until the file is large enough.
    int pages = 2;
    // Pages grow by an estimate from the last size. Example: min_bytes 10 MB, 2 pages giving 3 MB:
    // per page is 3 / 3 = 1 MB (the text page counted), so pages becomes 2 + 7 + 1 = 10. After
    // eight short attempts the result is false.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (!write_image_pdf(path, pages))
            return false;
        const qint64 size = QFileInfo(path).size();
        if (size >= min_bytes)
            return true;
        // The floor of 1 keeps the division defined when the file is tiny.
        const qint64 per_page = std::max<qint64>(1, size / (pages + 1));
        pages += static_cast<int>((min_bytes - size) / per_page) + 1;
    }
    return false;
}

bool write_damaged_pdf(const QString &path)
{
    QByteArray bytes("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n");
    // The fixed seed makes the same 4096 bytes each run.
    QRandomGenerator random(7);
    for (int i = 0; i < 4096; ++i) {
        char c = static_cast<char>(random.bounded(256));
        // Keep the bytes free of anything that looks like an object header.
        if (c == 'o' || c == 'b' || c == 'j' || c == 'x' || c == 't')
            c = '?';
        bytes.append(c);
    }
    return write_bytes(path, bytes);
}

bool write_encrypted_pdf(const QString &path)
{
    // Standard security handler, revision 2, with owner and user entries that no
    // password (the empty one included) satisfies.
    const QByteArray owner = QByteArray(32, '\x5a').toHex();
    const QByteArray user = QByteArray(32, '\xa5').toHex();
    // Objects are numbered 1 to 5 by position; the trailer names object 5 as the encryption
    // dictionary.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
        "<< /Length 16 >>\nstream\n\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\nendstream",
        "<< /Filter /Standard /V 1 /R 2 /O <" + owner + "> /U <" + user + "> /P -44 >>",
    };
    QByteArray pdf("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, which is what the xref table needs.
        offsets.append(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // One subsection from 0: the free entry for object 0, then one in-use entry per object with a
    // ten-digit offset.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : std::as_const(offsets))
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1)
        + " /Root 1 0 R /Encrypt 5 0 R /ID [<00112233445566778899aabbccddeeff>"
          "<00112233445566778899aabbccddeeff>] >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return write_bytes(path, pdf);
}

bool write_non_pdf(const QString &path)
{
    // The line is repeated 40 times so the file has some size while holding no PDF header.
    return write_bytes(path, QByteArray("This is a plain text note, not a PDF document.\n").repeated(40));
}

QByteArray text_content(const QByteArray &words)
{
    // Sets font F1 at 12 points, moves to (72, 720) and shows words; words are placed inside a
    // literal string as given.
    return "BT /F1 12 Tf 72 720 Td (" + words + ") Tj ET\n";
}

QByteArray raw_pdf(const RawPdfLayout &layout)
{
    const bool encoded = !layout.encoded_content.isEmpty();
    // encoded_content is used as is; otherwise compressed deflates content at level 9, and mid(4)
    // leaves the zlib stream that FlateDecode reads.
    const QByteArray stream = encoded ? layout.encoded_content
        : layout.compressed           ? qCompress(layout.content, 9).mid(4) // qCompress puts the length in front
                                      : layout.content;
    const bool flate = encoded || layout.compressed;
    // A page_count below 1 gives one page. Page objects are numbered from 6, so three pages are 6,
    // 7 and 8, all sharing contents 4 and font 5.
    const int pages = std::max(1, layout.page_count);
    constexpr int kFirstPage = 6;
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(kFirstPage + i) + " 0 R ";
    QList<std::pair<int, QByteArray>> objects = {
        {1, "<< /Type /Catalog /Pages 2 0 R >>"},
        {2, "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>"},
        {4,
            "<< /Length " + QByteArray::number(stream.size()) + (flate ? " /Filter /FlateDecode" : "") + " >>\nstream\n"
                + stream + "\nendstream"},
        {5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    };
    for (int i = 0; i < pages; ++i)
        objects.append({kFirstPage + i,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
            " /Resources << /Font << /F1 5 0 R >> >> >>"});
    // Extra objects follow in the caller's order with the caller's numbers.
    objects += layout.extra;
    QByteArray pdf = "%PDF-1.7\n";
    QList<std::pair<int, qsizetype>> offsets;
    for (const auto &[number, body] : objects) {
        offsets.append({number, pdf.size()});
        pdf += QByteArray::number(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    if (layout.with_xref) {
        // One subsection per object keeps the table right for any numbering.
        std::sort(offsets.begin(), offsets.end());
        const qsizetype xref = pdf.size();
        pdf += "xref\n0 1\n0000000000 65535 f \n";
        for (const auto &[number, offset] : offsets)
            pdf += QByteArray::number(number) + " 1\n" + QByteArray::number(offset).rightJustified(10, '0')
                + " 00000 n \n";
        pdf += "trailer\n<< /Size " + QByteArray::number(offsets.last().first + 1) + " /Root 1 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n";
    }
    // Without the table the file ends in %%EOF with no trailer or startxref.
    return pdf + "%%EOF\n";
}

bool write_raw_pdf(const QString &path, const RawPdfLayout &layout)
{
    return write_bytes(path, raw_pdf(layout));
}

QByteArray flate_blanks_then(qint64 blank_bytes, const QByteArray &tail)
{
    // After a full flush deflate forgets its history, so every further chunk of
    // blanks compresses to the same bytes: compress two chunks, then repeat the
    // second one. The checksum at the end is combined arithmetically.
    constexpr qint64 kChunk = 1024 * 1024;
    const QByteArray chunk(kChunk, ' ');
    z_stream z {};
    if (deflateInit(&z, 9) != Z_OK)
        return {};
    // Feeds one buffer with the given flush mode; the output is sized from deflateBound plus slack
    // so a single deflate call holds it.
    const auto run = [&z](const QByteArray &in, int flush) {
        QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(in.size())) + 64), '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    // Whole chunks only, at least two: 5.5 MiB of blanks gives 5 chunks, anything under 2 MiB
    // still gives 2.
    const qint64 chunks = std::max<qint64>(2, blank_bytes / kChunk);
    QByteArray result = run(chunk, Z_FULL_FLUSH);
    const QByteArray repeated = run(chunk, Z_FULL_FLUSH);
    result.reserve(result.size() + repeated.size() * (chunks - 1) + tail.size() + 64);
    for (qint64 i = 1; i < chunks; ++i)
        result += repeated;
    // Z_FINISH also writes an adler32 trailer, but zlib saw only two chunks and the tail, so it is
    // overwritten below.
    QByteArray end = run(tail, Z_FINISH);
    deflateEnd(&z);

    // The checksum of one chunk is combined chunks times and then the tail's, giving the checksum
    // of the whole logical input.
    const uLong chunk_sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(chunk.constData()), kChunk);
    uLong sum = adler32(0, nullptr, 0);
    for (qint64 i = 0; i < chunks; ++i)
        sum = adler32_combine(sum, chunk_sum, kChunk);
    sum = adler32_combine(sum,
        adler32(
            adler32(0, nullptr, 0), reinterpret_cast<const Bytef *>(tail.constData()), static_cast<uInt>(tail.size())),
        tail.size());
    // The last four bytes are the adler32 trailer, written most significant byte first.
    for (int i = 0; i < 4; ++i)
        end[end.size() - 4 + i] = static_cast<char>((sum >> (24 - 8 * i)) & 0xff);
    return result + end;
}

} // namespace pelorin::testing
