/*
 * Routes the program's log through Qt's message system and writes the lines it keeps to stderr.
 * configure_logging turns the debug level of the pelorin category on or off from PELORIN_DEBUG and
 * installs messageHandler, which filters each message, stamps it and prints it under a mutex. The
 * level functions build their text with format, a small printf-like formatter over Arg values, and
 * pass it to a logger bound to that category. Exceptions are logged with their demangled type name
 * and their what() text.
 */
#include "log.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define PELORIN_HAVE_CXXABI 1
#endif

// Info and above are on from the start; debug stays off until configure_logging turns it on.
Q_LOGGING_CATEGORY(lcPelorin, "pelorin", QtInfoMsg)

namespace pelorin::log {
namespace {

QtMessageHandler g_previousHandler = nullptr;
// Makes configure_logging do its setup only once; later calls return at once.
bool g_configured = false;
QMutex g_writeMutex;

// Qt's critical level is printed as ERROR and fatal as CRITICAL; the final return covers only
// values outside the enum.
const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "DEBUG";
    case QtInfoMsg:
        return "INFO";
    case QtWarningMsg:
        return "WARNING";
    case QtCriticalMsg:
        return "ERROR";
    case QtFatalMsg:
        return "CRITICAL";
    }
    return "INFO";
}

// Each kept message becomes one line, "<local time> | LEVEL | category | text". The mutex stops
// lines from different threads from interleaving, and the flush puts each line out before a
// possible abort.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const char *category = context.category ? context.category : "default";
    // Qt's own categories ("qt.*", "default") stay quiet unless they warn.
    const bool ours = qstrcmp(category, "pelorin") == 0;
    if (!ours && type < QtWarningMsg)
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    const QByteArray line
        = (stamp + QStringLiteral(" | ") + QString::fromLatin1(levelName(type)) + QStringLiteral(" | ")
            + QString::fromLatin1(ours ? "pelorin" : category) + QStringLiteral(" | ") + message + QLatin1Char('\n'))
              .toUtf8();
    QMutexLocker lock(&g_writeMutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg)
        std::abort();
}

QString demangled(const char *name)
{
#ifdef PELORIN_HAVE_CXXABI
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free. On failure it returns
    // null, which free ignores, and the raw name is shown instead.
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && readable ? readable : name);
    std::free(readable);
    return result;
#else
    // MSVC's type names are already readable.
    return QString::fromLatin1(name);
#endif
}

} // namespace

// Walks fmt once, replacing each conversion with the next argument. Flag and width characters are
// skipped and ignored, so "%5d" with 42 gives "42", while "%.2f" with 3.14159 gives "3.14". "%%"
// prints a single "%". A lone "%" at the end, or a conversion with no argument left, is copied
// literally; extra arguments are dropped.
QString format(const char *fmt, std::initializer_list<Arg> args)
{
    const QString pattern = QString::fromUtf8(fmt);
    QString out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c != QLatin1Char('%') || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        if (pattern.at(i + 1) == QLatin1Char('%')) {
            out += QLatin1Char('%');
            ++i;
            continue;
        }
        // Parse an optional precision ".N" and the conversion letter.
        qsizetype j = i + 1;
        int precision = -1;
        while (j < pattern.size() && (pattern.at(j).isDigit() || pattern.at(j) == QLatin1Char('-')))
            ++j;
        if (j < pattern.size() && pattern.at(j) == QLatin1Char('.')) {
            qsizetype k = j + 1;
            while (k < pattern.size() && pattern.at(k).isDigit())
                ++k;
            precision = pattern.mid(j + 1, k - j - 1).toInt();
            j = k;
        }
        // A pattern that ends inside a conversion, such as "%.3", is copied as it stands.
        if (j >= pattern.size()) {
            out += pattern.mid(i);
            break;
        }
        const QChar conv = pattern.at(j);
        if (next == args.end()) {
            out += pattern.mid(i, j - i + 1);
            i = j;
            continue;
        }
        const Arg &arg = *next++;
        switch (conv.toLatin1()) {
        case 'd':
        case 'i':
            // A number under %d is cast to long long, so 2.7 prints 2.
            out += arg.is_number() ? QString::number(static_cast<long long>(arg.number())) : arg.text();
            break;
        case 'f':
            out += arg.is_number() ? QString::number(arg.number(), 'f', precision < 0 ? 6 : precision) : arg.text();
            break;
        case 'r':
            // Text is quoted: "abc" prints 'abc', while a number prints bare.
            out += arg.is_number() ? arg.text() : QLatin1Char('\'') + arg.text() + QLatin1Char('\'');
            break;
        default:
            // Any other letter, s included, prints the argument's text whatever its kind.
            out += arg.text();
            break;
        }
        i = j;
    }
    return out;
}

void debug(const char *fmt, std::initializer_list<Arg> args)
{
    // Checked first, so the text is not formatted when the level is off.
    if (lcPelorin().isDebugEnabled())
        QMessageLogger(nullptr, 0, nullptr, "pelorin").debug(lcPelorin).noquote() << format(fmt, args);
}

void info(const char *fmt, std::initializer_list<Arg> args)
{
    if (lcPelorin().isInfoEnabled())
        QMessageLogger(nullptr, 0, nullptr, "pelorin").info(lcPelorin).noquote() << format(fmt, args);
}

void warning(const char *fmt, std::initializer_list<Arg> args)
{
    QMessageLogger(nullptr, 0, nullptr, "pelorin").warning(lcPelorin).noquote() << format(fmt, args);
}

void error(const char *fmt, std::initializer_list<Arg> args)
{
    QMessageLogger(nullptr, 0, nullptr, "pelorin").critical(lcPelorin).noquote() << format(fmt, args);
}

void exception(const char *fmt, const std::exception &e, std::initializer_list<Arg> args)
{
    // The exception's dynamic type goes on a second line, as in "std::runtime_error: file is too
    // large".
    const QString text = format(fmt, args) + QStringLiteral("\n") + demangled(typeid(e).name()) + QStringLiteral(": ")
        + QString::fromUtf8(e.what());
    QMessageLogger(nullptr, 0, nullptr, "pelorin").critical(lcPelorin).noquote() << text;
}

void exception(const char *fmt, std::initializer_list<Arg> args)
{
    QMessageLogger(nullptr, 0, nullptr, "pelorin").critical(lcPelorin).noquote()
        << format(fmt, args) + QStringLiteral("\nunknown exception");
}

bool debug_flag_from_value(const QString &value)
{
    // Only "1", after trimming, turns debug on; "true" or "2" do not.
    return value.trimmed() == QStringLiteral("1");
}

void configure_logging()
{
    if (g_configured)
        return;
    g_configured = true;
    const bool debugOn = debug_flag_from_value(qEnvironmentVariable("PELORIN_DEBUG", QStringLiteral("0")));
    // lcPelorin() returns a const reference; the const_cast lets the levels be changed on the
    // category object itself.
    auto &category = const_cast<QLoggingCategory &>(lcPelorin());
    category.setEnabled(QtDebugMsg, debugOn);
    category.setEnabled(QtInfoMsg, true);
    g_previousHandler = qInstallMessageHandler(messageHandler);
}

void shutdown_logging()
{
    // Only flushes the standard streams; the installed handler stays in place.
    std::fflush(stdout);
    std::fflush(stderr);
}

} // namespace pelorin::log
