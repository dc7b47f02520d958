#pragma once

#include "../devices/drainestimator.h"
#include "../devices/leveltrack.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>

// Every level the program shows, per device Id, with its time and the spans
// in which it was followed, kept across runs in one file in the user's data
// folder; and the time each charge has left, from that history. A thin
// shell: the rules are LevelTrack's and estimateDrain's.
//
// The file is replaced atomically, at most once a minute while something
// changed or a level is followed (so a crash loses at most the last
// minute), and at exit. It keeps the last 7 days, at most kMaxPerDevice
// levels per device, levels and times only. A damaged file is set aside as
// "<file>.unreadable" (or "-2" and so on) with one log line; a folder that
// cannot be written keeps the history in memory only, said once. GUI thread.
class LevelHistory : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>; // ms since the epoch

    // An empty path keeps the history in memory only.
    explicit LevelHistory(QString path, QObject *parent = nullptr, Clock clock = {});
    ~LevelHistory() override;

    // "<the user's data folder>/levels.json".
    static QString defaultPath();

    // Reads the file, if there is one. Before the first level.
    void load();
    // Exit: every level stops being followed, and the file is written now.
    void finish();

    std::optional<DrainEstimate> estimate(const QString &deviceId) const;
    // The estimate in the window's words; empty while there is none.
    Q_INVOKABLE QString estimateText(const QString &deviceId) const;
    // What the row's chart draws: the current discharge while there is an
    // estimate, otherwise the last 24 hours. "segments" is a list of
    // followed spans, each a list of points [x, level] (x from 0 to 1 across
    // the chart's time), drawn as steps; the gaps between them were not
    // followed.
    Q_INVOKABLE QVariantMap chart(const QString &deviceId) const;

    const LevelTrack *track(const QString &deviceId) const;
    bool memoryOnly() const { return m_path.isEmpty(); }
    // Tests shorten the time between writes.
    void setSaveInterval(int ms) { m_saveIntervalMs = ms; }

    static constexpr int kSaveIntervalMs = 60 * 1000;
    static constexpr qint64 kKeepMs = qint64(7) * 24 * 3600 * 1000;
    static constexpr int kMaxPerDevice = 5000;
    static constexpr qint64 kChartMs = qint64(24) * 3600 * 1000;
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

public slots:
    // A level shown on the device's row; -1: no level is known now.
    void levelShown(const QString &deviceId, int level);
    // The device left the list: its level is no longer followed.
    void deviceGone(const QString &deviceId);

signals:
    // The device's estimate or chart may read differently now.
    void changed(const QString &deviceId);

private:
    qint64 now() const;
    void scheduleSave();
    void save();
    void setAside(const QString &why);

    QString m_path;
    Clock m_clock;
    QHash<QString, LevelTrack> m_tracks;
    QTimer m_saveTimer;
    QElapsedTimer m_sinceSave; // invalid before the first write
    int m_saveIntervalMs = kSaveIntervalMs;
};
