/*
 * Opens a safetensors file by memory-mapping it, or reads it whole when mapping fails, or takes
 * bytes already in memory. It then validates the JSON header and records, for each F32 tensor, its
 * shape, its element count and a float pointer into those bytes. open and from_bytes both pass the
 * bytes to parse, which throws EmbeddingError through fail on the first inconsistency, so a
 * returned object holds only entries whose byte ranges were checked against the buffer. Pointers
 * normally point straight into the mapping or the QByteArray, which the object keeps alive, and
 * misaligned tensors get a heap copy instead. tensor looks entries up by name, and release hands
 * mapped pages back to the system.
 */
#include "embeddings/safetensors_file.h"

#include "embeddings/embedding_model.h"

#include <QFile>

#include <nlohmann/json.hpp>

#ifdef Q_OS_UNIX
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <bit>
#include <cstring>
#include <limits>

namespace pelorin {

// The 8-byte header length and the float values are used as stored, without byte swapping, which
// gives the right values only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "safetensors data is read in place as little-endian");

namespace {

// Upper bound of 100 MiB on the JSON header, checked before parsing so that a corrupt length
// cannot make the parser read or allocate that much.
constexpr std::int64_t MAX_HEADER_BYTES = 100 * 1024 * 1024;

// Accepts only non-negative JSON integers that fit in int64. Negative numbers, floats, strings and
// values above INT64_MAX return false and leave out unchanged.
bool read_count(const nlohmann::json &value, std::int64_t &out)
{
    if (!value.is_number_unsigned())
        return false;
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

} // namespace

std::unique_ptr<SafetensorsFile> SafetensorsFile::open(const QString &path)
{
    std::unique_ptr<SafetensorsFile> result(new SafetensorsFile());
    result->m_label = path;
    // The QFile is kept as a member because the mapping made from it stays valid only while the
    // file object lives.
    result->m_file = std::make_unique<QFile>(path);
    if (!result->m_file->open(QIODevice::ReadOnly))
        throw EmbeddingError(QStringLiteral("Cannot open %1: %2").arg(path, result->m_file->errorString()));
    const qint64 size = result->m_file->size();
    // fail throws, so an empty file never reaches map, which cannot map zero bytes.
    if (size <= 0)
        result->fail(QStringLiteral("the file is empty"));
    const uchar *base = result->m_file->map(0, size);
    if (!base) {
        // Some file systems cannot map; fall back to reading the file whole.
        result->m_bytes = result->m_file->readAll();
        if (result->m_bytes.size() != size)
            result->fail(QStringLiteral("the file could not be read"));
        // Once the bytes are copied the file is closed, and a null m_file later tells release that
        // no mapping exists.
        result->m_file.reset();
        base = reinterpret_cast<const uchar *>(result->m_bytes.constData());
    }
    result->parse(base, size);
    return result;
}

std::unique_ptr<SafetensorsFile> SafetensorsFile::from_bytes(QByteArray bytes, const QString &label)
{
    std::unique_ptr<SafetensorsFile> result(new SafetensorsFile());
    // The label appears only in error messages.
    result->m_label = label.isEmpty() ? QStringLiteral("<memory>") : label;
    result->m_bytes = std::move(bytes);
    // parse receives a pointer into m_bytes, which the object owns, so entry pointers stay valid
    // as long as the object does.
    result->parse(reinterpret_cast<const uchar *>(result->m_bytes.constData()), result->m_bytes.size());
    return result;
}

SafetensorsFile::~SafetensorsFile() = default;

void SafetensorsFile::fail(const QString &reason) const
{
    throw EmbeddingError(QStringLiteral("Malformed safetensors file %1: %2").arg(m_label, reason));
}

void SafetensorsFile::parse(const uchar *base, std::int64_t size)
{
    if (size < 8)
        fail(QStringLiteral("shorter than its 8-byte header length"));
    std::uint64_t header_len = 0;
    // The first eight bytes are the header length as an unsigned 64-bit integer. memcpy avoids an
    // unaligned load.
    std::memcpy(&header_len, base, 8);
    // Example: a 100-byte file with header_len 90 passes because 90 ≤ 92, which leaves data_start
    // 98 and data_size 2, while header_len 93 fails. The minimum of 2 admits the smallest object,
    // "{}".
    if (header_len < 2 || header_len > static_cast<std::uint64_t>(MAX_HEADER_BYTES)
        || header_len > static_cast<std::uint64_t>(size - 8))
        fail(QStringLiteral("header length %1 does not fit the file size %2").arg(header_len).arg(size));

    const auto *header_begin = reinterpret_cast<const char *>(base + 8);
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(header_begin, header_begin + header_len);
    } catch (const nlohmann::json::exception &e) {
        fail(QStringLiteral("the header is not valid JSON (%1)").arg(QString::fromUtf8(e.what())));
    }
    if (!header.is_object())
        fail(QStringLiteral("the header is not a JSON object"));

    // data_offsets in the header count from here, the first byte after the header, not from the
    // start of the file.
    const std::int64_t data_start = 8 + static_cast<std::int64_t>(header_len);
    const std::int64_t data_size = size - data_start;

