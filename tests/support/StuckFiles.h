#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mv::test
{

// Stand-ins for the file-system troubles a test cannot make for real: a read that never returns
// (a dead network share), a disk that is full and a folder that cannot be written. Header-only.

// Where files named *.stall get stuck: a reader is asked for and the call does not return until
// the test opens the gate. Shared with the stuck threads, which may outlive the code that
// started them.
struct StallGate
{
    std::mutex lock;
    std::condition_variable opened;
    bool isOpen = false;
    std::atomic<int> entered{0}; // calls that got stuck
    std::atomic<int> left{0};    // calls that returned after the gate opened

    void open()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            isOpen = true;
        }
        opened.notify_all();
    }

    // Waits until `count` calls are stuck, or left, within the time.
    template <typename Counter> static bool waitFor(const Counter& counter, int count, int timeoutMs = 20000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (counter.load() < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            juce::Thread::sleep(2);
        }
        return true;
    }
};

// The audio format of *.stall files: every reader request waits at the gate and then finds no
// audio.
class StallingFormat : public juce::AudioFormat
{
public:
    explicit StallingFormat(std::shared_ptr<StallGate> gateToUse)
        : juce::AudioFormat("Stalling", ".stall"), gate(std::move(gateToUse))
    {
    }

    juce::Array<int> getPossibleSampleRates() override { return {44100}; }
    juce::Array<int> getPossibleBitDepths() override { return {16}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* stream,
                                             bool deleteStreamIfOpeningFails) override
    {
        ++gate->entered;
        {
            std::unique_lock<std::mutex> guard(gate->lock);
            gate->opened.wait(guard, [this] { return gate->isOpen; });
        }
        if (deleteStreamIfOpeningFails)
            delete stream;
        ++gate->left;
        return nullptr;
    }

    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int,
                                             const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    const std::shared_ptr<StallGate> gate;
};

// While it lives, no file of this process may grow beyond `bytes`: a write past it fails as on a
// full disk (and the signal that would end the process is ignored).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }

    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;

    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
};

// While it lives, nothing can be created in the folder or removed from it: it is read-only for
// an ordinary user, and immutable for root, whom permissions do not stop. isInEffect() is false
// where that cannot be done (a file system without the immutable flag).
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const juce::File& folderToLock) : folder(folderToLock)
    {
        const auto path = folder.getFullPathName().toRawUTF8();

        if (::geteuid() != 0)
        {
            struct stat info;
            if (::stat(path, &info) == 0 && ::chmod(path, 0555) == 0)
            {
                previousMode = info.st_mode & 07777;
                locked = chmodded = true;
            }
            return;
        }

        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        {
            flags |= FS_IMMUTABLE_FL;
            locked = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }

    ~UnwritableFolder()
    {
        if (chmodded)
            ::chmod(folder.getFullPathName().toRawUTF8(), previousMode);

        if (fd >= 0)
        {
            int flags = 0;
            if (locked && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
            {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            ::close(fd);
        }
    }

    bool isInEffect() const noexcept { return locked; }

private:
    const juce::File folder;
    int fd = -1;
    bool locked = false, chmodded = false;
    mode_t previousMode = 0;

    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;
};

} // namespace mv::test
