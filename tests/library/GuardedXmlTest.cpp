#include "library/GuardedXml.h"
#include "analysis/DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr auto kInfinity = std::numeric_limits<double>::infinity();
} // namespace

TEST(GuardedXml, NumbersReadAsTheFrameworkReadsThemWithoutOverflowingOnExponents)
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // Texts the framework's own reader takes without trouble: both must agree.
    const Case ordinary[] = {
        {"128.0", 128.0},
        {"1.734000123456e12", 1.734000123456e12},
        {" \t126.5 bpm", 126.5},
        {"-0.5", -0.5},
        {"+2", 2.0},
        {".25", 0.25},
        {"5.", 5.0},
        {"3e", 3.0},
        {"3e+", 3.0},
        {"1.5E-3", 0.0015},
        {"0.1", 0.1},
        {"12345678901234567890123", 12345678901234567890123.0},
        {"1e400", kInfinity},
        {"-1e400", -kInfinity},
        {"1e-400", 0.0},
        {"inf", kInfinity},
        {"-Infinity", -kInfinity},
        {"fast", 0.0},
        {"", 0.0},
        {".", 0.0},
        {"-", 0.0},
        {"e5", 0.0},
    };

    for (const auto& c : ordinary)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), juce::String(c.text).getDoubleValue());
    }

    EXPECT_TRUE(std::isnan(mv::parseLeadingDecimal(" NaN")));

    // The framework's reader overflows a signed integer on these.
    const Case longExponents[] = {
        {"1E9999999999", kInfinity},
        {"-1E9999999999", -kInfinity},
        {"1e-9999999999", 0.0},
        {"0.0000000001e99999999999999999999", kInfinity},
        {"123e-99999999999999999999", 0.0},
        {"0e99999999999999999999", 0.0},
    };

    for (const auto& c : longExponents)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mv::parseLeadingDecimal(c.text), c.expected);
    }

    EXPECT_TRUE(std::signbit(mv::parseLeadingDecimal("-1e-9999999999")));
}
