#include "platform/x11/synthetic_key_log.h"

#include <QMutex>

#include <array>

namespace SyntheticKeyLog {
namespace {

struct Stretch {
    quint32 from = 1;
    quint32 to = 0; // empty
};

// A handful is plenty: a stretch matters only until the monitors have read its
// events, a few milliseconds later.
std::array<Stretch, 16> s_stretches;
std::size_t s_next = 0;
QMutex s_mutex;

} // namespace

void record(quint32 from, quint32 to)
{
    QMutexLocker lock(&s_mutex);
    s_stretches[s_next] = {from, to};
    s_next = (s_next + 1) % s_stretches.size();
}

bool contains(quint64 serverTime)
{
    // X server time is 32-bit milliseconds and wraps; compare by distance.
    const auto time = static_cast<quint32>(serverTime);
    QMutexLocker lock(&s_mutex);
    for (const Stretch &s : s_stretches) {
        if (quint32(s.to - s.from) < 0x80000000u && quint32(time - s.from) <= quint32(s.to - s.from))
            return true;
    }
    return false;
}

} // namespace SyntheticKeyLog
