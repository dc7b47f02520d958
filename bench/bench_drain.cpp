// The time-left estimate against simulated discharges, through the program's
// own level history (LevelHistory::levelShown and estimate, as the wiring
// drives them), beside the naive estimate from the last two changes.
//   bench_drain [out.md]
// Discharges of 2 to 30 hours a charge, the rate wandering by up to 15 %
// every half hour; reports in 1 % and 10 % steps (the level rounded to the
// nearest step, and for comparison rounded up or down), on time or late by
// 0 to 5 s, the headset switched off mid-way, or recharged half-way. The
// error is |estimate - truth| / truth, the truth being the time the headset
// is on until its charge is gone.
#include "app/levelhistory.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

namespace {

// Milliseconds per second. The simulation advances one second per loop step.
constexpr qint64 kSecond = 1000;
// A fixed wall-clock start in ms, so the runs do not depend on the real clock.
constexpr qint64 kStart = qint64(1800000000) * 1000;
// The charge levels at which both estimates are sampled. The sampling loop takes them in this
// order, so they must stay descending.
const int kMarks[] = {75, 50, 25};

// Plain: each report arrives at once. Late: each arrives 0 to 5 s after it is made. Off: at 60 %
// the headset is off for a quarter of the nominal hours. Recharge: half a discharge, a full
// recharge, then the measured discharge.
enum class Variant { Plain, Late, Off, Recharge };
enum class Rounding { Nearest, Up, Down };

struct Run
{
    // The length of a full charge when the multiplier is 1; the wandering multiplier makes the
    // actual length differ.
    double hours;
    int step;
    Variant variant;
    Rounding rounding;
    // Seeds std::mt19937, so the same Run always gives the same Outcome.
    unsigned seed;
};

struct Outcome
{
    std::map<int, double> shown, naive; // error at each mark; missing: no estimate
    double firstMinutes = -1;           // on-time from the discharge's start to the first estimate
    double firstPercent = -1;           // the charge used by then
};

int reported(double level, int step, Rounding rounding)
{
    // Example: level 47.3 in 10 % steps is 4.73 steps. Nearest gives 50, up gives 50 and down
    // gives 40; the clamp keeps the result within 0..100.
    const double steps = level / step;
    const double r = rounding == Rounding::Nearest ? std::round(steps) : rounding == Rounding::Up ? std::ceil(steps) : std::floor(steps);
    return std::clamp(int(r) * step, 0, 100);
}

// The naive estimate: the last two changes the program saw, in wall time.
struct Naive
{
    // t1/l1 and t2/l2 are the two latest falls, with -1 until they are seen; last is the previous
    // level shown.
    qint64 t1 = -1, t2 = -1;
    int l1 = -1, l2 = -1, last = -1;
    void shown(qint64 at, int level)
    {
        // A fall shifts the pair. A rise (a recharge) drops both times, so two new falls are
        // needed. A repeated level changes nothing.
        if (last >= 0 && level < last) {
            t1 = t2, l1 = l2, t2 = at, l2 = level;
        } else if (last >= 0 && level > last) {
            t1 = t2 = -1;
        }
        last = level;
    }
    double leftMs(qint64 now) const
    {
        // Example: 60 at 0 ms and 50 at 600000 ms give 10/600000 % per ms. Then l2 / rate is
        // 3000000 ms (50 min), and 5 min after t2 that leaves 45 min.
        if (t1 < 0 || t2 <= t1)
            return -1;
        const double rate = double(l1 - l2) / double(t2 - t1);
        return std::max(0.0, l2 / rate - double(now - t2));
    }
};

Outcome simulate(const Run &run)
{
    std::mt19937 random(run.seed);
    std::uniform_real_distribution<double> wander(0.85, 1.15), late(0, 5);
    qint64 now = kStart;
    // The clock lambda reads `now` by reference, so LevelHistory sees whatever time deliver or the
    // mark loop last set.
    LevelHistory history(QString(), nullptr, [&now] { return now; });
    Naive naive;
    Outcome outcome;

    const QString id = QStringLiteral("headset");
    double level = 100, multiplier = wander(random), onSeconds = 0, dischargeOn = 0;
    // measuring is off for Recharge until its recharge reaches 100 %. Only the discharge that
    // follows is scored.
    bool measuring = run.variant != Variant::Recharge, charging = false, on = true, wasOff = false;
    double offUntil = -1;
    int marksLeft = 3;
    // std::multimap keeps arrivals in time order, and equal arrivals in insertion order, so a -1
    // and a level queued for the same moment stay in sequence.
    std::multimap<qint64, int> pending; // reports on their way: arrival -> level (-1: link down)
    int lastReport = -1;
    std::map<int, double> markOn;       // on-time of each mark
    std::map<int, double> shownAt, naiveAt; // the estimates at each mark (ms)
    double zeroOn = -1;
    // Hands every report due by `until` to the history, with `now` at its arrival time. The naive
    // estimate gets only real levels. It also notes the first time the history gives an estimate
    // during the measured discharge.
    auto deliver = [&](qint64 until) {
        while (!pending.empty() && pending.begin()->first <= until) {
            now = pending.begin()->first;
            const int shown = pending.begin()->second;
            pending.erase(pending.begin());
            history.levelShown(id, shown);
            if (shown >= 0)
                naive.shown(now, shown);
            if (measuring && outcome.firstMinutes < 0 && history.estimate(id)) {
                outcome.firstMinutes = (onSeconds - dischargeOn) / 60.0;
                outcome.firstPercent = 100 - level;
            }
        }
    };
    // Percent drained per on-second at multiplier 1. For example, a 10 hour charge loses 100 /
    // 36000 ≈ 0.0028 % a second.
    const double perSecond = 100.0 / (run.hours * 3600);
    // Each iteration is one second of wall time. The loop ends only when the measured discharge
    // reaches zero.
    for (qint64 s = 0; zeroOn < 0; ++s) {
        const qint64 t = kStart + s * kSecond;
        // The rate changes every 1800 wall seconds, whether the headset is on or off.
        if (s % 1800 == 0)
            multiplier = wander(random);
        if (run.variant == Variant::Off && !wasOff && level <= 60) {
            // The headset goes off once. It queues a -1 now and forgets the last report, so the
            // first level after switch-on is sent again even if it is unchanged.
            on = false, wasOff = true, offUntil = s + run.hours * 3600 / 4;
            pending.emplace(t, -1);
            lastReport = -1;
        }
        if (!on && s >= offUntil)
            on = true;
        // Only on-time drains the charge and is counted. The truth and firstMinutes are both
        // measured in it.
        if (on) {
            onSeconds += 1;
            if (charging) {
                // Charging adds 100 % an hour. Reaching 100 starts the measured discharge at the
                // current on-time.
                level = std::min(100.0, level + 100.0 / 3600);
                if (level >= 100)
                    charging = false, measuring = true, dischargeOn = onSeconds;
            } else {
                level -= perSecond * multiplier;
                if (run.variant == Variant::Recharge && !measuring && level <= 50)
                    charging = true;
            }
            const int r = reported(std::max(level, 0.0), run.step, run.rounding);
            if (r != lastReport) {
                // Only a change of the reported level is sent, as a real headset would do.
                const qint64 delay = run.variant == Variant::Late ? qint64(late(random) * kSecond) : 0;
                pending.emplace(t + delay, r);
                lastReport = r;
            }
        }
        deliver(t);
        // m = 3 - marksLeft is the next mark not yet passed. Each mark is taken once, at the first
        // second the level is at or below it.
        for (int m = 3 - marksLeft; measuring && m < 3 && level <= kMarks[m]; ++m, --marksLeft) {
            markOn[kMarks[m]] = onSeconds;
            // deliver may have left `now` at an earlier arrival, so estimates are asked for as of
            // this second.
            now = t;
            if (const auto estimate = history.estimate(id))
                shownAt[kMarks[m]] = double(estimate->leftMs);
            if (naive.leftMs(t) >= 0)
                naiveAt[kMarks[m]] = naive.leftMs(t);
        }
        if (measuring && level <= 0)
            zeroOn = onSeconds;
    }
    for (int mark : kMarks) {
        // The time from the mark to empty, in on-time ms. Example: an estimate of 3.3 h against a
        // truth of 3 h is a 10 % error.
        const double truth = (zeroOn - markOn[mark]) * 1000;
        if (shownAt.count(mark))
            outcome.shown[mark] = std::abs(shownAt[mark] - truth) / truth;
        if (naiveAt.count(mark))
            outcome.naive[mark] = std::abs(naiveAt[mark] - truth) / truth;
    }
    return outcome;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank, rounded. With 10 values, p 0.9 gives index 8 and p 0.5 gives index 5. An empty
    // list gives NaN.
    return values[std::min(values.size() - 1, size_t(p * (values.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // With no argument the file stays unnamed and is opened on stdout instead.
    QFile file(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    if (argc > 1 ? !file.open(QIODevice::WriteOnly | QIODevice::Text) : !file.open(stdout, QIODevice::WriteOnly))
        return 1;
    QTextStream out(&file);
    const double hours[] = {2, 5, 10, 20, 30};
    const Variant variants[] = {Variant::Plain, Variant::Late, Variant::Off, Variant::Recharge};
    const char *rounding[] = {"nearest", "up", "down"};
    constexpr int kSeeds = 10;
    // r is cast to Rounding. At 0 (nearest) full tables are printed. At 1 (up) and 2 (down) the
    // rows share one table, whose header is printed at r == 1.
    for (int r = 0; r < 3; ++r) {
        if (r == 1)
            out << "\nThe same with the level rounded up (`up`) or down (`down`) to the step, shown estimate only:\n\n"
                << "| steps | rounding | charge left | median | p90 |\n|---|---|---|---|---|\n";
        for (int step : {1, 10}) {
            std::map<int, std::vector<double>> shown, naive;
            std::map<int, int> missing;
            std::vector<double> firstMinutes, firstPercent;
            // Each rounding and step runs 5 durations × 4 variants × 10 seeds = 200 discharges.
            int runs = 0;
            for (double h : hours)
                for (Variant v : variants)
                    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
                        const Outcome o = simulate({h, step, v, Rounding(r), seed});
                        ++runs;
                        for (int mark : kMarks) {
                            if (o.shown.count(mark))
                                shown[mark].push_back(o.shown.at(mark));
                            else
                                ++missing[mark];
                            if (o.naive.count(mark))
                                naive[mark].push_back(o.naive.at(mark));
                        }
                        // Example: 90 minutes on a 10 hour charge is 90 / 10 / 60 * 100 = 15.
                        firstMinutes.push_back(o.firstMinutes / h / 60 * 100); // in % of the charge's duration
                        firstPercent.push_back(o.firstPercent);
                    }
            auto pct = [](double v) { return QString::number(v * 100, 'f', 1) + " %"; };
            if (r == 0) {
                out << "\n" << step << " % steps, " << runs << " discharges:\n\n"
                    << "| charge left | shown: median | shown: p90 | naive: median | naive: p90 | no estimate |\n"
                    << "|---|---|---|---|---|---|\n";
                for (int mark : kMarks)
                    out << "| " << mark << " % | " << pct(percentile(shown[mark], 0.5)) << " | "
                        << pct(percentile(shown[mark], 0.9)) << " | " << pct(percentile(naive[mark], 0.5)) << " | "
                        << pct(percentile(naive[mark], 0.9)) << " | " << missing[mark] << " |\n";
                out << "\nFirst estimate (both need two falls): median after " << QString::number(percentile(firstPercent, 0.5), 'f', 1)
                    << " % of the charge used (" << QString::number(percentile(firstMinutes, 0.5), 'f', 1)
                    << " % of the charge's time), 90th percentile " << QString::number(percentile(firstPercent, 0.9), 'f', 1)
                    << " %.\n";
            } else {
                for (int mark : kMarks)
                    out << "| " << step << " % | " << rounding[r] << " | " << mark << " % | "
                        << pct(percentile(shown[mark], 0.5)) << " | " << pct(percentile(shown[mark], 0.9)) << " |\n";
            }
        }
    }
    return 0;
}
