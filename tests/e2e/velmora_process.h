#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

class TestHttpServer;

// The real velmora executable, started with its own settings folder and its log
// on stderr, which the test reads.
class VelmoraProcess
{
public:
    // A log line as it reached this process, stamped on the steady clock when
    // it arrived (the event loop must run meanwhile for the stamp to be on
    // time; it is late by this process's own stalls).
    struct LogLine {
        QString text;
        qint64 arrivedNs = 0;
    };

    // binary: another build of velmora to run (a benchmark's "before");
    // VELMORA_TEST_BINARY in the environment stands in for this build's (to
    // try a test on an earlier build).
    explicit VelmoraProcess(const QString &binary = {});
    ~VelmoraProcess();

    // Settings written before the start, as key=value lines of the [General] group.
    void setSetting(const QString &key, const QString &value);
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }
    void unsetEnv(const QString &name) { m_env.remove(name); }
    // arguments: what a launcher passes, e.g. the URLs a browser hands back.
    bool start(const QStringList &arguments = {});
    // Waits for the process to end by itself; its exit code, or -1 when it did not.
    int waitForExit(int timeoutMs = 10000);
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    QString configPath() const { return m_config.path(); }
    // Waits until a log line containing text has appeared (counting from the start).
    bool waitForLog(const QString &text, int timeoutMs = 10000);
    int countLog(const QString &text);
    QString log();
    // The complete lines so far, each with its arrival.
    QList<LogLine> lines();
    // When the first line holding text at or after line number from arrived.
    std::optional<qint64> arrivalOf(const QString &text, qsizetype from = 0);
    QProcess &process() { return m_process; }

private:
    void readOutput();

    QString m_binary;
    QTemporaryDir m_config;
    QStringList m_settings;
    QProcessEnvironment m_env;
    QProcess m_process;
    QString m_log;
    QString m_partialLine;
    QList<LogLine> m_lines;
};

// A velmora past its onboarding, not starting at login, whose calls to the
// service and the token service go to service.
void pointAt(VelmoraProcess &velmora, const TestHttpServer &service);
