#pragma once

// The resident memory a piece of work takes at its peak, for the benchmarks: what earlier work
// freed is given back first (malloc_trim), the kernel's peak is reset (/proc/self/clear_refs),
// and the peak is read against what was resident when the measurement began.

#include <QByteArray>
#include <QFile>

#include <malloc.h>

class PeakMemory
{
public:
    PeakMemory()
    {
        ::malloc_trim(0);
        m_baseKb = statusKb("VmRSS:");
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly)) {
            clear.write("5"); // the peak resident size starts again from what is resident now
        }
    }

    /// The peak since this was made, above what was resident then, in kB.
    qint64 kb() const { return statusKb("VmHWM:") - m_baseKb; }

private:
    // A line of /proc/self/status in kB ("VmRSS", "VmHWM").
    static qint64 statusKb(const char* field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            return 0;
        }
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(field)) {
                return line.mid(int(qstrlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
            }
        }
        return 0;
    }

    qint64 m_baseKb = 0;
};
