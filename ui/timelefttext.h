#pragma once

#include <QString>
#include <QtGlobal>

// The time a charge has left, as the window says it: "约剩 3 小时 10 分钟",
// "约剩 25 分钟", "约剩 4 分钟". Rounded to 10 minutes above an hour, to 5
// minutes above 15 minutes, to the minute below.
QString timeLeftText(qint64 ms);
