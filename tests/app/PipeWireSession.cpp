/*
 * Runs a private PipeWire stack for tests: dbus-daemon, pipewire and wireplumber are spawned in
 * that order, each pointed by environment variables at the folder's own runtime directory. Each
 * step is waited for, first by the bus and server sockets appearing, then by pw-metadata naming
 * the null sink as the default. Once start succeeds, pw-record can capture the sink's monitor as
 * raw interleaved float32 into monitor.raw, which recorded() turns back into a buffer, and pw-dump
 * JSON reveals a client stream's channel count. stop ends the processes in reverse order and also
 * runs from the destructor.
 */
#include "PipeWireSession.h"

#include <cstring>
#include <sys/stat.h>

namespace mv::test
{

namespace
{
// Used separately for the bus socket, the server socket and the default-sink wait, so start can
// take up to about three times this long.
constexpr int kStartTimeoutMs = 20000;
constexpr int kCommandTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;
// Matches the sink's FL,FR layout; recorded() reads 2 × 4 = 8 bytes per frame.
constexpr int kRecordedChannels = 2;

// The plug-in that pipewire-alsa installs; its package also makes it ALSA's default machine-wide,
// which scripts/install-deps.sh leaves out.
const char* const kAlsaPlugin = "/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so";

juce::uint32 deadlineAfter(int ms)
{
    return juce::Time::getMillisecondCounter() + (juce::uint32)ms;
}

bool before(juce::uint32 deadline)
{
    return juce::Time::getMillisecondCounter() < deadline;
}

// The server's own configuration, less what a machine without a desktop cannot have, plus the
// sink and a fixed cycle. The null sink plays nowhere; its monitor is what speakers would play.
juce::String serverConfiguration(int quantumFrames)
{
    // Setting min and max equal to the quantum pins the cycle length, e.g. 256 frames at 48000 Hz
    // gives 5.33 ms per cycle.
    const auto quantum = juce::String(quantumFrames);
    return "context.properties = {\n"
           "    default.clock.rate = " +
           juce::String(PipeWireSession::kSampleRate) +
           "\n"
           "    default.clock.quantum = " +
           quantum + "\n    default.clock.min-quantum = " + quantum +
           "\n    default.clock.max-quantum = " + quantum +
           "\n}\n"
           "context.objects = [\n"
           "    { factory = adapter\n"
           "      args = {\n"
           "          factory.name = support.null-audio-sink\n"
           "          node.name = \"" +
           PipeWireSession::kSinkName +
           "\"\n"
           "          node.description = \"Test Speakers\"\n"
           "          media.class = \"Audio/Sink\"\n"
           "          audio.position = \"FL,FR\"\n"
           "          monitor.channel-volumes = true\n"
           "      }\n"
           "    }\n"
           "]\n";
}
} // namespace

PipeWireSession::PipeWireSession(const juce::File& folderToUse)
    : folder(folderToUse), runtime(folderToUse.getChildFile("run")),
      configuration(folderToUse.getChildFile("config")), recording(folderToUse.getChildFile("monitor.raw"))
{
}

PipeWireSession::~PipeWireSession()
{
    stop();
}

// findProgram looks each program up and the plug-in is checked by its fixed path; names are joined
// with spaces, so an empty result means nothing is missing.
juce::String PipeWireSession::whatIsMissing()
{
    juce::StringArray missing;
    for (const auto* program :
         {"dbus-daemon", "pipewire", "wireplumber", "pw-record", "pw-dump", "pw-metadata", "sh"})
        if (SpawnedProcess::findProgram(program).isEmpty())
            missing.add(program);
    if (!juce::File(kAlsaPlugin).existsAsFile())
        missing.add(kAlsaPlugin);
    return missing.joinIntoString(" ");
}

juce::String PipeWireSession::asoundrc()
{
    // The same as pipewire-alsa's 99-pipewire-default.conf.
    return "pcm.!default {\n"
           "    type pipewire\n"
           "    playback_node \"-1\"\n"
           "    capture_node \"-1\"\n"
           "    hint {\n"
           "        show on\n"
           "        description \"Default ALSA Output (currently PipeWire Media Server)\"\n"
           "    }\n"
           "}\n"
           "ctl.!default {\n"
           "    type pipewire\n"
           "}\n";
}

juce::StringPairArray PipeWireSession::clientEnvironment() const
{
    // Clients get only the runtime and bus locations, not the configuration and home folders the
    // spawned daemons use.
    return environmentOf(false);
}

juce::StringPairArray PipeWireSession::environmentOf(bool withConfiguration) const
{
    juce::StringPairArray env;
    env.set("XDG_RUNTIME_DIR", runtime.getFullPathName());
    env.set("PIPEWIRE_RUNTIME_DIR", runtime.getFullPathName());
    // The same socket path is passed to dbus-daemon in start, so every process finds the one bus.
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime.getChildFile("bus").getFullPathName());
    // The drop-in that start writes is found through XDG_CONFIG_HOME under
    // pipewire/pipewire.conf.d, so only the daemons started with this flag read it.
    if (withConfiguration)
    {
        env.set("XDG_CONFIG_HOME", configuration.getFullPathName());
        env.set("XDG_STATE_HOME", folder.getChildFile("state").getFullPathName());
        env.set("HOME", folder.getFullPathName());
    }
    return env;
}

