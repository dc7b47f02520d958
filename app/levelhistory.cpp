/*
 * Keeps one LevelTrack per device Id in a hash, filled from a JSON file by load(), changed by
 * levelShown() and deviceGone(), and written back by save(), which a single-shot timer holds back
 * so writes come at least the save interval apart. load() takes the file's tracks only when every
 * device reads correctly; otherwise setAside() renames the file. A failed rename or write clears
 * m_path, and from then on every save is skipped. estimate(), estimateText() and chart() read the
 * tracks against now(), the given clock or else the system time.
 */
#include "levelhistory.h"

#include "../ui/timelefttext.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {
const QString kDevices = QStringLiteral("devices");
const QString kVersion = QStringLiteral("version");
} // namespace

LevelHistory::LevelHistory(QString path, QObject *parent, Clock clock)
    : QObject(parent), m_path(std::move(path)), m_clock(std::move(clock))
{
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &LevelHistory::save);
}

LevelHistory::~LevelHistory() = default;

QString LevelHistory::defaultPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/levels.json");
}

qint64 LevelHistory::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

void LevelHistory::load()
{
    QFile file(m_path);
    if (m_path.isEmpty() || !file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        return setAside(file.errorString());
    // The size is checked before readAll(), so at most kMaxFileSize bytes (16 MB) are read into
    // memory.
    if (file.size() > kMaxFileSize) {
        file.close(); // Windows renames no open file
        return setAside(QStringLiteral("it is larger than %1 MB").arg(kMaxFileSize / (1024 * 1024)));
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    file.close();
    if (error.error != QJsonParseError::NoError)
        return setAside(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    // On a document that is no object, object() is empty and value() undefined, so the test below
    // catches both cases.
    const QJsonValue devices = document.object().value(kDevices);
    if (!document.isObject() || !devices.isObject())
        return setAside(QStringLiteral("it holds no level history"));
    QHash<QString, LevelTrack> tracks;
    const QJsonObject all = devices.toObject();
    for (auto it = all.begin(); it != all.end(); ++it) {
        const std::optional<LevelTrack> track = LevelTrack::fromJson(it.value().toObject());
        if (!track)
            return setAside(QStringLiteral("the levels of %1 are not in order").arg(it.key()));
        tracks.insert(it.key(), *track);
    }
    // The hash is replaced only here, after every device has parsed; a bad device returns above
    // and leaves m_tracks as it was.
    m_tracks = tracks;
    const qint64 since = now() - kKeepMs;
    for (LevelTrack &track : m_tracks)
        track.prune(since, kMaxPerDevice);
}

void LevelHistory::setAside(const QString &why)
{
    // Tries "levels.json.unreadable", then "-2" up to "-999"; a dangling link is skipped too,
    // since exists() reports it missing. A failed rename ends the search rather than trying the
    // next name.
    for (int n = 1; n < 1000; ++n) {
        const QString aside = m_path + QStringLiteral(".unreadable") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        if (QFileInfo::exists(aside) || QFileInfo(aside).isSymLink())
            continue;
        // Renaming never replaces an existing file.
        if (QFile::rename(m_path, aside)) {
            qWarning().noquote() << "Level history unreadable (" + why + "), set aside as" << aside;
            return;
        }
        break;
    }
    qWarning().noquote() << "Level history unreadable (" + why + ") and not set aside: kept in memory only";
    m_path.clear();
}

void LevelHistory::finish()
{
    const qint64 at = now();
    for (LevelTrack &track : m_tracks)
        track.stop(at);
    m_saveTimer.stop();
    save();
}

void LevelHistory::levelShown(const QString &deviceId, int level)
{
    // Returns before anything changes: no save is scheduled and no changed() is sent.
    if (level > 100)
        return; // no charge: not kept
    // -1 only stops a followed track; for an unknown or already stopped device nothing is saved or
    // signalled, so a repeated deviceGone() is silent.
    if (level < 0) {
        const auto track = m_tracks.find(deviceId);
        if (track == m_tracks.end() || !track->following())
            return;
        track->stop(now());
    } else {
        m_tracks[deviceId].record(now(), level);
    }
    scheduleSave();
    emit changed(deviceId);
}

void LevelHistory::deviceGone(const QString &deviceId)
{
    levelShown(deviceId, -1);
}

std::optional<DrainEstimate> LevelHistory::estimate(const QString &deviceId) const
{
    const auto track = m_tracks.constFind(deviceId);
    return track == m_tracks.cend() ? std::nullopt : estimateDrain(*track, now());
}

QString LevelHistory::estimateText(const QString &deviceId) const
{
    const std::optional<DrainEstimate> estimate = this->estimate(deviceId);
    return estimate ? timeLeftText(estimate->leftMs) : QString();
}

QVariantMap LevelHistory::chart(const QString &deviceId) const
{
    const LevelTrack *track = this->track(deviceId);
    if (!track)
        return {};
    const qint64 to = now();
    const qint64 from = estimate(deviceId) ? dischargeBegin(*track) : to - kChartMs;
    if (to <= from)
        return {};
    // Maps a time to 0..1, clamped: with from 0 and to 1000, 250 gives 0.25 and -50 gives 0.
    const auto x = [from, to](qint64 at) { return double(std::clamp(at, from, to) - from) / double(to - from); };
    const QVector<LevelSample> &samples = track->samples();
    const QVector<FollowedSpan> &spans = track->spans();
    QVariantList segments;
    int i = 0;
    // i carries over from span to span, so samples in time order are each read once.
    for (int s = 0; s < spans.size(); ++s) {
        // The last span of a track still followed reaches to now.
        const qint64 end = (track->following() && s == spans.size() - 1) ? to : spans[s].end;
        QVariantList points;
        int level = -1;
        for (; i < samples.size() && samples[i].at <= end; ++i) {
            if (samples[i].at < spans[s].begin || samples[i].at < from)
                continue;
            // Before a new level, a point at the same x with the old level makes a step: 80 at 0.2
            // then 70 at 0.5 gives [0.2,80], [0.5,80], [0.5,70].
            if (level >= 0)
                points.append(QVariant(QVariantList{x(samples[i].at), level}));
            level = samples[i].level;
            points.append(QVariant(QVariantList{x(samples[i].at), level}));
        }
        // A span with no sample inside the chart draws nothing; otherwise its last level runs on
        // to the span's end.
        if (level >= 0) {
            points.append(QVariant(QVariantList{x(end), level}));
            segments.append(QVariant(points));
        }
    }
    return {{QStringLiteral("from"), double(from)}, {QStringLiteral("to"), double(to)},
            {QStringLiteral("segments"), segments}};
}

const LevelTrack *LevelHistory::track(const QString &deviceId) const
{
    const auto track = m_tracks.constFind(deviceId);
    return track == m_tracks.cend() ? nullptr : &*track;
}

void LevelHistory::scheduleSave()
{
    if (m_path.isEmpty() || m_saveTimer.isActive())
        return;
    // Before the first write, waited counts as the whole interval, so the timer starts at 0; 45000
    // ms after a write with a 60000 ms interval, it starts at 15000.
    const qint64 waited = m_sinceSave.isValid() ? m_sinceSave.elapsed() : m_saveIntervalMs;
    m_saveTimer.start(int(std::max<qint64>(0, m_saveIntervalMs - waited)));
}

void LevelHistory::save()
{
    if (m_path.isEmpty())
        return;
    const qint64 at = now();
    bool following = false;
    QJsonObject devices;
    // Tracks left empty and not followed are dropped from the hash as well as from the file.
    for (auto it = m_tracks.begin(); it != m_tracks.end();) {
        it->prune(at - kKeepMs, kMaxPerDevice);
        if (it->isEmpty() && !it->following()) {
            it = m_tracks.erase(it);
            continue;
        }
        following = following || it->following();
        devices.insert(it.key(), it->toJson(at));
        ++it;
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{kVersion, 1}, {kDevices, devices}}).toJson(QJsonDocument::Compact);
    QSaveFile file(m_path);
    // QSaveFile writes a temporary file and commit() puts it in place; a failure at any step
    // clears m_path below.
    const bool written = QDir().mkpath(QFileInfo(m_path).absolutePath())
                         && file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
                         && file.write(bytes) == bytes.size() && file.commit();
    if (!written) {
        qWarning().noquote() << "Level history not written to" << m_path << "(" + file.errorString()
                                    + "): kept in memory only";
        m_path.clear();
        return;
    }
    // Started only after a write that succeeded, so a failed write leaves the next delay as it
    // was.
    m_sinceSave.start();
    // A level still followed: its span's end is written again within a minute.
    if (following)
        scheduleSave();
}
