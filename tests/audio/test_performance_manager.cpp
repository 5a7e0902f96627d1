// The load meter's figures.
#include "audio/PerformanceManager.h"

#include <gtest/gtest.h>

#include <vector>

using ks::PerformanceManager;

TEST(PerformanceManager, LoadFromReports) {
    struct Case {
        std::vector<float> reports;
        int load;
    };
    const Case cases[] = {
        {{}, 0},            // nothing since the last reset
        {{0.25f, 0.75f}, 62},
        {{0.1f, 0.9f}, 69},  // mean 0.5 and peak 0.9: the sum is single precision
        {{1.2f}, 100},      // capped
        {{0.0f, 0.0f}, 0},  // muted all along
    };
    for (const Case& c : cases) {
        PerformanceManager p;
        for (float r : c.reports) p.setMixValue(r);
        EXPECT_EQ(p.getLoad(), c.load) << c.reports.size();
    }
    PerformanceManager p;
    p.setMixValue(0.25f);
    p.setMixValue(0.75f);
    EXPECT_FLOAT_EQ(p.mix(), 0.5f);
    EXPECT_FLOAT_EQ(p.highest(), 0.75f);
    EXPECT_EQ(p.counter(), 2);
    p.setMix(1.0f);  // an output underrun lasts until the next report
    EXPECT_EQ(p.getLoad(), 87);
    p.setMixValue(0.5f);
    EXPECT_FLOAT_EQ(p.mix(), 0.5f);
    p.setMixValue(1.5f);  // stored unchanged
    EXPECT_FLOAT_EQ(p.highest(), 1.5f);
    p.setScpUI(0.3f);
    p.setStream(0.2f);
    p.reset();
    EXPECT_EQ(p.getLoad(), 0);
    EXPECT_EQ(p.counter(), 0);
    EXPECT_EQ(p.scpUI(), 0.0f);
    EXPECT_EQ(p.stream(), 0.0f);
}