::testing::AssertionResult PipeWireSession::start(int quantumFrames)
{
    // The XDG base directory specification expects a runtime directory to be readable only by its
    // owner, hence mode 0700.
    runtime.createDirectory();
    ::chmod(runtime.getFullPathName().toRawUTF8(), 0700);
    const auto dropIns = configuration.getChildFile("pipewire/pipewire.conf.d");
    dropIns.createDirectory();
    // A failed write returns before any process has been started.
    if (!dropIns.getChildFile("marvolt-test.conf").replaceWithText(serverConfiguration(quantumFrames)))
        return ::testing::AssertionFailure() << "cannot write the server's configuration";

    const auto env = environmentOf(true);
    const auto busSocket = runtime.getChildFile("bus");
    if (!bus.start({SpawnedProcess::findProgram("dbus-daemon"), "--session", "--nofork", "--nopidfile",
                    "--address=unix:path=" + busSocket.getFullPathName()},
                   env, folder.getChildFile("dbus.log")))
        return ::testing::AssertionFailure() << "dbus-daemon did not start";

    const auto serverSocket = runtime.getChildFile("pipewire-0");
    // Unlike the server wait, this loop does not fail on timeout; start goes on and leaves any
    // trouble to the later steps.
    for (const auto deadline = deadlineAfter(kStartTimeoutMs); !busSocket.exists() && before(deadline);)
        juce::Thread::sleep(50);

    if (!server.start({SpawnedProcess::findProgram("pipewire")}, env, folder.getChildFile("pipewire.log")))
        return ::testing::AssertionFailure() << "pipewire did not start";

    // The loop also ends early once pipewire exits, so a server that dies at once is not waited on
    // for the whole timeout.
    for (const auto deadline = deadlineAfter(kStartTimeoutMs);
         !serverSocket.exists() && server.isRunning() && before(deadline);)
        juce::Thread::sleep(50);
    // Only a missing socket marks the server as unusable here; the log tails go into the failure
    // message.
    if (!serverSocket.exists())
    {
        serverUnusable = true;
        return ::testing::AssertionFailure() << "pipewire could not run here:\n" << logTail();
    }

    if (!sessionManager.start({SpawnedProcess::findProgram("wireplumber")}, env,
                              folder.getChildFile("wireplumber.log")))
        return ::testing::AssertionFailure() << "wireplumber did not start";

    if (!waitForDefaultSink(kStartTimeoutMs))
    {
        // A session manager that is still running but has not chosen the sink counts as an
        // ordinary failure, not an unusable server.
        serverUnusable = !sessionManager.isRunning();
        return ::testing::AssertionFailure() << "the sink never became the default one:\n" << logTail();
    }

    return ::testing::AssertionSuccess();
}

bool PipeWireSession::waitForDefaultSink(int timeoutMs)
{
    const auto output = folder.getChildFile("metadata.txt");
    for (const auto deadline = deadlineAfter(timeoutMs); before(deadline) && sessionManager.isRunning();)
    {
        // Each poll overwrites metadata.txt; success needs both a zero exit code and the sink's
        // name somewhere in the output.
        if (SpawnedProcess::run({SpawnedProcess::findProgram("pw-metadata"), "0", "default.audio.sink"},
                                clientEnvironment(), output, kCommandTimeoutMs) == 0 &&
            output.loadFileAsString().contains(kSinkName))
            return true;
        juce::Thread::sleep(200);
    }
    return false;
}

