// The reachability probe: exactly one result per probe, none for a
// requester that is gone.
#include "support/TestSupport.h"
#include "support/WirelessTestSupport.h"
#include "wireless/EchoProbeHelper.h"

#include <gtest/gtest.h>

using ks::EchoProbeHelper;

TEST(EchoProbeHelper, OneResultPerProbe) {
    kstest::LogCapture log;
    ks::WirelessTiming::probeTimeoutMs = 2000;  // room for a loaded machine to read the loopback reply
    QObject requester;
    QList<std::pair<QString, bool>> results;
    auto record = [&](const QString& a, bool ok) { results.append({a, ok}); };

    EchoProbeHelper::ping("127.0.0.1", &requester, record);
    EchoProbeHelper::ping("198.51.100.1", &requester, record);  // never answered
    EchoProbeHelper::ping("not an address", &requester, record);
    ASSERT_TRUE(kstest::waitUntil([&] { return EchoProbeHelper::liveCount() == 0; }, 20000));
    kstest::spin(100);
    ASSERT_EQ(results.size(), 3);
    QMap<QString, bool> byAddress;
    for (const auto& r : results) byAddress.insert(r.first, r.second);
    EXPECT_FALSE(byAddress.value("198.51.100.1", true));
    EXPECT_FALSE(byAddress.value("not an address", true));
    if (!log.lines().filter("No ICMP socket").isEmpty()) GTEST_SKIP() << "no ICMP socket here";
    EXPECT_TRUE(byAddress.value("127.0.0.1", false));

    // A requester that is gone hears nothing.
    results.clear();
    {
        QObject gone;
        EchoProbeHelper::ping("127.0.0.1", &gone, record);
    }
    ASSERT_TRUE(kstest::waitUntil([&] { return EchoProbeHelper::liveCount() == 0; }, 20000));
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(log.count("Killed already"), 1);
    ks::WirelessTiming::resetToDefaults();
}
