#include "app/AlsaDeviceNames.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

namespace mv
{

namespace
{
juce::String hintOf(const void* hint, const char* field)
{
    char* text = snd_device_name_get_hint(hint, field);
    const auto value = juce::String::fromUTF8(text);
    std::free(text);
    return value;
}
} // namespace

AlsaDeviceNames::AlsaDeviceNames(const juce::StringPairArray& alsaNameOfDevice)
{
    names.addArray(alsaNameOfDevice);
}

AlsaDeviceNames AlsaDeviceNames::fromAlsa()
{
    // The framework's ALSA type names each output device by its description, with line breaks
    // as "; ", leaves out a few kinds, and numbers descriptions that repeat, in this order.
    juce::StringArray devices, alsaNames;
    void** hints = nullptr;

    if (snd_device_name_hint(-1, "pcm", &hints) == 0)
    {
        for (auto** hint = hints; *hint != nullptr; ++hint)
        {
            const auto alsaName = hintOf(*hint, "NAME");
            if (alsaName.isEmpty() || alsaName.startsWith("default:") || alsaName.startsWith("sysdefault:") ||
                alsaName.startsWith("plughw:") || alsaName == "null" || alsaName.startsWith("dsnoop") ||
                hintOf(*hint, "IOID") == "Input")
                continue;

            const auto description = hintOf(*hint, "DESC").replace("\n", "; ");
            devices.add(description.isNotEmpty() ? description : alsaName);
            alsaNames.add(alsaName);
        }

        snd_device_name_free_hint(hints);
    }

    devices.appendNumbersToDuplicates(false, true);

    juce::StringPairArray pairs(false);
    for (int i = 0; i < devices.size(); ++i)
        pairs.set(devices[i], alsaNames[i]);

    // What the framework adds under names of its own when ALSA's list lacks them.
    for (const auto& [device, alsaName] :
         {std::pair("Default ALSA Output", "default"), std::pair("Pulseaudio output", "pulse")})
        if (!pairs.containsKey(device))
            pairs.set(device, alsaName);

    return AlsaDeviceNames(pairs);
}

juce::String AlsaDeviceNames::alsaNameOf(const juce::String& deviceName) const
{
    return names.getValue(deviceName, {});
}

} // namespace mv