void PipeWireSession::stop()
{
    // Clients before the server, the server before its bus.
    recorder.terminate(kStopTimeoutMs);
    sessionManager.terminate(kStopTimeoutMs);
    server.terminate(kStopTimeoutMs);
    bus.terminate(kStopTimeoutMs);
}

::testing::AssertionResult PipeWireSession::startRecording()
{
    // Raw samples on standard output (the file), the recorder's messages apart.
    const auto command = "exec " + SpawnedProcess::findProgram("pw-record") + " --target " + kSinkName +
                         " -P '{ stream.capture.sink = true }' --rate " + juce::String(kSampleRate) +
                         " --channels " + juce::String(kRecordedChannels) + " --format f32 - 2>" +
                         folder.getChildFile("pw-record.log").getFullPathName().quoted('\'');
    // The exec makes the shell become pw-record, so terminating the recorder ends pw-record
    // itself; standard output goes to the recording file.
    if (!recorder.start({SpawnedProcess::findProgram("sh"), "-c", command}, clientEnvironment(), recording))
        return ::testing::AssertionFailure() << "pw-record did not start";

    // The stream records from its first cycle on.
    for (const auto deadline = deadlineAfter(kStartTimeoutMs); before(deadline) && recorder.isRunning();)
    {
        // Any nonzero size counts as the stream having started; the loop gives up early if the
        // recorder exits.
        if (recording.getSize() > 0)
            return ::testing::AssertionSuccess();
        juce::Thread::sleep(20);
    }
    return ::testing::AssertionFailure() << "pw-record recorded nothing:\n"
                                         << folder.getChildFile("pw-record.log").loadFileAsString();
}

juce::AudioBuffer<float> PipeWireSession::recorded() const
{
    juce::MemoryBlock data;
    recording.loadFileAsData(data);
    // Integer division drops a trailing partial frame, e.g. 100 bytes gives 12 frames (96 bytes)
    // and ignores the last 4.
    const auto frames = (int)(data.getSize() / (sizeof(float) * kRecordedChannels));

    juce::AudioBuffer<float> audio(kRecordedChannels, frames);
    const auto* samples = static_cast<const char*>(data.getData());
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < kRecordedChannels; ++channel)
        {
            float value = 0.0f;
            // Samples are interleaved, so frame f, channel c sits at float index f × 2 + c; memcpy
            // reads them without assuming the byte buffer is aligned for floats.
            std::memcpy(&value, samples + (frame * kRecordedChannels + channel) * sizeof(float),
                        sizeof(float));
            audio.setSample(channel, frame, value);
        }
    return audio;
}

void PipeWireSession::stopRecording()
{
    recorder.terminate(kStopTimeoutMs);
}

std::optional<int> PipeWireSession::streamChannels(const juce::String& applicationName)
{
    const auto output = folder.getChildFile("pw-dump.json");
    // A nonzero exit or a timeout yields no answer rather than a guess.
    if (SpawnedProcess::run({SpawnedProcess::findProgram("pw-dump")}, clientEnvironment(), output,
                            kCommandTimeoutMs) != 0)
        return std::nullopt;

    const auto objects = juce::JSON::parse(output);
    if (auto* list = objects.getArray())
        for (const auto& object : *list)
        {
            const auto info = object["info"];
            const auto props = info["props"];
            // Only playback streams whose application name contains the given text are considered;
            // the first such stream with a Format param decides.
            if (props["media.class"].toString() != "Stream/Output/Audio" ||
                !props["application.name"].toString().contains(applicationName))
                continue;

            // A matching stream without a negotiated format is skipped, so the search continues to
            // later objects.
            if (auto* formats = info["params"]["Format"].getArray();
                formats != nullptr && !formats->isEmpty())
                return (int)formats->getFirst()["channels"];
        }

    return std::nullopt;
}

juce::String PipeWireSession::logTail() const
{
    juce::String text;
    for (const auto* log : {"pipewire.log", "wireplumber.log", "dbus.log"})
    {
        auto lines = juce::StringArray::fromLines(folder.getChildFile(log).loadFileAsString());
        // Keeps the last 15 lines; jmax stops a short log, e.g. 8 lines, from having a negative
        // count removed.
        lines.removeRange(0, juce::jmax(0, lines.size() - 15));
        text << log << ":\n" << lines.joinIntoString("\n") << "\n";
    }
    return text;
}

} // namespace mv::test
