#pragma once

#include <QtGlobal>

// The stretches of X server time in which this process synthesised keys. Those
// keys come back to every key monitor like the user's own, so the monitors skip
// events stamped inside a recorded stretch. Process-wide because the keys are:
// whichever synthesiser posted them, every monitor must ignore them.
namespace SyntheticKeyLog {

// Records that keys were synthesised between the server times from and to (inclusive).
void record(quint32 from, quint32 to);
// Whether an event with this server time falls inside a recorded stretch.
bool contains(quint64 serverTime);

} // namespace SyntheticKeyLog
