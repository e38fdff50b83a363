#include "table/table_helpers.h"

#include "config/config.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <bit>
#include <cstring>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PELORIN_HAVE_SSE2 1
#endif

namespace pelorin::ui {

QString strip_parentheses(const QString &text)
{
    if (!text.contains(QLatin1Char('(')))
        return text.trimmed();
    static const QRegularExpression parenthesised(QStringLiteral("\\s*\\(.*?\\)"),
                                                  QRegularExpression::UseUnicodePropertiesOption);
    return QString(text).remove(parenthesised).trimmed();
}

QIcon safe_icon(const QString &filename)
{
    const QString path = QDir(config::assets_folder()).filePath(filename);
    if (QFileInfo::exists(path))
        return QIcon(path);
    return QIcon::fromTheme(QStringLiteral("document"));
}

bool contains_bytes(const QByteArray &haystack, const QByteArray &needle)
{
    const auto n = static_cast<size_t>(haystack.size());
    const auto k = static_cast<size_t>(needle.size());
    const char *s = haystack.constData();
    const char *p = needle.constData();
    if (k == 0)
        return true;
    if (k > n)
        return false;
    if (k == 1)
        return std::memchr(s, p[0], n) != nullptr;
#ifdef PELORIN_HAVE_SSE2
    // Sixteen candidate positions at a time: a position is checked in full
    // only when both the first and the last byte of the needle match there,
    // which is rare even for common letters.
    const __m128i first = _mm_set1_epi8(p[0]);
    const __m128i last = _mm_set1_epi8(p[k - 1]);
    size_t i = 0;
    for (; i + k - 1 + 16 <= n; i += 16) {
        const __m128i atFirst = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i atLast = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + k - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, atFirst), _mm_cmpeq_epi8(last, atLast))));
        while (mask != 0) {
            const auto bit = static_cast<size_t>(std::countr_zero(mask));
            if (std::memcmp(s + i + bit + 1, p + 1, k - 2) == 0)
                return true;
            mask &= mask - 1;
        }
    }
    for (; i + k <= n; ++i) {
        if (s[i] == p[0] && std::memcmp(s + i, p, k) == 0)
            return true;
    }
    return false;
#else
    return std::string_view(s, n).find(std::string_view(p, k)) != std::string_view::npos;
#endif
}

} // namespace pelorin::ui
