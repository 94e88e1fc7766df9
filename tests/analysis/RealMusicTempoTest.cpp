// Tempo of real music under free licences that Debian ships in game data packages, against a
// reference tempo on which two independent analysers agreed within 2 %, with no allowance for
// doubled or halved tempos: aubio's beat tracker over the whole track, and the median of the Vamp
// SDK's fixed-tempo estimator over 10-second excerpts at a quarter, half and three quarters of it.
// The reference is aubio's. The check is for the metrical level: a doubled, halved, 3:2 or 4:3
// tempo (either way) fails it; a tempo off by another ratio is only reported. A track whose
// package is not installed is skipped; with none installed the test is skipped.

#include "analysis/TrackAnalyser.h"
#include "analysis/TrackFormats.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace
{

// Within this of the reference the tempo is on the right metrical level; the reference tools
// themselves differ by up to 2 %.
constexpr double kLevelTolerance = 0.03;

struct Reference
{
    const char* package;
    const char* path; // a file, or a zip archive and "!" and the entry inside it
    double bpm;
};

// clang-format off
const Reference kReferences[] = {
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/chaos-fog.ogg", 139.84},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/desert3.ogg", 138.20},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/digital-pursuit.ogg", 121.06},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/infight.ogg", 140.25},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/sixtyfour_.ogg", 127.39},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/stairs.ogg", 118.39},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/subcities.ogg", 135.51},
    {"nexuiz-music", "/usr/share/games/nexuiz/data/music.pk3!sound/cdtracks/thru-the-mirror.ogg", 120.21},
    {"extremetuxracer-data", "/usr/share/games/etr/music/freezingpoint.ogg", 120.58},
    {"extremetuxracer-data", "/usr/share/games/etr/music/options1-jt.ogg", 125.14},
    {"extremetuxracer-data", "/usr/share/games/etr/music/race1-jt.ogg", 124.73},
    {"extremetuxracer-data", "/usr/share/games/etr/music/wonrace1-jt.ogg", 126.11},
    {"singularity-music", "/usr/share/games/singularity/music/Awakening.ogg", 120.84},
    {"singularity-music", "/usr/share/games/singularity/music/By-Product.ogg", 99.97},
    {"singularity-music", "/usr/share/games/singularity/music/Deprecation.ogg", 131.19},
    {"singularity-music", "/usr/share/games/singularity/music/Enemy Unknown.ogg", 120.45},
    {"singularity-music", "/usr/share/games/singularity/music/Inevitable.ogg", 138.93},
    {"xmoto-data", "/usr/share/games/xmoto/Textures/Musics/batcave.ogg", 119.94},
    {"xmoto-data", "/usr/share/games/xmoto/Textures/Musics/foxrun.ogg", 125.06},
    {"xmoto-data", "/usr/share/games/xmoto/Textures/Musics/legolodio.ogg", 108.53},
    {"xmoto-data", "/usr/share/games/xmoto/Textures/Musics/menu.ogg", 127.16},
    {"hyperrogue-music", "/usr/share/hyperrogue/music/hr-domina-hunting.ogg", 137.13},
    {"hyperrogue-music", "/usr/share/hyperrogue/music/hr3-caves.ogg", 113.08},
    {"hyperrogue-music", "/usr/share/hyperrogue/music/hr3-icyland.ogg", 109.12},
    {"hyperrogue-music", "/usr/share/hyperrogue/music/hr3-jungle.ogg", 110.99},
    {"hyperrogue-music", "/usr/share/hyperrogue/music/hr3-laboratory.ogg", 166.34},
    {"drascula-music", "/usr/share/scummvm/drascula/audio/track22.ogg", 84.99},
    {"drascula-music", "/usr/share/scummvm/drascula/audio/track19.ogg", 145.82},
    {"drascula-music", "/usr/share/scummvm/drascula/audio/track6.ogg", 165.27},
    {"supertux-data", "/usr/share/games/supertux2/music/forest/forest-cave.ogg", 90.73},
    {"supertux-data", "/usr/share/games/supertux2/music/misc/battle_theme.ogg", 96.40},
    {"supertux-data", "/usr/share/games/supertux2/music/forest/clavelian_march.ogg", 101.46},
    {"supertux-data", "/usr/share/games/supertux2/music/tropical/saharan_penguin.ogg", 101.99},
    {"supertux-data", "/usr/share/games/supertux2/music/tropical/tropicalbreeze.ogg", 104.50},
    {"supertux-data", "/usr/share/games/supertux2/music/forest/forest3.ogg", 149.14},
    {"supertux-data", "/usr/share/games/supertux2/music/antarctic/voc-daytime.ogg", 155.51},
    {"supertux-data", "/usr/share/games/supertux2/music/castle/fortress.ogg", 162.34},
    {"hedgewars-data", "/usr/share/games/hedgewars/Data/Music/oriental.ogg", 157.06},
    {"hedgewars-data", "/usr/share/games/hedgewars/Data/Music/Desert.ogg", 158.20},
};
// clang-format on

