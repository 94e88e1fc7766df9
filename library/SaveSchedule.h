#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace mv
{

// When library.xml has to be written after a change. Each save writes the whole file, so one at
// 50,000 records costs megabytes: the DJ's own edits (hot cues, grid, tempo, playlists, played
// marks) are on disk within seconds, while what can be worked out again from the files (analysis
// results, scans) batches up for longer. A stream of changes never postpones a save it has
// already made due, and a save of either kind takes everything unsaved with it. Times are
// milliseconds of a steady clock.
class SaveSchedule
{
public:
    enum class Change
    {
        edit,        // made by the user; lost work if a crash took it
        recomputable // a result that another analysis or scan would bring back
    };

    static constexpr juce::int64 kEditDelayMs = 2000;
    // Bounds the writes a whole-library analysis causes to about sixty an hour.
    static constexpr juce::int64 kRecomputableDelayMs = 60'000;

    void noteChange(Change change, juce::int64 nowMs) noexcept;

    // When the next save is due; nothing when nothing waits for one.
    std::optional<juce::int64> getDueMs() const noexcept;
    bool isDue(juce::int64 nowMs) const noexcept;

    // Something changed since the last snapshot was taken, or a write of it failed.
    bool hasUnsavedChanges() const noexcept { return unsaved; }

    // Everything noted so far went into a snapshot for the writer.
    void snapshotTaken() noexcept;

    // A snapshot could not be written: it is unsaved again, and the next change (or the exit)
    // writes it. No retry is scheduled on its own, since a full or dead disk would be hammered.
    void writeFailed() noexcept;

private:
    std::optional<juce::int64> editDueMs, recomputableDueMs;
    bool unsaved = false;
};

} // namespace mv
