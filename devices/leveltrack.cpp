/*
 * Keeps one device's level samples and the spans in which its level was followed. record holds
 * times monotonic and opens or extends the open span, while stop closes it. followedBetween sums
 * overlaps, with an open span reaching to `now`. prune trims both lists from the front. toJson and
 * fromJson write the lists and read them back with validation.
 */
#include "leveltrack.h"

#include <QJsonArray>

#include <algorithm>

namespace {
const QString kLevels = QStringLiteral("levels");
const QString kSpans = QStringLiteral("spans");

// An array of pairs of integers, or none.
std::optional<QVector<QPair<qint64, qint64>>> pairsOf(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QVector<QPair<qint64, qint64>> pairs;
    for (const QJsonValue &entry : value.toArray()) {
        const QJsonArray pair = entry.toArray();
        // A single malformed entry rejects the whole array. Numbers are truncated to qint64.
        if (pair.size() != 2 || !pair[0].isDouble() || !pair[1].isDouble())
            return std::nullopt;
        pairs.append({qint64(pair[0].toDouble()), qint64(pair[1].toDouble())});
    }
    return pairs;
}
} // namespace

void LevelTrack::record(qint64 at, int level)
{
    // Example: if the last sample was at 1000 and `at` is 900, the sample is recorded at 1000. The
    // same holds against the end of a span closed later by stop.
    if (!m_samples.isEmpty())
        at = std::max(at, m_samples.last().at);
    if (!m_spans.isEmpty())
        at = std::max(at, m_spans.last().end);
    if (!m_open) {
        m_spans.append({at, at});
        m_open = true;
    }
    m_spans.last().end = at;
    m_samples.append({at, level});
}

void LevelTrack::stop(qint64 at)
{
    if (!m_open)
        return;
    m_spans.last().end = std::max(at, m_spans.last().end);
    m_open = false;
}

qint64 LevelTrack::followedBetween(qint64 from, qint64 to, qint64 now) const
{
    qint64 total = 0;
    for (int i = 0; i < m_spans.size(); ++i) {
        // Example: spans [0,100] and an open [200,250], with now 400, from 50 to 300: 50 + 100 =
        // 150.
        const qint64 end = (m_open && i == m_spans.size() - 1) ? std::max(now, m_spans[i].end) : m_spans[i].end;
        const qint64 begin = std::max(from, m_spans[i].begin);
        const qint64 until = std::min(to, end);
        if (until > begin)
            total += until - begin;
    }
    return total;
}

void LevelTrack::prune(qint64 since, int maxSamples)
{
    int dropped = 0;
    // Drops from the front any sample before `since`, and any beyond the newest maxSamples.
    while (dropped < m_samples.size()
           && (m_samples[dropped].at < since || m_samples.size() - dropped > maxSamples))
        ++dropped;
    m_samples.remove(0, dropped);
    const qint64 first = m_samples.isEmpty() ? since : std::max(since, m_samples.first().at);
    int gone = 0;
    // Spans wholly before the first kept level go, but the open span never does.
    while (gone < m_spans.size() && m_spans[gone].end < first && !(m_open && gone == m_spans.size() - 1))
        ++gone;
    m_spans.remove(0, gone);
    if (m_spans.size() > maxSamples)
        m_spans.remove(0, m_spans.size() - maxSamples);
    if (!m_spans.isEmpty() && m_spans.first().begin < first)
        m_spans.first().begin = std::min(first, m_spans.first().end);
}

QJsonObject LevelTrack::toJson(qint64 now) const
{
    QJsonArray levels;
    for (const LevelSample &sample : m_samples)
        levels.append(QJsonArray{double(sample.at), sample.level});
    QJsonArray spans;
    for (int i = 0; i < m_spans.size(); ++i) {
        const qint64 end = (m_open && i == m_spans.size() - 1) ? std::max(now, m_spans[i].end) : m_spans[i].end;
        spans.append(QJsonArray{double(m_spans[i].begin), double(end)});
    }
    return {{kLevels, levels}, {kSpans, spans}};
}

std::optional<LevelTrack> LevelTrack::fromJson(const QJsonObject &object)
{
    const auto levels = pairsOf(object.value(kLevels));
    const auto spans = pairsOf(object.value(kSpans));
    if (!levels || !spans)
        return std::nullopt;
    LevelTrack track;
    for (const auto &pair : *levels) {
        // Levels must lie in 0..100 and times must not go back. m_open stays false, so every span
        // read is closed.
        if (pair.second < 0 || pair.second > 100 || (!track.m_samples.isEmpty() && pair.first < track.m_samples.last().at))
            return std::nullopt;
        track.m_samples.append({pair.first, int(pair.second)});
    }
    for (const auto &pair : *spans) {
        // Each span must not end before it begins, nor begin before the previous one ends.
        if (pair.second < pair.first || (!track.m_spans.isEmpty() && pair.first < track.m_spans.last().end))
            return std::nullopt;
        track.m_spans.append({pair.first, pair.second});
    }
    return track;
}
