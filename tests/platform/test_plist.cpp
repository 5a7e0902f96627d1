#include "platform/PropertyList.h"

#include <gtest/gtest.h>

using ks::PlistValue;

TEST(PlistValue, RoundTripsEveryTypeThroughXmlAndBinary) {
    PlistValue v = PlistValue::dictionary({
        {"bool", PlistValue::boolean(true)},
        {"neg", PlistValue::integer(-5)},
        {"big", PlistValue::integer(3000000000LL)},
        {"min", PlistValue::integer(INT64_MIN)},
        {"real", PlistValue::real(1.5)},
        {"text", PlistValue("h\u00e9llo")},
        {"data", PlistValue::data(QByteArray("\x00\x01\xff", 3))},
        {"date", PlistValue::date(700000000)},
        {"nested", PlistValue::array({PlistValue::integer(1), PlistValue::array({PlistValue("x")})})},
    });
    for (auto fmt : {ks::plist::Format::Xml, ks::plist::Format::Binary}) {
        QByteArray bytes = ks::plist::serialize(v, fmt);
        ASSERT_FALSE(bytes.isEmpty());
        auto back = ks::plist::parse(bytes);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, v) << back->debugString().toStdString();
        EXPECT_TRUE(back->value(u"real").isReal());
        EXPECT_TRUE(back->value(u"bool").isBoolean());
    }
}

TEST(PlistValue, MalformedInputIsAnError) {
    for (QByteArray bad : {QByteArray(), QByteArray("garbage"), QByteArray("<plist><dict><key>a</key>"),
                           QByteArray("bplist00\x01\x02", 10)}) {
        QString err;
        EXPECT_FALSE(ks::plist::parse(bad, &err).has_value());
        EXPECT_FALSE(err.isEmpty());
    }
}
