/*
 * Starts a child program with posix_spawn, with stdout and stderr written to one file, stdin read
 * from /dev/null, and the caller's environment overridden by extra entries, then polls, signals or
 * reaps it. isRunning reaps a finished child without blocking and caches its wait status in
 * exitStatus, so sendSignal, waitForExit and kill all go through it. The destructor kills and
 * reaps a child still running when the object goes. run starts, waits and returns the exit code,
 * or -1.
 */
#include "SpawnedProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace mv::test
{

SpawnedProcess::~SpawnedProcess()
{
    kill();
}

bool SpawnedProcess::start(const juce::StringArray& programAndArguments,
                           const juce::StringPairArray& extraEnvironment, const juce::File& outputFile,
                           std::initializer_list<int> inheritedDescriptors)
{
    // Once the last process has ended and been reaped, the object may start another.
    jassert(processId < 0 || exitStatus.has_value());

    std::vector<std::string> arguments;
    for (auto& argument : programAndArguments)
        arguments.push_back(argument.toStdString());

    std::vector<std::string> environment;
    // Inherited variables are copied unless the caller overrides their name, compared up to the
    // first '='. For example, "PATH=/bin" is dropped when extraEnvironment holds PATH.
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const juce::String text{juce::CharPointer_UTF8(*entry)};
        if (!extraEnvironment.containsKey(text.upToFirstOccurrenceOf("=", false, false)))
            environment.push_back(*entry);
    }
    for (auto& key : extraEnvironment.getAllKeys())
        environment.push_back((key + "=" + extraEnvironment[key]).toStdString());

    // These pointers point into the strings held by arguments and environment, so those vectors
    // must not grow before posix_spawn has run.
    std::vector<char*> argv, envp;
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto outputPath = outputFile.getFullPathName().toStdString();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions apply in order, so this comes after the open and stderr joins stdout in the
    // output file.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // Descriptors are inherited unless close-on-exec is set; clear it for the ones asked for.
    for (auto fd : inheritedDescriptors)
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);

    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, takes argv[0] as a path with no PATH search; findProgram
    // can resolve a bare name.
    const auto result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);

    // On failure, processId and exitStatus keep their earlier values.
    if (result != 0)
        return false;

    processId = pid;
    exitStatus.reset();
    return true;
}

bool SpawnedProcess::isRunning()
{
    if (processId < 0 || exitStatus.has_value())
        return false;

    int status = 0;
    const auto result = waitpid(processId, &status, WNOHANG);

    // The child has ended, and a reaped pid cannot be waited on again, so its status is kept here.
    if (result == processId)
    {
        exitStatus = status;
        return false;
    }

    // A waitpid error (-1) counts as not running, with no status stored.
    return result == 0;
}

bool SpawnedProcess::sendSignal(int signalNumber)
{
    return isRunning() && ::kill(processId, signalNumber) == 0;
}

std::optional<int> SpawnedProcess::waitForExit(int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;

    while (isRunning())
    {
        // A timeout returns nullopt and leaves the child running.
        if (juce::Time::getMillisecondCounter() >= deadline)
            return std::nullopt;

        juce::Thread::sleep(20);
    }

    return exitStatus;
}

void SpawnedProcess::terminate(int timeoutMs)
{
    if (sendSignal(SIGTERM))
        waitForExit(timeoutMs);

    // If SIGTERM did not end the child within timeoutMs, SIGKILL does.
    kill();
}

void SpawnedProcess::kill()
{
    if (isRunning())
    {
        ::kill(processId, SIGKILL);
        int status = 0;
        // The blocking wait, retried only on EINTR, reaps the child so it does not linger as a
        // zombie.
        while (waitpid(processId, &status, 0) < 0 && errno == EINTR)
        {
        }
        exitStatus = status;
    }
}

int SpawnedProcess::run(const juce::StringArray& programAndArguments,
                        const juce::StringPairArray& extraEnvironment, const juce::File& outputFile,
                        int timeoutMs)
{
    SpawnedProcess process;

    if (!process.start(programAndArguments, extraEnvironment, outputFile))
        return -1;

    const auto status = process.waitForExit(timeoutMs);

    // A timeout and a death by signal both give -1; on a timeout, the local object's destructor
    // kills the child.
    if (!status.has_value() || !WIFEXITED(*status))
        return -1;

    return WEXITSTATUS(*status);
}

juce::String SpawnedProcess::findProgram(const juce::String& name)
{
    const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/local/bin:/usr/bin:/bin");

    for (auto& folder : juce::StringArray::fromTokens(path, ":", ""))
    {
        // Relative or empty PATH entries are skipped rather than resolved against the working
        // directory.
        const auto candidate =
            juce::File::isAbsolutePath(folder) ? juce::File(folder).getChildFile(name) : juce::File();
        if (candidate.existsAsFile() && access(candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

} // namespace mv::test
