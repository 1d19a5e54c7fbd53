#include "tests/support/speech_synthesis.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

namespace {

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("%1 failed: %2 %3")
                         .arg(program, process.errorString(),
                              QString::fromLocal8Bit(process.readAllStandardError()));
        }
        return false;
    }
    return true;
}

} // namespace

QVector<float> synthesizeSpeech(const QString &text, int sampleRate, double padSeconds, QString *error)
{
    QTemporaryDir dir;
    if (!dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory");
        return {};
    }
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.f32"));
    if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav, text}, error))
        return {};
    const QString pad = QString::number(padSeconds);
    if (!run(QStringLiteral("sox"),
             {wav, QStringLiteral("-t"), QStringLiteral("f32"), QStringLiteral("-r"),
              QString::number(sampleRate), QStringLiteral("-c"), QStringLiteral("1"), raw,
              QStringLiteral("pad"), pad, pad},
             error))
        return {};

    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return {};
    }
    const QByteArray bytes = file.readAll();
    QVector<float> samples(bytes.size() / qsizetype(sizeof(float)));
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * sizeof(float));
    return samples;
}
