#pragma once

#include <QByteArray>
#include <QVector>

// The body of one transcription request: the recording (mono float, 16 kHz)
// trimmed of silence, normalised, Opus-encoded and wrapped in its Ogg file, as
// trimSilence, normalizePeak, encodeOpus and makeOggOpusFile make it, but in
// place on the recording handed over: a minute of samples is never copied.
// Logs "Transcribing %ss audio" and the file's size. Throws TranscriberError
// when nothing can be encoded. Thread-safe.
QByteArray makeUploadFile(QVector<float> recording);
