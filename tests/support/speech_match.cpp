/*
 * Scores how closely a recording follows a reference signal, giving one number for each reference
 * window that holds speech. It first finds a coarse alignment. The 10 ms RMS envelopes of both
 * signals are slid against each other, and the lag with the largest dot product is kept in
 * samples. Each loud enough 4,000-sample reference window is then correlated against the recording
 * at every lag within 800 samples of the coarse lag plus the window's start, and the best
 * normalised correlation is kept.
 */
#include "tests/support/speech_match.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr qsizetype frame = 160; // 10 ms at 16 kHz
constexpr qsizetype window = 4000;
// The search reaches this many samples on either side of a window's expected position; at 16 kHz
// that is 50 ms.
constexpr qsizetype search = 800;

double rms(const float *samples, qsizetype n)
{
    double sum = 0;
    for (qsizetype i = 0; i < n; ++i)
        sum += double(samples[i]) * samples[i];
    // An empty range gives zero energy instead of dividing by zero.
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

QVector<double> envelope(const QVector<float> &s)
{
    // Integer division drops a trailing partial frame: 4,050 samples make 25 frames, and the last
    // 50 samples are left out.
    QVector<double> env(s.size() / frame);
    for (qsizetype f = 0; f < env.size(); ++f)
        env[f] = rms(s.constData() + f * frame, frame);
    return env;
}

double correlationAt(const QVector<float> &recorded, const QVector<float> &reference, qsizetype lag)
{
    double xy = 0, xx = 0, yy = 0;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const qsizetype j = i + lag;
        // Reference samples that fall outside the recording at this lag add nothing to the three
        // sums, so lags near either end are scored on the overlap only.
        if (j < 0 || j >= recorded.size())
            continue;
        xy += double(recorded[j]) * reference[i];
        xx += double(recorded[j]) * recorded[j];
        yy += double(reference[i]) * reference[i];
    }
    // Cosine correlation in -1..1; zero when either overlapping part is silent.
    return (xx > 0 && yy > 0) ? xy / std::sqrt(xx * yy) : 0.0;
}

} // namespace

QVector<double> windowCorrelations(const QVector<float> &recorded, const QVector<float> &reference)
{
    // The coarse lag from the 10 ms envelopes, the exact one per window from a search around it.
    const QVector<double> a = envelope(recorded);
    const QVector<double> b = envelope(reference);
    qsizetype coarse = 0;
    double bestScore = -1;
    // For 100 reference frames and 300 recorded ones, lag runs from -25 to 225, a quarter of the
    // reference past either end.
    for (qsizetype lag = -b.size() / 4; lag + b.size() <= a.size() + b.size() / 4; ++lag) {
        double score = 0;
        for (qsizetype i = 0; i < b.size(); ++i) {
            const qsizetype j = lag + i;
            if (j >= 0 && j < a.size())
                score += a[j] * b[i];
        }
        // Envelope products are never negative, so the first lag always beats -1; on ties the
        // earliest lag stays.
        if (score > bestScore) {
            bestScore = score;
            coarse = lag * frame;
        }
    }
    const double voiced = rms(reference.constData(), reference.size());
    QVector<double> result;
    for (qsizetype start = 0; start + window <= reference.size(); start += window) {
        const QVector<float> part(reference.constBegin() + start, reference.constBegin() + start + window);
        // Quiet windows add no entry, and a trailing partial window is never tried, so the result
        // can be shorter than the reference's window count, or empty.
        if (rms(part.constData(), window) < 0.3 * voiced)
            continue;
        // Starting at 0 reports negative correlations as 0.
        double best = 0;
        for (qsizetype lag = coarse + start - search; lag <= coarse + start + search; ++lag)
            best = std::max(best, correlationAt(recorded, part, lag));
        result.append(best);
    }
    return result;
}
