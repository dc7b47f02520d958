#pragma once

#include <QJsonObject>
#include <QVector>
#include <QtGlobal>

#include <optional>

// A level shown for a device, with the time it was shown (ms since the epoch).
struct LevelSample
{
    qint64 at;
    int level;
};

// A time in which the device's level was followed: a link up, or the system
// reporting. An open span (the level still followed) ends at "now".
struct FollowedSpan
{
    qint64 begin;
    qint64 end;
};

// One device's level history: every level shown, in time order, and the
// spans in which the level was followed. Plain data and rules, no clock of
// its own: every call is given the time.
class LevelTrack
{
public:
    // A level shown at `at`. Opens a span when none is open. A time before
    // the last one recorded (a clock set back) counts as the last one.
    void record(qint64 at, int level);
    // The level is no longer followed (the link ended, the device went, the
    // program exits). Nothing happens when no span is open.
    void stop(qint64 at);

    bool following() const { return m_open; }
    bool isEmpty() const { return m_samples.isEmpty(); }
    const QVector<LevelSample> &samples() const { return m_samples; }
    // In time order; while following(), the last one ends at the last time given.
    const QVector<FollowedSpan> &spans() const { return m_spans; }

    // The followed time between two moments (ms); an open span lasts until now.
    qint64 followedBetween(qint64 from, qint64 to, qint64 now) const;

    // Forgets what came before `since` and keeps at most maxSamples levels
    // (the newest) and as many spans. A span cut short begins at its first
    // kept level.
    void prune(qint64 since, int maxSamples);

    // {"levels": [[at, level], ...], "spans": [[begin, end], ...]}: levels
    // and times, nothing else. An open span is written as ending at now.
    QJsonObject toJson(qint64 now) const;
    // The track a file held; none when the object is not such a track (the
    // wrong types, levels outside 0..100, times out of order). Every span
    // read is closed: a new run follows anew.
    static std::optional<LevelTrack> fromJson(const QJsonObject &object);

private:
    QVector<LevelSample> m_samples;
    QVector<FollowedSpan> m_spans;
    bool m_open = false;
};
