#pragma once

#include <cstddef>
#include <vector>

namespace mv
{

// Block maxima of one overview array at every power-of-two block size from kFirstBlockColumns
// up, built once per track. The largest value of any range of columns then costs a few dozen
// reads, so drawing a whole hour-long track costs no more than drawing a short one. The result
// is exactly the plain maximum over the range.
class ColumnMaxPyramid
{
public:
    static constexpr int kFirstLevelShift = 3;
    static constexpr std::size_t kFirstBlockColumns = std::size_t(1) << kFirstLevelShift;

    // Replaces the levels with those of `source`; keeps the storage of earlier builds.
    void build(const std::vector<float>& source);
    void clear() noexcept;

    // The largest of source[first ... last], both inclusive. `source` must be the array the
    // pyramid was built from, and first <= last < source.size().
    float rangeMax(const std::vector<float>& source, std::size_t first, std::size_t last) const noexcept;

private:
    // levels[k][j] is the maximum of source[j << (k + kFirstLevelShift) ...], a block cut
    // short at the end of the source.
    std::vector<std::vector<float>> levels;
    std::size_t numLevels = 0;
    std::size_t builtSize = 0;
};

} // namespace mv
