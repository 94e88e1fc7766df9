#include "analysis/DecimalText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace mv
{

double parseLeadingDecimal(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (p.isWhitespace())
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    std::string number;
    bool nonZeroWholePart = false, sawDigit = false;

    for (; p.isDigit(); ++p)
    {
        nonZeroWholePart = nonZeroWholePart || *p != '0';
        number += (char)*p, sawDigit = true;
    }

    if (*p == '.')
    {
        number += '.';
        for (++p; p.isDigit(); ++p)
            number += (char)*p, sawDigit = true;
    }

    if (!sawDigit)
        return 0.0;

    bool negativeExponent = false, hasExponent = false;
    if (*p == 'e' || *p == 'E')
    {
        auto exponent = p + 1;
        std::string digits = "e";

        if (*exponent == '+' || *exponent == '-')
        {
            negativeExponent = *exponent == '-';
            digits += (char)*exponent++;
        }

        if (exponent.isDigit())
        {
            for (; exponent.isDigit(); ++exponent)
                digits += (char)*exponent;
            number += digits;
            hasExponent = true;
        }
        else
        {
            negativeExponent = false;
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    juce::ignoreUnused(end);

    if (error == std::errc::result_out_of_range)
        value = (hasExponent ? negativeExponent : !nonZeroWholePart) ? 0.0 : HUGE_VAL;
    else if (error != std::errc())
        value = 0.0;

    return negative ? -value : value;
}

} // namespace mv
