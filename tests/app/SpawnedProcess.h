#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

namespace mv::test
{

// A child process started by a test with its own environment additions, known by its process
// id so that the test ends exactly what it started. Whatever is still running when the object
// goes away is killed and reaped.
class SpawnedProcess
{
public:
    SpawnedProcess() = default;
    ~SpawnedProcess();

    // Starts program with arguments, also again once the previous process has ended; the
    // environment is this process's plus the given NAME=value entries. Standard output and error go to
    // outputFile (truncated). Descriptors listed in inheritedDescriptors stay open in the child.
    bool start(const juce::StringArray& programAndArguments, const juce::StringPairArray& extraEnvironment,
               const juce::File& outputFile, std::initializer_list<int> inheritedDescriptors = {});

    pid_t getProcessId() const noexcept { return processId; }
    bool isRunning();
    bool sendSignal(int signalNumber);

    // The wait status once the process has ended within the time, or nothing.
    std::optional<int> waitForExit(int timeoutMs);

    // SIGTERM, then SIGKILL when it has not ended within the time.
    void terminate(int timeoutMs);

    // SIGKILL if still running, then reap.
    void kill();

    // Runs a short command to its end and returns its exit code (-1 when it did not end in time
    // or could not start); its output lands in outputFile.
    static int run(const juce::StringArray& programAndArguments,
                   const juce::StringPairArray& extraEnvironment, const juce::File& outputFile,
                   int timeoutMs);

    // The full path of a program found on PATH, or an empty string.
    static juce::String findProgram(const juce::String& name);

private:
    pid_t processId = -1;
    std::optional<int> exitStatus;

    JUCE_DECLARE_NON_COPYABLE(SpawnedProcess)
};

} // namespace mv::test
