#pragma once

#include <QList>

#include <algorithm>
#include <chrono>

// Nanoseconds on the steady clock, the one the test server stamps requests with.
inline qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The median of a benchmark's runs; -1 when there were none.
inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? -1 : values[values.size() / 2];
}
