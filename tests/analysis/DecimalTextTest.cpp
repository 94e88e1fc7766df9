/*
 * Checks that parseLeadingDecimal reads only the number that starts a text, after any spaces and
 * sign, and that exponents too large for a double give infinity or zero instead of failing.
 */
#include "analysis/DecimalText.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(DecimalText, ReadsTheLeadingNumberAndNeverOverflows)
{
    // An exponent with no digits ("1e", "1e+") is ignored. Text that starts with no number ("e5",
    // "BPM 120", the empty string) reads as 0.
    const std::pair<const char*, double> cases[] = {
        {"128", 128.0},
        {"  +2.5e1 BPM", 25.0},
        {"-0.75", -0.75},
        {".5", 0.5},
        {"5.", 5.0},
        {"1e", 1.0},
        {"1e+", 1.0},
        {"e5", 0.0},
        {"BPM 120", 0.0},
        {"", 0.0},
        {"1E9999999999", HUGE_VAL},
        {"-1e400", -HUGE_VAL},
        {"0.5e99999999999999999999", HUGE_VAL},
        {"1E-9999999999", 0.0},
        {"99999999999999999999999999999999999999999", 1e41},
    };

    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_DOUBLE_EQ(mv::parseLeadingDecimal(text), expected);
    }
}
