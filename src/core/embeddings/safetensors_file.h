#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QFile;

namespace pelorin {

// A read-only view of a safetensors file holding little-endian F32 tensors.
// The header is checked strictly when the file is opened: every tensor's
// dtype, shape and byte range must be consistent and lie inside the file, so
// that a truncated or malformed file raises EmbeddingError instead of being
// read out of bounds. The tensor data stays in the memory-mapped file.
class SafetensorsFile
{
public:
    struct Tensor
    {
        const float *data = nullptr;
        std::vector<std::int64_t> shape;
        std::int64_t element_count = 0;
    };

    // Maps the file at path and checks its header.
    static std::unique_ptr<SafetensorsFile> open(const QString &path);
    // Checks bytes that are already in memory; label names them in errors.
    static std::unique_ptr<SafetensorsFile> from_bytes(QByteArray bytes, const QString &label = {});

    ~SafetensorsFile();
    SafetensorsFile(const SafetensorsFile &) = delete;
    SafetensorsFile &operator=(const SafetensorsFile &) = delete;

    bool contains(const std::string &name) const;
    QStringList names() const;
    // The tensor by name; throws EmbeddingError when it is absent.
    Tensor tensor(const std::string &name) const;
    // The same, also requiring the given shape.
    Tensor tensor(const std::string &name, const std::vector<std::int64_t> &shape) const;
    // Tells the system that a mapped tensor's pages will not be read again
    // soon (its values were copied), so that they stop counting towards the
    // program's memory. Reading the tensor afterwards still works.
    void release(const std::string &name) const;

private:
    SafetensorsFile() = default;
    void parse(const uchar *base, std::int64_t size);
    [[noreturn]] void fail(const QString &reason) const;

    struct Entry
    {
        std::vector<std::int64_t> shape;
        std::int64_t element_count = 0;
        const float *data = nullptr;
    };

    QString m_label;
    std::unique_ptr<QFile> m_file;
    QByteArray m_bytes;
    std::map<std::string, Entry> m_entries;
    // Copies of tensors whose bytes are not aligned for float access.
    std::vector<std::unique_ptr<float[]>> m_alignedCopies;
};

} // namespace pelorin
