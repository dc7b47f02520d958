#include "devices/drainestimator.h"

#include <QtTest>

// The time-left estimate from a level history, without clocks or files.
// Levels here fall by 10 % an hour unless said otherwise.
class TestDrainEstimator : public QObject
{
    Q_OBJECT

private slots:
    void nothingBeforeTwoFallsNorFromRepeats();
    void stepsAndCountingDown();
    void gapsCountNoTimeAndBreakThePairs();
    void aRechargeStartsANewDischarge();
};

namespace {
constexpr qint64 kHour = 3600 * 1000;
constexpr qint64 kMinute = 60 * 1000;

// Levels at hours: {hour, level} ...; -1 as level stops following.
LevelTrack trackOf(std::initializer_list<std::pair<double, int>> events)
{
    LevelTrack track;
    for (const auto &[hours, level] : events) {
        if (level < 0)
            track.stop(qint64(hours * kHour));
        else
            track.record(qint64(hours * kHour), level);
    }
    return track;
}
} // namespace

void TestDrainEstimator::nothingBeforeTwoFallsNorFromRepeats()
{
    QVERIFY(!estimateDrain(LevelTrack(), 0));
    // Repeats of 100 and one fall: no rate yet, however long it took.
    const LevelTrack oneFall = trackOf({{0, 100}, {0.5, 100}, {0.9, 100}, {1, 90}, {1.5, 90}});
    QVERIFY(!estimateDrain(oneFall, 2 * kHour));
    const LevelTrack twoFalls = trackOf({{0, 100}, {0.5, 100}, {1, 90}, {1.5, 90}, {1.9, 90}, {2, 80}});
    const auto estimate = estimateDrain(twoFalls, 2 * kHour);
    QVERIFY(estimate);
    QCOMPARE(estimate->falls, 2);
    // From the moments the level changed (1 h and 2 h), not from the repeats.
    QCOMPARE(estimate->percentPerHour, 10.0);
}

void TestDrainEstimator::stepsAndCountingDown()
{
    // In 10 % steps a fall to 80 means about 85 % left: 8.5 h at 10 %/h.
    const LevelTrack tens = trackOf({{0, 100}, {1, 90}, {2, 80}});
    QCOMPARE(estimateDrain(tens, 2 * kHour)->leftMs, qint64(8.5 * kHour));
    // Counting down from the last fall while followed, a repeat changing nothing.
    LevelTrack repeated = tens;
    repeated.record(2 * kHour + 30 * kMinute, 80);
    QCOMPARE(estimateDrain(repeated, 2 * kHour + 30 * kMinute)->leftMs, qint64(8 * kHour));
    // Still at 80 long after: never below what 75 % would last.
    QCOMPARE(estimateDrain(tens, 20 * kHour)->leftMs, qint64(7.5 * kHour));
    // In 1 % steps: half a percent.
    const LevelTrack ones = trackOf({{0, 50}, {0.1, 49}, {0.2, 48}});
    QCOMPARE(estimateDrain(ones, qint64(0.2 * kHour))->leftMs, qint64(4.85 * kHour));
    // Empty: zero, never less.
    const LevelTrack empty = trackOf({{0, 20}, {1, 10}, {2, 0}});
    QCOMPARE(estimateDrain(empty, 5 * kHour)->leftMs, qint64(0));
}

void TestDrainEstimator::gapsCountNoTimeAndBreakThePairs()
{
    // Switched off for 8.5 h at 90 and back at 90: only the followed hour counts.
    const LevelTrack off = trackOf({{0, 100}, {1, 90}, {1.5, -1}, {10, 90}, {10.5, 80}});
    QCOMPARE(estimateDrain(off, qint64(10.5 * kHour))->percentPerHour, 10.0);
    // The countdown stands still while not followed.
    const LevelTrack stopped = trackOf({{0, 100}, {1, 90}, {2, 80}, {2.5, -1}});
    QCOMPARE(estimateDrain(stopped, 9 * kHour)->leftMs, qint64(8 * kHour));

    // Back at 50 after a gap: that change happened at an unknown time. The
    // rate stays that of the falls seen, the time left runs from 50 itself.
    const LevelTrack changed = trackOf({{0, 100}, {1, 90}, {2, 80}, {2.5, -1}, {20, 50}});
    QCOMPARE(estimateDrain(changed, 20 * kHour)->leftMs, qint64(5 * kHour));
    // The next fall pairs with none before the gap: 50 -> 40 in 0.2 h would be 50 %/h.
    const LevelTrack after = trackOf({{0, 100}, {1, 90}, {2, 80}, {2.5, -1}, {20, 50}, {20.2, 40}});
    QCOMPARE(estimateDrain(after, qint64(20.2 * kHour))->percentPerHour, 10.0);
}

void TestDrainEstimator::aRechargeStartsANewDischarge()
{
    const LevelTrack recharged = trackOf({{0, 100}, {1, 90}, {2, 80}, {3, 90}, {4, 100}, {5, 90}});
    QVERIFY(!estimateDrain(recharged, 5 * kHour));
    QCOMPARE(dischargeBegin(recharged), 4 * kHour);
    // Draining twice as fast now: the old discharge takes no part.
    LevelTrack faster = recharged;
    faster.record(qint64(5.5 * kHour), 80);
    QCOMPARE(estimateDrain(faster, qint64(5.5 * kHour))->percentPerHour, 20.0);
}

QTEST_GUILESS_MAIN(TestDrainEstimator)
#include "tst_drainestimator.moc"
