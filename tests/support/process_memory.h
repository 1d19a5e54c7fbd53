#pragma once

#include <QtGlobal>

#include <optional>

// What a process holds in memory now, from /proc/<pid>/smaps_rollup, in kB.
struct ProcessMemory {
    qint64 rss = 0;       // resident
    qint64 pss = 0;       // resident, shared pages divided among their users
    qint64 anonymous = 0; // resident and not backed by a file (heaps, stacks)

    qint64 fileBacked() const { return rss - anonymous; }

    static std::optional<ProcessMemory> of(qint64 pid);
    // The CPU time the process has used, in clock ticks (/proc/<pid>/stat);
    // -1 when it is gone.
    static qint64 cpuTicks(qint64 pid);
    // The bytes the process has taken in with read() (from files, pipes and
    // sockets alike; /proc/<pid>/io); -1 when the kernel does not tell.
    static qint64 bytesRead(qint64 pid);
};