    for (auto it = header.begin(); it != header.end(); ++it) {
        const std::string &name = it.key();
        // The optional __metadata__ entry holds free-form strings rather than a tensor, so it is
        // skipped.
        if (name == "__metadata__")
            continue;
        const QString qname = QString::fromStdString(name);
        const nlohmann::json &info = it.value();
        if (!info.is_object())
            fail(QStringLiteral("entry %1 is not an object").arg(qname));

        const auto dtype = info.find("dtype");
        if (dtype == info.end() || !dtype->is_string())
            fail(QStringLiteral("tensor %1 has no dtype").arg(qname));
        if (dtype->get<std::string>() != "F32")
            fail(QStringLiteral("tensor %1 has dtype %2; only F32 is supported")
                     .arg(qname, QString::fromStdString(dtype->get<std::string>())));

        Entry entry;
        const auto shape = info.find("shape");
        if (shape == info.end() || !shape->is_array())
            fail(QStringLiteral("tensor %1 has no shape").arg(qname));
        // An empty shape gives one element, a scalar. A zero dimension gives zero elements and
        // then requires begin == end.
        std::int64_t count = 1;
        for (const auto &dim : *shape) {
            std::int64_t d = 0;
            if (!read_count(dim, d))
                fail(QStringLiteral("tensor %1 has an invalid dimension").arg(qname));
            // Overflow is checked at every dimension, so a huge shape fails here instead of
            // wrapping into a small byte count that could pass the size check.
            if (__builtin_mul_overflow(count, d, &count))
                fail(QStringLiteral("tensor %1 is too large").arg(qname));
            entry.shape.push_back(d);
        }
        std::int64_t bytes = 0;
        if (__builtin_mul_overflow(count, static_cast<std::int64_t>(sizeof(float)), &bytes))
            fail(QStringLiteral("tensor %1 is too large").arg(qname));

        const auto offsets = info.find("data_offsets");
        std::int64_t begin = 0;
        std::int64_t end = 0;
        if (offsets == info.end() || !offsets->is_array() || offsets->size() != 2 || !read_count((*offsets)[0], begin)
            || !read_count((*offsets)[1], end))
            fail(QStringLiteral("tensor %1 has invalid data offsets").arg(qname));
        // With both offsets non-negative and end within data_size, the range begin..end lies
        // wholly inside the buffer.
        if (begin > end || end > data_size)
            fail(QStringLiteral("tensor %1 lies outside the file (bytes %2 to %3 of %4)")
                     .arg(qname)
                     .arg(begin)
                     .arg(end)
                     .arg(data_size));
        // Example: shape [3, 4] gives 12 elements and 48 bytes, so the two data_offsets must
        // differ by exactly 48.
        if (end - begin != bytes)
            fail(QStringLiteral("tensor %1 holds %2 bytes but its shape needs %3")
                     .arg(qname)
                     .arg(end - begin)
                     .arg(bytes));

        entry.element_count = count;
        const uchar *start = base + data_start + begin;
        // data_start can be any byte count, so a tensor may start at an address not divisible by
        // four. Only then is a copy made, and it holds at least one float so the allocation is
        // never empty.
        if (reinterpret_cast<std::uintptr_t>(start) % alignof(float) == 0) {
            entry.data = reinterpret_cast<const float *>(start);
        } else {
            auto copy = std::make_unique<float[]>(static_cast<std::size_t>(std::max<std::int64_t>(count, 1)));
            std::memcpy(copy.get(), start, static_cast<std::size_t>(bytes));
            entry.data = copy.get();
            // The float array itself never moves when m_alignedCopies grows, so entry.data stays
            // valid for the object's life.
            m_alignedCopies.push_back(std::move(copy));
        }
        // m_entries is a std::map, so names() lists tensors sorted by name in byte order.
        m_entries.emplace(name, std::move(entry));
    }
}

bool SafetensorsFile::contains(const std::string &name) const
{
    return m_entries.count(name) != 0;
}

QStringList SafetensorsFile::names() const
{
    QStringList out;
    for (const auto &[name, entry] : m_entries)
        out.append(QString::fromStdString(name));
    return out;
}

SafetensorsFile::Tensor SafetensorsFile::tensor(const std::string &name) const
{
    const auto it = m_entries.find(name);
    if (it == m_entries.end())
        fail(QStringLiteral("tensor %1 is missing").arg(QString::fromStdString(name)));
    // The Tensor shares the pointer rather than the values, so it is usable only while this
    // SafetensorsFile lives.
    return Tensor {it->second.data, it->second.shape, it->second.element_count};
}

void SafetensorsFile::release(const std::string &name) const
{
#ifdef Q_OS_UNIX
    const auto it = m_entries.find(name);
    // Without a mapping (from_bytes or the read fallback) nothing is released.
    if (!m_file || it == m_entries.end())
        return;
    // Heap copies are not part of the mapping and are left alone.
    for (const auto &copy : m_alignedCopies)
        if (copy.get() == it->second.data)
            return;
    // Only the pages that lie wholly inside the tensor.
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(it->second.data);
    const std::uintptr_t end = begin + static_cast<std::uintptr_t>(it->second.element_count) * sizeof(float);
    // The start is rounded up and the end rounded down to page boundaries, so pages shared with
    // the header or with neighbouring tensors keep their contents. Example with 4096-byte pages,
    // begin 5000 and end 20000: first is 8192, last is 16384, and one call covers 8192 bytes.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = end / page * page;
    if (last > first)
        madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
#else
    Q_UNUSED(name);
#endif
}

SafetensorsFile::Tensor SafetensorsFile::tensor(const std::string &name, const std::vector<std::int64_t> &shape) const
{
    Tensor t = tensor(name);
    // Shapes must match exactly in rank and in every dimension, so [12] fails against an expected
    // [3, 4] even though the element counts are equal.
    if (t.shape != shape) {
        // Formats a shape as "[3, 4]" for the error message.
        auto show = [](const std::vector<std::int64_t> &s) -> QString {
            QStringList parts;
            for (auto d : s)
                parts.append(QString::number(d));
            return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
        };
        fail(QStringLiteral("tensor %1 has shape %2, expected %3")
                 .arg(QString::fromStdString(name), show(t.shape), show(shape)));
    }
    return t;
}

} // namespace pelorin
