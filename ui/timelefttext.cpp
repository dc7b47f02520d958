/*
 * Converts a remaining time in milliseconds into a rounded, translated phrase, choosing the
 * minutes-only, hours-only or combined form from the rounded total.
 */
#include "timelefttext.h"

#include <QCoreApplication>

#include <cmath>

QString timeLeftText(qint64 ms)
{
    // Negative input is clamped, so it yields the zero-minute phrase.
    const double minutes = std::max<qint64>(ms, 0) / 60000.0;
    const int grain = minutes > 60 ? 10 : minutes > 15 ? 5 : 1;
    // Rounding can carry into a whole hour: 62 minutes uses grain 10, so lround(6.2) = 6 gives 60,
    // shown as one hour.
    const int rounded = int(std::lround(minutes / grain)) * grain;
    const int hours = rounded / 60;
    const int rest = rounded % 60;
    if (hours == 0)
        return QCoreApplication::translate("TimeLeft", "约剩 %1 分钟").arg(rest);
    if (rest == 0)
        return QCoreApplication::translate("TimeLeft", "约剩 %1 小时").arg(hours);
    return QCoreApplication::translate("TimeLeft", "约剩 %1 小时 %2 分钟").arg(hours).arg(rest);
}
