#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// Captures every log line (with its level and category) while alive, so a test
// can assert that exactly a given line was written. Lines carry the full text
// (private arguments shown), after credential redaction, and the text the
// journal shows.
class LogCapture
{
public:
    struct Line {
        QtMsgType type;
        QString category; // without the "com.velmora.app." prefix
        QString message;
        QString shown; // as the journal shows it: private arguments hidden
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const;
    // Messages of one category (all when empty), in order.
    QStringList messages(const QString &category = {}) const;
    // Number of lines equal to message in the category (any category when empty).
    int count(const QString &message, const QString &category = {}) const;
    bool contains(const QString &message, const QString &category = {}) const
    {
        return count(message, category) > 0;
    }
    // True when some line of the given level and category has exactly this message.
    bool has(QtMsgType type, const QString &category, const QString &message) const;
    // All lines joined, for failure messages and "nothing secret anywhere" checks.
    QString dump() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message);

    mutable QMutex m_mutex;
    QList<Line> m_lines;
    QtMessageHandler m_previous = nullptr;
    LogCapture *m_outer = nullptr;
};
