/*
 * Tests LevelHistory against a temporary folder and a clock the test moves by hand through m_now.
 * Each test gets a fresh folder from init() and builds histories with history(), which hands
 * LevelHistory the path and a lambda reading m_now, so every timestamp written is exact. onDisk()
 * and entry() read the JSON file back for checking. The tests cover the file's layout and
 * whole-file replacement, timed saves while a device is followed, damaged files set aside, a
 * folder that cannot be made, the time and count bounds, and timeLeftText's rounding.
 */
#include "app/levelhistory.h"
#include "support/logcapture.h"
#include "ui/timelefttext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

// The level history's file: written whole, bounded, a damaged one set
// aside, an unwritable folder kept in memory; and the estimate in words.
class TestLevelHistory : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test; the file lies in a data subfolder that does not exist yet, so the
    // first write must create it.
    void init();
    void writtenWholeAndReadBack();
    void atMostOnceAnIntervalWhileFollowed();
    void damagedFileIsSetAside();
    void unwritableFolderKeepsItInMemory();
    void boundedInTimeAndPerDevice();
    void timeLeftInWords();

private:
    QJsonObject onDisk() const;
    std::unique_ptr<LevelHistory> history(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    qint64 m_now = 0;
};

void TestLevelHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath("data/levels.json");
    // A fixed start in milliseconds, so expected timestamps can be written out literally: one
    // minute later is 1800000060000.
    m_now = qint64(1800000000) * 1000;
}

// The named device's entry ("levels" or "spans") in the file.
static QJsonArray entry(const QJsonObject &file, const char *device, const char *key)
{
    // Missing keys give empty objects and arrays, so an absent device reads as an empty array.
    return file.value("devices").toObject().value(device).toObject().value(key).toArray();
}

QJsonObject TestLevelHistory::onDisk() const
{
    QFile file(m_path);
    // A missing or unopenable file reads as an empty object.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

std::unique_ptr<LevelHistory> TestLevelHistory::history(const QString &path)
{
    // The clock lambda captures this, so each history must not outlive the test object.
    return std::make_unique<LevelHistory>(path, nullptr, [this] { return m_now; });
}

void TestLevelHistory::writtenWholeAndReadBack()
{
    auto first = history(m_path);
    // Two samples a minute apart give one span from the first time to the second.
    first->levelShown("dev", 100);
    m_now += 60000;
    first->levelShown("dev", 90);
    first->finish();
#ifndef Q_OS_WIN
    struct stat before {};
    QCOMPARE(stat(QFile::encodeName(m_path).constData(), &before), 0);
#endif
    const QJsonObject devices = onDisk().value("devices").toObject();
    QCOMPARE(devices.keys(), QStringList{"dev"}); // levels and times, keyed by Id only
    QCOMPARE(QJsonDocument(devices.value("dev").toObject()).toJson(QJsonDocument::Compact),
             QByteArray("{\"levels\":[[1800000000000,100],[1800000060000,90]],"
                        "\"spans\":[[1800000000000,1800000060000]]}"));

    // A second history loaded from the same file sees the track as not followed, and its new
    // sample opens a second span.
    auto second = history(m_path);
    second->load();
    QVERIFY(second->track("dev") && !second->track("dev")->following());
    QCOMPARE(second->track("dev")->samples().size(), 2);
    second->levelShown("dev", 80);
    second->finish();
    QCOMPARE(entry(onDisk(), "dev", "spans").size(), 2);
#ifndef Q_OS_WIN
    // A new file renamed over the old one, never the old one rewritten.
    struct stat after {};
    QCOMPARE(stat(QFile::encodeName(m_path).constData(), &after), 0);
    QVERIFY(after.st_ino != before.st_ino);
#endif
    // No temporary or leftover file remains beside the history file.
    QCOMPARE(QDir(m_dir->filePath("data")).entryList(QDir::Files), QStringList{"levels.json"});
}

void TestLevelHistory::atMostOnceAnIntervalWhileFollowed()
{
    auto h = history(m_path);
    // With a 1500 ms interval, the sample taken 1000 ms after the first must wait: after 300 ms
    // only one level is on disk, and within 3 s both are.
    h->setSaveInterval(1500);
    h->levelShown("dev", 50); // the first write comes at once
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_path), 500);
    m_now += 1000;
    h->levelShown("dev", 49);
    QTest::qWait(300);
    QCOMPARE(entry(onDisk(), "dev", "levels").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(entry(onDisk(), "dev", "levels").size(), 2, 3000);
    // Still followed, nothing new: the span's end is written again (a crash loses at most the interval).
    m_now += 5000;
    // The span's end must equal the moved clock, which shows a timed rewrite with no new sample.
    QTRY_COMPARE_WITH_TIMEOUT(entry(onDisk(), "dev", "spans").at(0).toArray().at(1).toDouble(), double(m_now), 3000);
}

