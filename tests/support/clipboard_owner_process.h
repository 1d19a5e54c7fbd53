#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Another X client owning the clipboard: the clipboard_owner helper of the
// input tests, offering the given formats (and never answering for the stalled
// ones) until this goes.
class ClipboardOwnerProcess
{
public:
    using Formats = QList<QPair<QString, QByteArray>>;

    // program: the clipboard_owner executable.
    explicit ClipboardOwnerProcess(QString program);
    ~ClipboardOwnerProcess();

    // Starts it and waits until it owns the clipboard.
    bool start(const Formats &formats, const QStringList &stalled = {});
    // Waits until it was asked for a stalled format.
    bool waitUntilAsked(const QString &mimeType, int timeoutMs = 10000);
    // Lets it end on its own once everything was served; stalled owners are killed.
    void finish();

private:
    QString m_program;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    bool m_stalls = false;
};
