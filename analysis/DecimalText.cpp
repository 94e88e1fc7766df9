/*
 * Parses the leading number of a text by copying its sign, digits, point and clamped exponent into
 * a plain string for std::from_chars, tracking the decimal magnitude on the way so that an
 * out-of-range result can be told apart as overflow or underflow.
 */
#include "analysis/DecimalText.h"

#include <charconv>
#include <limits>
#include <string>

namespace mv
{

double parseLeadingDecimal(const juce::String& text)
{
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    // Far beyond any exponent a double can use, and far below where the sums below could wrap.
    constexpr juce::int64 kExponentSaturation = 1'000'000'000;

    auto p = text.getCharPointer().findEndOfWhitespace();

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // A sign may come before "nan" or "inf"; NaN is returned without it.
    if (p.compareIgnoreCaseUpTo(juce::CharPointer_ASCII("nan"), 3) == 0)
        return std::numeric_limits<double>::quiet_NaN();

    if (p.compareIgnoreCaseUpTo(juce::CharPointer_ASCII("inf"), 3) == 0)
        return negative ? -infinity : infinity;

    std::string number(negative ? "-" : "");

    // Where the first non-zero digit sits relative to the decimal point: the value's decimal
    // order of magnitude before the exponent, which tells overflow from underflow.
    juce::int64 order = 0;
    bool seenDigit = false, seenNonZero = false, seenPoint = false;

    for (;; ++p)
    {
        const auto c = *p;

        if (c >= '0' && c <= '9')
        {
            seenDigit = true;
            seenNonZero = seenNonZero || c != '0';

            // Gives the decimal magnitude: "12.5" ends with order 2, "0.003" with -2, since each
            // integer digit from the first non-zero one adds one and each zero after the point
            // before any non-zero digit subtracts one.
            if (seenNonZero && !seenPoint)
                ++order;
            else if (!seenNonZero && seenPoint)
                --order;

            number += (char)c;
        }
        else if (c == '.' && !seenPoint)
        {
            seenPoint = true;
            number += '.';
        }
        else
        {
            break;
        }
    }

    if (!seenDigit)
        return 0.0;

    juce::int64 exponent = 0;

    // An 'e' with no digits after it is left out of the number, so "3e" reads as 3.
    if (*p == 'e' || *p == 'E')
    {
        auto e = p + 1;
        bool negativeExponent = false;
        if (*e == '-' || *e == '+')
        {
            negativeExponent = *e == '-';
            ++e;
        }

        if (*e >= '0' && *e <= '9')
        {
            for (; *e >= '0' && *e <= '9'; ++e)
                exponent = juce::jmin(kExponentSaturation, exponent * 10 + (*e - '0'));

            if (negativeExponent)
                exponent = -exponent;

            number += 'e';
            number += std::to_string(exponent);
        }
    }

    double value = 0.0;
    const auto result = std::from_chars(number.data(), number.data() + number.size(), value);

    if (result.ec == std::errc::result_out_of_range)
    {
        // For example, "1e400" gives order 1 plus exponent 400, positive, so infinity; "1e-400"
        // sums to -399, so a signed zero.
        const bool overflows = order + exponent > 0;
        return overflows ? (negative ? -infinity : infinity) : (negative ? -0.0 : 0.0);
    }

    // Any other parse failure gives 0, as for a text without a number.
    return result.ec == std::errc() ? value : 0.0;
}

} // namespace mv
