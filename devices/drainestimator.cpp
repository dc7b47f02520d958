/*
 * Estimates a headset's time left from a LevelTrack. dischargeStart finds the last rise.
 * spanIndices ties each sample to the followed span it fell in. estimateDrain walks the discharge,
 * pairing only falls inside one span, and sums their drops and followed times into a rate. It then
 * projects from the last reference, floored by half a step below the current level.
 */
#include "drainestimator.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMsPerHour = 3600.0 * 1000.0;

// The index of the first level of the current discharge: the last rise.
int dischargeStart(const QVector<LevelSample> &samples)
{
    // Example: levels 100, 90, 100, 80 give 2, the last rise; with no rise the result is 0.
    int start = 0;
    for (int i = 1; i < samples.size(); ++i) {
        if (samples[i].level > samples[i - 1].level)
            start = i;
    }
    return start;
}

// For each level, the index of the span it was shown in (-1: none).
QVector<int> spanIndices(const LevelTrack &track)
{
    const QVector<LevelSample> &samples = track.samples();
    const QVector<FollowedSpan> &spans = track.spans();
    QVector<int> indices(samples.size(), -1);
    int j = 0;
    for (int i = 0; i < samples.size(); ++i) {
        // Samples and spans are both in time order, so j only moves forward. A sample at the end
        // of one span and the start of the next goes to the earlier one.
        while (j < spans.size() && spans[j].end < samples[i].at)
            ++j;
        if (j < spans.size() && spans[j].begin <= samples[i].at)
            indices[i] = j;
    }
    return indices;
}

} // namespace

qint64 dischargeBegin(const LevelTrack &track)
{
    const QVector<LevelSample> &samples = track.samples();
    return samples.isEmpty() ? -1 : samples[dischargeStart(samples)].at;
}

std::optional<DrainEstimate> estimateDrain(const LevelTrack &track, qint64 now)
{
    const QVector<LevelSample> &samples = track.samples();
    if (samples.size() < 3)
        return std::nullopt;
    const QVector<int> spanOf = spanIndices(track);
    const int start = dischargeStart(samples);

    int falls = 0;
    int step = 100;
    double dropSum = 0;
    qint64 timeSum = 0;
    // The moment the time left runs from, and the level the headset held then.
    const LevelSample *reference = &samples[start];
    double referenceLevel = reference->level;
    bool referenceIsFall = false;
    for (int i = start + 1; i < samples.size(); ++i) {
        const LevelSample &sample = samples[i];
        const int previous = samples[i - 1].level;
        const bool opensSpan = spanOf[i] < 0 || spanOf[i] != spanOf[i - 1];
        if (opensSpan) {
            // A change while not followed happened at an unknown moment.
            if (sample.level != previous) {
                reference = &sample;
                referenceLevel = sample.level;
                referenceIsFall = false;
            }
            continue;
        }
        if (sample.level >= previous)
            continue; // a repeated report
        ++falls;
        // The smallest fall seen stands for the reporting step. For example, falls of 10 and 20
        // give a step of 10.
        step = std::min(step, previous - sample.level);
        if (referenceIsFall) {
            dropSum += reference->level - sample.level;
            timeSum += track.followedBetween(reference->at, sample.at, now);
        }
        reference = &sample;
        referenceLevel = sample.level;
        referenceIsFall = true;
    }
    if (falls < 2 || timeSum <= 0 || dropSum <= 0)
        return std::nullopt;

    const double perMs = dropSum / double(timeSum);
    if (referenceIsFall)
        referenceLevel += step / 2.0;
    const double current = samples.last().level;
    // While 80 stays shown, counted keeps shrinking but the result never drops below this 7.5 h
    // floor.
    const double atLeast = std::max(0.0, current - step / 2.0) / perMs;
    const double counted = referenceLevel / perMs - double(track.followedBetween(reference->at, now, now));
    DrainEstimate estimate;
    estimate.leftMs = qint64(std::llround(std::max({counted, atLeast, 0.0})));
    estimate.percentPerHour = perMs * kMsPerHour;
    estimate.falls = falls;
    return estimate;
}
