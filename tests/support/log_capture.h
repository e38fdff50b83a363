#pragma once

// Capturing what the application logs, for the tests that check its log lines
// (header-only, so that a test linking only the utility library can use it).

#include "util/log.h"

#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

namespace pelorin::testing {

// Turns DEBUG records of the application's logger on for one scope.
class DebugLogging
{
public:
    DebugLogging()
        : m_wasOn(category().isDebugEnabled())
    {
        category().setEnabled(QtDebugMsg, true);
    }
    ~DebugLogging() { category().setEnabled(QtDebugMsg, m_wasOn); }
    Q_DISABLE_COPY_MOVE(DebugLogging)

private:
    static QLoggingCategory &category() { return const_cast<QLoggingCategory &>(lcPelorin()); }
    bool m_wasOn;
};

// Records every message logged while it lives, from any thread, passing each
// one on to the previous handler (Qt Test's). One capture at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture()
    {
        {
            QMutexLocker lock(&mutex());
            entries().clear();
        }
        previous() = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(previous()); }
    Q_DISABLE_COPY_MOVE(LogCapture)

    // Whether a message of this type starts with the given text.
    static bool has(QtMsgType type, const QString &start)
    {
        QMutexLocker lock(&mutex());
        for (const Entry &entry : std::as_const(entries())) {
            if (entry.type == type && entry.text.startsWith(start))
                return true;
        }
        return false;
    }
    static int count(QtMsgType type)
    {
        QMutexLocker lock(&mutex());
        int n = 0;
        for (const Entry &entry : std::as_const(entries()))
            n += entry.type == type ? 1 : 0;
        return n;
    }
    // Every message, one a line.
    static QString all()
    {
        QMutexLocker lock(&mutex());
        QStringList lines;
        for (const Entry &entry : std::as_const(entries()))
            lines << entry.text;
        return lines.join(QLatin1Char('\n'));
    }

    // The ERROR records of the "pelorin" logger since the previous call.
    QStringList take_errors()
    {
        QMutexLocker lock(&mutex());
        QStringList errors;
        const QList<Entry> &list = entries();
        for (qsizetype i = m_taken; i < list.size(); ++i) {
            if (list.at(i).type == QtCriticalMsg && list.at(i).category == QLatin1StringView("pelorin"))
                errors << list.at(i).text;
        }
        m_taken = list.size();
        return errors;
    }

private:
    static QList<Entry> &entries()
    {
        static QList<Entry> list;
        return list;
    }
    static QMutex &mutex()
    {
        static QMutex m;
        return m;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        {
            QMutexLocker lock(&mutex());
            entries().append({type, QString::fromLatin1(context.category ? context.category : ""), message});
        }
        if (previous())
            previous()(type, context, message);
    }

    qsizetype m_taken = 0;
};

} // namespace pelorin::testing
