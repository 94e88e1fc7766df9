// What a DJ has to be able to read under the program's look-and-feel: the load confirmation's
// warning sign whole inside its box, the Audio Settings labels against the dialog, and the rails
// of the crossfader and the tempo faders against their panels.

#include "FakeAudioDevice.h"
#include "app/MainComponent.h"
#include "app/MarvoltLookAndFeel.h"
#include "decks/DeckPanel.h"
#include "decks/MixerPanel.h"
#include "decks/Theme.h"
#include "support/ComponentSnapshot.h"
#include "support/Contrast.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

using mv::AudioEngine;
using mv::test::contrastRatio;

constexpr double kTextContrast = 4.5;
constexpr double kControlContrast = 3.0;

class LegibleDialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto& manager = component.deviceManager;
        manager.addAudioDeviceType(std::make_unique<mv::test::FakeAudioDeviceType>(
            "Legible", std::vector<mv::test::FakeAudioDevice::Config>{{"device", 4, true, 48000.0, 512}}));
        manager.setCurrentAudioDeviceType("Legible", true);
        component.setSize(1320, 940);
    }

    void TearDown() override
    {
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
            modal->exitModalState(0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    }

    MainComponent component;
};

TEST_F(LegibleDialogs, TheLoadConfirmationShowsItsWholeWarningSignInsideTheBox)
{
    component.getEngine().getDeck(AudioEngine::deckA).status.playing = true;
    component.loadIntoDeck(0, juce::File("/music/My Song.mix.mp3"));

    auto* alert = dynamic_cast<juce::AlertWindow*>(juce::Component::getCurrentlyModalComponent());
    ASSERT_NE(alert, nullptr);
    ASSERT_EQ(alert->getName(), "Deck A is playing");

    const auto image = mv::test::snapshot(*alert, 1.0f);

    // The sign is the only red thing in the box; the text and the buttons are grey and white.
    juce::Rectangle<int> sign;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt(x, y);
            if (c.getRed() - std::max(c.getGreen(), c.getBlue()) > 40)
                sign = sign.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : sign.getUnion({x, y, 1, 1});
        }

    ASSERT_FALSE(sign.isEmpty()) << "no warning sign drawn";
    EXPECT_GE(sign.getHeight(), 30) << sign.toString();
    // Clear of the box's edges all round, and left of the text.
    EXPECT_GE(sign.getX(), 4) << sign.toString();
    EXPECT_GE(sign.getY(), 4) << sign.toString();
    EXPECT_LE(sign.getRight(), 80) << sign.toString();
    EXPECT_LE(sign.getBottom(), image.getHeight() - 4) << sign.toString();

    // A triangle standing on its base: the top row is a narrow point in the middle of the base.
    int topLeft = image.getWidth(), topRight = -1;
    for (int x = sign.getX(); x < sign.getRight(); ++x)
    {
        const auto c = image.getPixelAt(x, sign.getY() + 2);
        if (c.getRed() - std::max(c.getGreen(), c.getBlue()) > 40)
        {
            topLeft = std::min(topLeft, x);
            topRight = std::max(topRight, x);
        }
    }
    EXPECT_LT(topRight - topLeft, sign.getWidth() / 4) << "the point of the triangle is cut off";
    EXPECT_NEAR((topLeft + topRight) / 2.0, sign.getCentreX(), 3.0);
}

TEST_F(LegibleDialogs, AudioSettingsLabelsStandOutFromTheDialog)
{
    component.showAudioSettings();
    auto* dialog = component.getOpenAudioSettings();
    ASSERT_NE(dialog, nullptr);

    const auto image = mv::test::snapshot(*dialog, 1.0f);
    const auto background = dialog->getBackgroundColour();

    std::vector<juce::Label*> labels;
    std::function<void(juce::Component&)> collect = [&](juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*>(&c);
            label != nullptr && label->isShowing() && label->getText().isNotEmpty() && !label->isEditable())
            labels.push_back(label);
        for (auto* child : c.getChildren())
            collect(*child);
    };
    collect(*dialog);
    ASSERT_GE(labels.size(), 3u) << "the selector's captions";

    for (auto* label : labels)
    {
        const auto area =
            dialog->getLocalArea(label, label->getLocalBounds()).getIntersection(image.getBounds());
        if (label->findColour(juce::Label::backgroundColourId).isTransparent())
            EXPECT_GE(contrastRatio(label->findColour(juce::Label::textColourId), background), kTextContrast)
                << label->getText();

        // The text's own pixels: the one farthest from the dialog's colour is its full stroke.
        double best = 1.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                best = std::max(best, contrastRatio(image.getPixelAt(x, y), background));

        EXPECT_GE(best, kTextContrast) << "\"" << label->getText() << "\" at " << area.toString();
    }
}

// The rail of a rail-style fader, sampled between its end and its cap, against the panel right
// beside it.
double railContrast(const juce::Image& panelImage, const juce::Slider& fader)
{
    const auto b = fader.getBounds();
    juce::Point<int> onRail, beside;

    if (fader.getSliderStyle() == juce::Slider::LinearVertical)
    {
        const int centre = b.getX() + b.getWidth() / 2;
        const int y = b.getY() + b.getHeight() * 15 / 100;
        onRail = {centre - 1, y};
        beside = {centre - 8, y};
    }
    else
    {
        const int centre = b.getY() + b.getHeight() / 2;
        const int x = b.getX() + b.getWidth() * 15 / 100;
        onRail = {x, centre - 1};
        beside = {x, centre - 8};
    }

    return contrastRatio(panelImage.getPixelAt(onRail.x, onRail.y),
                         panelImage.getPixelAt(beside.x, beside.y));
}

class LegibleRails : public ::testing::TestWithParam<juce::Point<int>>
{
protected:
    mv::MarvoltLookAndFeel lookAndFeel;
    AudioEngine engine;
};

TEST_P(LegibleRails, CrossfaderAndTempoFaderRailsStandOutFromTheirPanels)
{
    const auto deckSize = GetParam();
    const int mixerWidth = deckSize.x == 481 ? 320 : 244;

    for (auto deck : {AudioEngine::deckA, AudioEngine::deckB})
    {
        mv::DeckPanel panel(engine, deck, deck == AudioEngine::deckA ? mv::Theme::deckA : mv::Theme::deckB);
        panel.setLookAndFeel(&lookAndFeel);
        panel.setSize(deckSize.x, deckSize.y);

        auto* fader = dynamic_cast<juce::Slider*>(panel.findChildWithID("tempo"));
        ASSERT_NE(fader, nullptr);
        EXPECT_GE(railContrast(mv::test::snapshot(panel, 1.0f), *fader), kControlContrast)
            << "tempo fader of deck " << (int)deck;
        panel.setLookAndFeel(nullptr);
    }

    mv::MixerPanel mixer(engine);
    mixer.setLookAndFeel(&lookAndFeel);
    mixer.setSize(mixerWidth, deckSize.y);
    EXPECT_GE(railContrast(mv::test::snapshot(mixer, 1.0f), mixer.getCrossfader()), kControlContrast)
        << "crossfader";
    mixer.setLookAndFeel(nullptr);
}

// The deck panels at the reference window (1320 x 940) and at the smallest (1000 x 640).
INSTANTIATE_TEST_SUITE_P(WindowSizes, LegibleRails,
                         ::testing::Values(juce::Point<int>(481, 428), juce::Point<int>(359, 260)),
                         [](const auto& info) { return info.param.x == 481 ? "Reference" : "Smallest"; });

} // namespace
