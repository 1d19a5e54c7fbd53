/*
 * Produces test speech by running two external programs in a temporary directory. espeak-ng writes
 * a WAV file. sox then converts it to raw 32-bit float mono samples at the requested rate, padding
 * silence on both ends. The raw file is read back into a vector. Each step reports failure through
 * the optional error string and an empty vector; writeWav goes the other way and wraps samples in
 * a float WAV header.
 */
#include "tests/support/speech_synthesis.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstring>

namespace {

// Waits up to 60 seconds; a timeout, a crash and a nonzero exit code all count as failure, with
// Qt's error text and the program's stderr put in error when it is given.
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

QVector<float> synthesizeSpeech(const QString &text, int sampleRate, double padSeconds, QString *error,
                                const QString &voice)
{
    // The directory and both files are removed when dir leaves scope, after the samples have been
    // read.
    QTemporaryDir dir;
    if (!dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary directory");
        return {};
    }
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.f32"));
    QStringList espeak{QStringLiteral("-w"), wav};
    if (!voice.isEmpty())
        espeak << QStringLiteral("-v") << voice;
    // The text is appended last, after the output and voice options.
    if (!run(QStringLiteral("espeak-ng"), espeak << text, error))
        return {};
    const QString pad = QString::number(padSeconds);
    // The same pad value twice adds that many seconds of silence before and after; -t f32 makes
    // sox write headerless floats, read back as they are below.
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
    // Trailing bytes that do not make a whole float are dropped.
    QVector<float> samples(bytes.size() / qsizetype(sizeof(float)));
    // The bytes are reinterpreted as floats in the host's byte order.
    std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * sizeof(float));
    return samples;
}

const char *const dictationPassage =
    "Velmora is a dictation tool for the desktop. You hold a key, you say what you want to write, and you "
    "let go. The recording is trimmed, made louder when it is quiet, packed into small Opus frames and sent "
    "to the service, which sends the words back. They are pasted where the cursor is, in any application. "
    "Long recordings work the same way as short ones: a minute of speech is about three thousand frames, and "
    "each of them is twenty milliseconds of sound. The quieter parts at the start and at the end are cut "
    "away first, so that nothing is sent that holds no speech. ";

// Writes a 44-byte header, then the samples. The RIFF size counts all that follows its own 8
// bytes, so 16,000 samples give a data size of 64,000 and a RIFF size of 64,036.
bool writeWav(const QString &path, const QVector<float> &samples, int sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QDataStream out(&file);
    // WAV header fields are little-endian whatever the host.
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 bytes = quint32(samples.size()) * 4;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + bytes);
    out.writeRawData("WAVEfmt ", 8);
    // PCM header: IEEE float, one channel, 4 bytes a frame, 32 bits a sample.
    out << quint32(16) << quint16(3) << quint16(1) << quint32(sampleRate) << quint32(sampleRate * 4)
        << quint16(4) << quint16(32);
    out.writeRawData("data", 4);
    out << bytes;
    out.writeRawData(reinterpret_cast<const char *>(samples.constData()), int(bytes));
    // A failed write shows up in the stream's status, returned here as false.
    return out.status() == QDataStream::Ok;
}
