/*
 * Reads a process's resident memory, CPU ticks and bytes read from its /proc files, opening the
 * file anew on each call. A file that cannot be opened gives the fallback (nullopt or -1) rather
 * than an error, so a process that has exited needs no special handling.
 */
#include "tests/support/process_memory.h"

#include <QFile>
#include <QList>

std::optional<ProcessMemory> ProcessMemory::of(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ProcessMemory memory;
    // "Rss:              71400 kB"
    for (const QByteArray &line : file.readAll().split('\n')) {
        // simplified() collapses runs of spaces, so "Rss:   71400 kB" splits into "Rss:", "71400"
        // and "kB"; lines with other names leave the fields at 0.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const qint64 kB = fields[1].toLongLong();
        if (fields[0] == "Rss:")
            memory.rss = kB;
        else if (fields[0] == "Pss:")
            memory.pss = kB;
        else if (fields[0] == "Anonymous:")
            memory.anonymous = kB;
    }
    return memory;
}

qint64 ProcessMemory::cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ppid ... utime stime ...": utime and stime are the
    // 12th and 13th fields after the command.
    const QByteArray line = file.readAll();
    // Cut after the last ')' because the command name may itself hold spaces or parentheses;
    // fields[0] is then the state, which puts utime at 11 and stime at 12.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

qint64 ProcessMemory::bytesRead(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/io").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    // Also -1 when the file has no rchar line.
    return -1;
}