// The audio file itself, or the archive entry copied into the folder; empty when it is absent.
juce::File locate(const Reference& reference, const mv::test::TempFolder& folder)
{
    const juce::String path(reference.path);
    if (!path.containsChar('!'))
        return juce::File(path).existsAsFile() ? juce::File(path) : juce::File();

    const juce::File archive(path.upToFirstOccurrenceOf("!", false, false));
    const auto entryName = path.fromFirstOccurrenceOf("!", false, false);
    if (!archive.existsAsFile())
        return {};

    juce::ZipFile zip(archive);
    const int index = zip.getIndexOfFileName(entryName);
    if (index < 0)
        return {};

    const auto copy = folder.getChildFile(
        juce::File::createLegalFileName(entryName.fromLastOccurrenceOf("/", false, false)));
    std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(index));
    juce::FileOutputStream out(copy);
    if (in == nullptr || !out.openedOk() || out.writeFromInputStream(*in, -1) <= 0)
        return {};
    return copy;
}

// The tempo's ratio to the reference, named when it is one of the usual metrical errors.
const char* levelName(double ratio)
{
    struct Level
    {
        double ratio;
        const char* name;
    };
    const Level levels[] = {{1.0, "right"},     {2.0, "doubled"},   {0.5, "halved"}, {1.5, "3:2"},
                            {2.0 / 3.0, "2:3"}, {4.0 / 3.0, "4:3"}, {0.75, "3:4"}};
    for (const auto& level : levels)
        if (std::abs(ratio / level.ratio - 1.0) <= kLevelTolerance)
            return level.name;
    return "other";
}

// The tempo read from the file, or a negative value when it cannot be read or analysed.
double analyseFile(const juce::File& file)
{
    juce::AudioFormatManager formats;
    mv::registerTrackFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return -1.0;
    mv::TrackBuffer::Ptr track(new mv::TrackBuffer(1, 0, reader->sampleRate));
    if (!mv::TrackAnalyser::analyseReader(*reader, *track))
        return -1.0;
    return track->bpm;
}

} // namespace

TEST(RealMusicTempo, PackagedMusicIsReadOnTheMetricalLevelThatTwoToolsAgreeOn)
{
    mv::test::TempFolder folder;

    std::vector<const Reference*> present;
    std::vector<juce::File> files;
    for (const auto& reference : kReferences)
    {
        const auto file = locate(reference, folder);
        if (file == juce::File())
            continue;
        present.push_back(&reference);
        files.push_back(file);
    }

    if (present.empty())
        GTEST_SKIP() << "none of the music packages is installed";

    // Tracks are independent; a few at a time keep the test short on a machine with cores to spare.
    std::vector<double> tempos(files.size(), -1.0);
    constexpr size_t kParallelTracks = 4;
    for (size_t first = 0; first < files.size(); first += kParallelTracks)
    {
        std::vector<std::future<double>> running;
        const size_t end = std::min(files.size(), first + kParallelTracks);
        for (size_t i = first; i < end; ++i)
            running.push_back(std::async(std::launch::async, analyseFile, files[i]));
        for (size_t i = first; i < end; ++i)
            tempos[i] = running[i - first].get();
    }

    int right = 0;
    std::printf("Packaged music against two reference tools:\n");
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& reference = *present[i];
        ASSERT_GT(tempos[i], -1.0) << reference.path << " could not be read";

        const double ratio = tempos[i] / reference.bpm;
        const char* level = levelName(ratio);
        std::printf("  %-21s %-24s %7.2f -> %7.2f BPM  %s\n", reference.package,
                    files[i].getFileName().toRawUTF8(), reference.bpm, tempos[i], level);
        // A tempo off the reference by some other ratio (a track whose tempo drifts, say) is
        // reported but not a metrical error.
        const std::string name(level);
        EXPECT_TRUE(name == "right" || name == "other")
            << reference.path << ": " << tempos[i] << " BPM, " << name;
        right += name == "right" ? 1 : 0;
    }
    std::printf("  on the right level: %d of %d\n", right, (int)files.size());
}
