/*
 * Checks the clock on real and manual time, and that log lines reach an installed sink.
 */
#include "platform/Clock.h"
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <QStringList>

using ks::Clock;

TEST(Clock, ZeroIsLongAgoAndTimeMoves) {
    const double a = Clock::now();
    EXPECT_GT(a, 1.0e9 - 1);  // "time 0" is decades in the past
    // Two quick reads may return the same value, so this spins until the time changes.
    double b = a;
    while (b == a) b = Clock::now();
    EXPECT_GT(b, a);
}

TEST(Clock, ManualTimeForTests) {
    Clock::setManualTime(5000.0);
    EXPECT_EQ(Clock::now(), 5000.0);
    Clock::advance(0.25);
    EXPECT_EQ(Clock::now(), 5000.25);
    // Goes back to real time for whatever runs next.
    Clock::setManualTime(std::nullopt);
    Clock::advance(100);  // ignored on real time
    EXPECT_GT(Clock::now(), 1.0e9 - 1);
}

TEST(SystemLog, LinesGoToTheSink) {
    QStringList lines;
    ks::setSystemLogSink([&](const QString& l) { lines << l; });
    ks::systemLog("Kestrune launched");
    KS_LOG("Found new device %s on %d", "EM 6000", 3);
    ks::setSystemLogSink({});
    // Must not show up in the captured lines.
    ks::systemLog("to standard error");
    EXPECT_EQ(lines, (QStringList{"Kestrune launched", "Found new device EM 6000 on 3"}));
}
