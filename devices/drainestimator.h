#pragma once

#include "leveltrack.h"

#include <optional>

// How long a headset's charge will last, from its own level history.
//
// The current discharge is the levels since the last rise (a recharge). Its
// rate is taken from the moments the level fell, never from repeated
// reports: headsets report in coarse steps (100, 90, 80 ...), and a level is
// first reported when the charge crosses it. Between two consecutive falls
// the level dropped by their difference in the followed time between them
// (a headset switched off drains little). A level that changed while it was
// not followed (seen at the start of a span) changed at an unknown time: it
// takes no part in the rate, and the next fall starts a new pair.
//
// With one pair of falls or more the rate is the sum of their drops over the
// sum of their followed times. A headset reporting in steps rounds to the
// nearest one, so at a fall to L it held L plus half a step (the smallest
// fall of the discharge). The time left runs from the last fall and counts
// down while the level is followed; while the level stays at L it never
// goes below the time L minus half a step would last, nor below zero.
struct DrainEstimate
{
    qint64 leftMs = 0;            // from now
    double percentPerHour = 0;    // in followed time
    int falls = 0;                // in the current discharge
};

// Nothing until the evidence holds it: at least two falls in the current
// discharge with followed time between them.
std::optional<DrainEstimate> estimateDrain(const LevelTrack &track, qint64 now);

// When the current discharge began (its first level), or -1 with no levels.
qint64 dischargeBegin(const LevelTrack &track);