void TestLevelHistory::damagedFileIsSetAside()
{
    QVERIFY(QDir().mkpath(m_dir->filePath("data")));
    // Two kinds of damage: JSON cut short, and valid JSON whose levels run backward in time; both
    // must be refused.
    for (const QByteArray &damaged : {QByteArray("{\"devices\": [1,"), QByteArray("{\"devices\":{\"d\":{\"levels\":[[2,5],[1,5]],\"spans\":[]}}}")}) {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(damaged) == damaged.size());
        file.close();
        const LogCapture log;
        auto h = history(m_path);
        h->load();
        QCOMPARE(log.count("Level history unreadable"), 1);
        QVERIFY(!h->track("d"));
        h->levelShown("dev", 70);
        h->finish();
        QVERIFY(onDisk().value("devices").toObject().contains("dev"));
    }
    // Each damaged file is kept under its own name, the second with a -2 suffix, so the first is
    // not overwritten.
    QFile first(m_path + ".unreadable"), second(m_path + ".unreadable-2");
    QVERIFY(first.open(QIODevice::ReadOnly) && first.readAll() == "{\"devices\": [1,");
    QVERIFY(second.open(QIODevice::ReadOnly) && second.readAll().contains("[2,5],[1,5]"));
}

void TestLevelHistory::unwritableFolderKeepsItInMemory()
{
    // A plain file named data keeps the folder from being made.
    QFile blocker(m_dir->filePath("data")); // a file where the folder would be
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const LogCapture log;
    auto h = history(m_path);
    h->levelShown("dev", 100);
    QTRY_COMPARE(log.count("Level history not written"), 1);
    h->levelShown("dev", 90);
    h->finish();
    // The second failed write adds no log line.
    QCOMPARE(log.count("Level history not written"), 1); // said once
    // Both samples are still held in memory.
    QCOMPARE(h->track("dev")->samples().size(), 2);
}

void TestLevelHistory::boundedInTimeAndPerDevice()
{
    const qint64 start = m_now;
    auto h = history(m_path);
    h->levelShown("old", 40);
    // By finish the clock is kKeepMs plus a minute past these samples, so the whole device must be
    // gone.
    h->levelShown("old", -1);
    m_now = start + LevelHistory::kKeepMs / 2;
    // kMaxPerDevice + 10 samples a second apart, so the ten oldest must be dropped.
    for (int i = 0; i < LevelHistory::kMaxPerDevice + 10; ++i) {
        h->levelShown("busy", 100 - i % 100);
        m_now += 1000;
    }
    m_now = start + LevelHistory::kKeepMs + 60000;
    h->finish();
    const QJsonObject devices = onDisk().value("devices").toObject();
    QVERIFY2(!devices.contains("old"), "levels older than 7 days are dropped");
    const QJsonArray busy = devices.value("busy").toObject().value("levels").toArray();
    QCOMPARE(busy.size(), LevelHistory::kMaxPerDevice); // the newest kept
    // The last sample is i = kMaxPerDevice + 9, whose level is 100 - (i % 100).
    QCOMPARE(busy.last().toArray().at(1).toInt(), 100 - (LevelHistory::kMaxPerDevice + 9) % 100);
    // The first kept is i = 10, taken ten seconds after the busy device started.
    QCOMPARE(busy.first().toArray().at(0).toDouble(), double(start + LevelHistory::kKeepMs / 2 + 10000));
}

void TestLevelHistory::timeLeftInWords()
{
    // 10 minutes above an hour, 5 above 15 minutes, the minute below.
    const QList<QPair<double, QString>> cases{{190, "约剩 3 小时 10 分钟"}, {194, "约剩 3 小时 10 分钟"},
                                              {62, "约剩 1 小时"}, {59, "约剩 1 小时"}, {23, "约剩 25 分钟"},
                                              {15, "约剩 15 分钟"}, {4.4, "约剩 4 分钟"}, {0.2, "约剩 0 分钟"}};
    // Minutes become milliseconds; for example 194 minutes rounds down to 3 hours 10 minutes, 23
    // rounds up to 25 minutes and 59 gives 1 hour.
    for (const auto &[minutes, text] : cases)
        QCOMPARE(timeLeftText(qint64(minutes * 60000)), text);
}

// Runs without a GUI; the .moc include supplies the meta-object code for the class declared in
// this file.
QTEST_GUILESS_MAIN(TestLevelHistory)
#include "tst_levelhistory.moc"
