#pragma once

#include <QLoggingCategory>
#include <QString>

#include <exception>
#include <initializer_list>

Q_DECLARE_LOGGING_CATEGORY(lcPelorin)

namespace pelorin::log {

// One argument of a printf-style log text. Converts from the value types the
// application logs; the conversion in the text ("%s", "%d", "%.0f", ...) decides
// how it is written.
class Arg
{
public:
    Arg(const QString &v)
        : m_text(v)
        , m_number(0)
        , m_isNumber(false)
    {
    }
    Arg(const char *v)
        : m_text(QString::fromUtf8(v))
        , m_number(0)
        , m_isNumber(false)
    {
    }
    Arg(const std::string &v)
        : m_text(QString::fromStdString(v))
        , m_number(0)
        , m_isNumber(false)
    {
    }
    Arg(int v)
        : m_text(QString::number(v))
        , m_number(v)
        , m_isNumber(true)
    {
    }
    Arg(unsigned v)
        : m_text(QString::number(v))
        , m_number(v)
        , m_isNumber(true)
    {
    }
    Arg(long v)
        : m_text(QString::number(v))
        , m_number(static_cast<double>(v))
        , m_isNumber(true)
    {
    }
    Arg(unsigned long v)
        : m_text(QString::number(v))
        , m_number(static_cast<double>(v))
        , m_isNumber(true)
    {
    }
    Arg(long long v)
        : m_text(QString::number(v))
        , m_number(static_cast<double>(v))
        , m_isNumber(true)
    {
    }
    Arg(unsigned long long v)
        : m_text(QString::number(v))
        , m_number(static_cast<double>(v))
        , m_isNumber(true)
    {
    }
    Arg(double v)
        : m_text(QString::number(v))
        , m_number(v)
        , m_isNumber(true)
    {
    }
    // Booleans print the way the application has always printed them.
    Arg(bool v)
        : m_text(v ? QStringLiteral("True") : QStringLiteral("False"))
        , m_number(v ? 1 : 0)
        , m_isNumber(true)
    {
    }

    const QString &text() const { return m_text; }
    double number() const { return m_number; }
    bool is_number() const { return m_isNumber; }

private:
    QString m_text;
    double m_number;
    bool m_isNumber;
};

// Substitutes printf-style conversions (%s, %d, %i, %f, %.Nf, %r, %%) with the
// given arguments, in order.
QString format(const char *fmt, std::initializer_list<Arg> args);

void debug(const char *fmt, std::initializer_list<Arg> args = {});
void info(const char *fmt, std::initializer_list<Arg> args = {});
void warning(const char *fmt, std::initializer_list<Arg> args = {});
void error(const char *fmt, std::initializer_list<Arg> args = {});

// Logs at error level with the exception's type and message appended, the way
// an exception with its trace is logged.
void exception(const char *fmt, const std::exception &e, std::initializer_list<Arg> args = {});
void exception(const char *fmt, std::initializer_list<Arg> args = {});

// Installs the message handler that writes "time | LEVEL | pelorin | message"
// to standard error and sets the level from PELORIN_DEBUG. Safe to call twice.
void configure_logging();

// Parses a PELORIN_DEBUG value: DEBUG only when the trimmed value is exactly "1".
bool debug_flag_from_value(const QString &value);

// Flushes standard output and standard error.
void shutdown_logging();

} // namespace pelorin::log
