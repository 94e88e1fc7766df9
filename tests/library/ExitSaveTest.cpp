// At exit the newest snapshot of library.xml always reaches the disk, however long the write
// before it takes, and the exit writes it once.

#include "LibraryTestSupport.h"
#include "library/BackgroundSaver.h"

#include <condition_variable>
#include <mutex>

namespace mv::test
{
namespace
{

// Writes that record their names; the first may be held up, as by a slow disk. Shared with the
// saver's thread, which may outlive the saver.
struct HeldUpWrites
{
    std::mutex lock;
    std::condition_variable released;
    bool isReleased = false;
    int started = 0;
    juce::StringArray ran;

    BackgroundSaver::Write make(const juce::String& name, bool heldUp,
                                const std::shared_ptr<HeldUpWrites>& self)
    {
        return [self, name, heldUp]
        {
            std::unique_lock<std::mutex> guard(self->lock);
            ++self->started;
            self->released.notify_all();
            if (heldUp)
                self->released.wait(guard, [&] { return self->isReleased; });
            self->ran.add(name);
            self->released.notify_all();
            return FileWriteResult{true, {}};
        };
    }

    void release()
    {
        const std::lock_guard<std::mutex> guard(lock);
        isReleased = true;
        released.notify_all();
    }

    bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 20000)
    {
        std::unique_lock<std::mutex> guard(lock);
        return released.wait_for(guard, std::chrono::milliseconds(timeoutMs), condition);
    }
};

TEST(BackgroundSaver, TheNewestWriteIsNeverDroppedNotByWaitingForIdleNorWhenTheSaverGoes)
{
    const juce::StringArray bothInOrder{"under way", "newest"};

    // Waiting until the saver is idle waits for the write queued behind the one under way.
    {
        auto writes = std::make_shared<HeldUpWrites>();
        BackgroundSaver saver([](const FileWriteResult&) {});
        saver.submit(writes->make("under way", true, writes));
        ASSERT_TRUE(writes->waitUntil([&] { return writes->started == 1; }));
        saver.submit(writes->make("newest", false, writes));

        EXPECT_FALSE(saver.waitUntilIdle(50));
        writes->release();
        EXPECT_TRUE(saver.waitUntilIdle(20000));
        EXPECT_EQ(writes->ran, bothInOrder);
    }

    // The owner goes while a slow disk still holds up the write under way: the newest one is
    // written after it all the same.
    {
        auto writes = std::make_shared<HeldUpWrites>();
        auto saver = std::make_unique<BackgroundSaver>([](const FileWriteResult&) {});
        saver->submit(writes->make("under way", true, writes));
        ASSERT_TRUE(writes->waitUntil([&] { return writes->started == 1; }));
        saver->submit(writes->make("newest", false, writes));

        saver.reset();
        writes->release();
        EXPECT_TRUE(writes->waitUntil([&] { return writes->ran.size() == 2; }));
        EXPECT_EQ(writes->ran, bothInOrder);
    }
}

TEST(TrackLibrary, AnOwnerThatSavedAtExitIsNotMadeToWaitForTheSameWriteAgain)
{
    LibraryFixture fixture;
    const juce::File one("/music/one.wav"), two("/music/two.wav");

    // The program's exit: its own save, then the library goes without writing again.
    auto library = fixture.make();
    library->updateTrack(one, 120.0, 60.0, {}, false);
    ASSERT_TRUE(library->save(20000));
    const auto writes = BackgroundSaver::getWritesEndedInProcess();
    library.reset();
    EXPECT_EQ(BackgroundSaver::getWritesEndedInProcess(), writes) << "library.xml was written twice";

    // A library whose owner never saved it saves itself as it goes.
    library = fixture.make();
    ASSERT_NE(library->findTrack(one), nullptr);
    library->updateTrack(two, 100.0, 30.0, {}, false);
    library.reset();

    library = fixture.make();
    EXPECT_NE(library->findTrack(one), nullptr);
    EXPECT_NE(library->findTrack(two), nullptr);
}

} // namespace
} // namespace mv::test
