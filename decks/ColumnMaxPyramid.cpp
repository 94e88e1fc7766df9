#include "decks/ColumnMaxPyramid.h"

#include <algorithm>

namespace mv
{

void ColumnMaxPyramid::build(const std::vector<float>& source)
{
    builtSize = source.size();
    numLevels = 0;

    std::size_t belowSize = source.size();
    std::size_t belowBlock = kFirstBlockColumns; // values below merged into one value of this level

    while (belowSize > 1)
    {
        if (levels.size() <= numLevels)
            levels.emplace_back();

        // Taken after the emplace, which may move the levels.
        const auto& below = numLevels == 0 ? source : levels[numLevels - 1];
        auto& level = levels[numLevels];
        level.resize((belowSize + belowBlock - 1) / belowBlock);

        for (std::size_t j = 0; j < level.size(); ++j)
        {
            const auto begin = below.begin() + (std::ptrdiff_t)(j * belowBlock);
            const auto end = below.begin() + (std::ptrdiff_t)std::min(belowSize, (j + 1) * belowBlock);
            level[j] = *std::max_element(begin, end);
        }

        belowSize = level.size();
        belowBlock = 2;
        ++numLevels;
    }
}

void ColumnMaxPyramid::clear() noexcept
{
    numLevels = 0;
    builtSize = 0;
}

float ColumnMaxPyramid::rangeMax(const std::vector<float>& source, std::size_t first,
                                 std::size_t last) const noexcept
{
    std::size_t lo = first;
    std::size_t hi = last + 1; // exclusive
    float best = source[first];

    // Without levels for this source, fall back to reading every column.
    if (numLevels == 0 || builtSize != source.size())
    {
        for (std::size_t i = lo; i < hi; ++i)
            best = std::max(best, source[i]);
        return best;
    }

    // Ragged ends in the source itself, up to the first level's block boundaries.
    while (lo < hi && (lo & (kFirstBlockColumns - 1)) != 0)
        best = std::max(best, source[lo++]);
    while (lo < hi && (hi & (kFirstBlockColumns - 1)) != 0)
        best = std::max(best, source[--hi]);

    lo >>= kFirstLevelShift;
    hi >>= kFirstLevelShift;

    for (std::size_t k = 0; k < numLevels && lo < hi; ++k)
    {
        const auto& level = levels[k];

        if (k + 1 == numLevels)
        {
            for (std::size_t i = lo; i < hi; ++i)
                best = std::max(best, level[i]);
            break;
        }

        if ((lo & 1) != 0)
            best = std::max(best, level[lo++]);
        if ((hi & 1) != 0 && lo < hi)
            best = std::max(best, level[--hi]);

        lo >>= 1;
        hi >>= 1;
    }

    return best;
}

} // namespace mv
