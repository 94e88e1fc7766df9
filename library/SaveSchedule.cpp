/*
 * Keeps one save deadline per kind of change, plus a flag for unsaved work; the earlier deadline
 * decides when a save is due, and a snapshot clears both.
 */
#include "library/SaveSchedule.h"

namespace mv
{

void SaveSchedule::noteChange(Change change, juce::int64 nowMs) noexcept
{
    unsaved = true;

    // The first unsaved change of a kind sets its deadline; later ones ride along.
    auto& due = change == Change::edit ? editDueMs : recomputableDueMs;
    // For example, edits at 1000 and 2500 ms leave the edit deadline at 3000.
    if (!due.has_value())
        due = nowMs + (change == Change::edit ? kEditDelayMs : kRecomputableDelayMs);
}

std::optional<juce::int64> SaveSchedule::getDueMs() const noexcept
{
    // Edit due at 3000 and recomputable due at 61000: the save is due at 3000.
    if (editDueMs.has_value() && recomputableDueMs.has_value())
        return juce::jmin(*editDueMs, *recomputableDueMs);

    return editDueMs.has_value() ? editDueMs : recomputableDueMs;
}

bool SaveSchedule::isDue(juce::int64 nowMs) const noexcept
{
    const auto due = getDueMs();
    return due.has_value() && nowMs >= *due;
}

void SaveSchedule::snapshotTaken() noexcept
{
    editDueMs.reset();
    recomputableDueMs.reset();
    unsaved = false;
}

void SaveSchedule::writeFailed() noexcept
{
    unsaved = true;
}

} // namespace mv
