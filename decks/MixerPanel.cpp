/*
 * Builds the two-deck mixer panel: one channel strip per deck, plus a master section with the
 * crossfader, master, cue and mix knobs and a row of switches. Each control writes its value
 * straight into the engine's atomics when the user moves it. timerCallback moves the sliders and
 * toggles back to the engine's values when something else has changed them. resized picks one of
 * three arrangements for the panel's height through rowHeightsFor. As the panel shrinks, knobs
 * keep a usable size, and gaps, master-knob height and finally whole rows give way instead.
 */
#include "decks/MixerPanel.h"

#include "decks/ComponentHints.h"
#include "decks/EngineFollow.h"
#include "decks/PanelBackground.h"
#include "decks/Theme.h"

namespace mv
{

namespace
{
// Step size of every knob, fader and the crossfader.
constexpr double kKnobInterval = 0.001;
constexpr double kMaxTrim = 1.5;
constexpr double kMinEqDb = -30.0;
constexpr double kMaxEqDb = 6.0;
constexpr double kMaxMasterLevel = 1.25;

constexpr float kDeckLabelFontHeight = 13.0f;
constexpr float kCaptionFontHeight = 9.0f;
constexpr float kPanelBrighten = 0.05f;

// Layout, in pixels.
constexpr int kMargin = 8;
constexpr int kMasterSectionHeight = 116;
constexpr int kButtonRowHeight = 26;
constexpr int kAutoWidth = 44;
constexpr int kSnapWidth = 46;
constexpr int kMinSwitchWidth = 40;
constexpr int kMasterGap = 4;
constexpr int kCrossfaderRowHeight = 24;
constexpr int kCaptionHeight = 11;
constexpr int kStripGap = 6;
constexpr int kMinStripSpace = 80;
constexpr int kStripFixedRows = 43; // deck label, PFL row and margins
constexpr int kKnobRowsReserve = 84;
constexpr int kMinKnobRow = 30;
constexpr int kMaxKnobRow = 72;
constexpr int kMinFaderRow = 40;
constexpr int kDeckLabelHeight = 15;
constexpr int kPflRowHeight = 20;
constexpr int kMeterWidth = 12;
constexpr int kMeterGap = 4;
// 58 with the values above: the height the master section leaves for its knob row at full size.
constexpr int kMasterKnobRow =
    kMasterSectionHeight - kButtonRowHeight - kCrossfaderRowHeight - 2 * kMasterGap;

// Below the height at which the full layout's knob rows reach kUsableKnobRow, its knobs would
// shrink to dots and its faders lose their travel. The knob rows and the fader row are then held
// at the size they have at that height, and the gaps and the master knobs give way instead.
constexpr int kUsableKnob = 30;
// 41: a 30-pixel knob plus its caption.
constexpr int kUsableKnobRow = kUsableKnob + kCaptionHeight;
constexpr int kHeldFaderRow = kKnobRowsReserve; // the full layout's fader row at that height
constexpr int kMinMasterGap = 2;
constexpr int kMinStripGap = 2;
// 201: label 15, two knob rows of 41, PFL 20 and fader 84.
constexpr int kHeldStripRows = kDeckLabelHeight + 2 * kUsableKnobRow + kPflRowHeight + kHeldFaderRow;

// When even that does not fit, each strip saves its label row and a knob row: the deck letter
// sits beside PFL, and GAIN and FILTER stack beside the fader, under the LOW knob.
constexpr int kCompactDeckLabelWidth = 20;
constexpr int kCompactFaderRow = 2 * kUsableKnobRow;
// 143: PFL row 20, one knob row of 41, and a fader row of 82 with the gain and filter knobs
// stacked beside the fader.
constexpr int kCompactStripRows = kPflRowHeight + kUsableKnobRow + kCompactFaderRow;

const char* const kCueLevelTooltip = "Headphone (cue) level";
const char* const kNoCueOutputTooltip = "No cue output: this device has fewer than 4 outputs";
const char* const kPflTooltip = "PFL: pre-fader listen on the headphone bus";
const char* const kPflNeedsOutputsTooltip = "PFL needs 4 audio outputs - see Audio...";
// A knob with its caption along the bottom of its cell.
void placeKnob(juce::Rectangle<int> cell, juce::Slider& knob, juce::Label& caption)
{
    caption.setBounds(cell.removeFromBottom(kCaptionHeight));
    // Two pixels of inset on each side and none vertically.
    knob.setBounds(cell.reduced(2, 0));
}

// Takes up to `most` pixels from `left`.
int take(int& left, int most)
{
    // A negative left gives 0 and leaves left unchanged, so once space runs out every later take
    // also gives 0. Example: left 10 and most 4 return 4 and leave 6.
    const int taken = juce::jlimit(0, most, left);
    left -= taken;
    return taken;
}

// full: rows grow with the height. held: knob and fader rows fixed at their usable size. compact:
// no label row and one knob row fewer.
enum class StripArrangement
{
    full,
    held,
    compact
};

// Heights rowHeightsFor picks for one panel height. compactRowGap is used only by the compact
// arrangement and is 0 otherwise.
struct RowHeights
{
    StripArrangement arrangement;
    int masterGap, masterKnobRow, stripGap, knobRow, faderRow;
    int compactRowGap;
};

RowHeights rowHeightsFor(int areaHeight)
{
    // Full arrangement example: a 400-pixel area gives strip space 278 and available 235. The knob
    // row is (235 - 84) / 2 = 75, clamped to 72, and the fader row gets 235 - 144 = 91.
    const int stripSpace = areaHeight - kMasterSectionHeight - kStripGap;
    const int available = std::max(kMinStripSpace, stripSpace - kStripFixedRows);
    const int knobRow = juce::jlimit(kMinKnobRow, kMaxKnobRow, (available - kKnobRowsReserve) / 2);

    // The knob row reaches 41 from an area of 331 pixels up. There, available is 166, the knob row
    // 41 and the fader row 84, the same as the held sizes, so the two arrangements meet without a
    // jump.
    if (knobRow >= kUsableKnobRow)
        return {StripArrangement::full,
                kMasterGap,
                kMasterKnobRow,
                kStripGap,
                knobRow,
                std::max(kMinFaderRow, available - 2 * knobRow),
                0};

    // 56: buttons, crossfader, both master gaps and the strip gap at their minimum.
    const int fixedMasterRows = kButtonRowHeight + kCrossfaderRowHeight + 2 * kMinMasterGap + kMinStripGap;
    // Held applies from an area of 298 up (56 + 41 + 201). At 298, left is 0, and every gap and
    // the master knob row sit at their minimum.
    int left = areaHeight - fixedMasterRows - kUsableKnobRow - kHeldStripRows;

    // As the panel gets lower, height comes out of the spare pixels under the strips first, then
    // the gaps, then the master knobs; so it goes back to the master knobs first.
    if (left >= 0)
    {
        // Example at 330 (left 32): the master knobs take 17 to reach 58, the strip gap takes 4 to
        // reach 6, the master gaps take 4 to reach 4 each, and 7 pixels stay spare.
        const int masterKnobRow = kUsableKnobRow + take(left, kMasterKnobRow - kUsableKnobRow);
        const int stripGap = kMinStripGap + take(left, kStripGap - kMinStripGap);
        // The take is doubled for the two master gaps and then halved. An odd take such as 3 gives
        // each gap one extra pixel and leaves the last pixel unused.
        const int masterGap = kMinMasterGap + take(left, 2 * (kMasterGap - kMinMasterGap)) / 2;
        return {StripArrangement::held, masterGap, masterKnobRow, stripGap, kUsableKnobRow, kHeldFaderRow, 0};
    }

    // Every control stays at its held size or below, since the held arrangement just above gives
    // no more and a control must never shrink as the panel grows; spare height spreads the
    // strips' rows apart instead of piling up under them.
    left = areaHeight - fixedMasterRows - kUsableKnobRow - kCompactStripRows;
    // Compact needs 240 (56 + 41 + 143). Below that, left is negative and the gaps stay at 2.
    // Example at 260: left is 20, the strip gap takes 4, the master gaps take 4, and the remaining
    // 12 give a row gap of 4.
    const int stripGap = kMinStripGap + take(left, kStripGap - kMinStripGap);
    const int masterGap = kMinMasterGap + take(left, 2 * (kMasterGap - kMinMasterGap)) / 2;
    // layoutCompactStrip uses the row gap twice, so two thirds of the rest spread the rows apart
    // and the last third stays below the strips.
    return {StripArrangement::compact, masterGap, kUsableKnobRow, stripGap, kUsableKnobRow, kCompactFaderRow,
            std::max(0, left) / 3};
}

const char* const kPflWarning =
    "PFL needs 4 audio outputs - open Audio... and pick a device with a second output pair";
} // namespace

MixerPanel::MixerPanel(AudioEngine& engineToControl) : engine(engineToControl)
{
    quantiseButton.setButtonText("Q: Beat");

    for (int i = 0; i < AudioEngine::kNumDecks; ++i)
        buildStrip(i);

    crossfader.getProperties().set(ComponentHints::railStyle, true);
    crossfader.setSliderStyle(juce::Slider::LinearHorizontal);
    crossfader.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    crossfader.setRange(0.0, 1.0, kKnobInterval);
    crossfader.setValue(0.5, juce::dontSendNotification);
    crossfader.setTooltip("Crossfader (constant-power curve)");
    // Refreshes from timerCallback use dontSendNotification, so they never fire these handlers and
    // never write back to the engine.
    crossfader.onValueChange = [this] { engine.crossfader.exchange((float)crossfader.getValue()); };
    addAndMakeVisible(crossfader);

    setupKnob(masterKnob, 0.0, kMaxMasterLevel, 1.0, Theme::accent, "Master output level");
    // A double-click returns master and cue to 1 and mix to 0.
    masterKnob.setDoubleClickReturnValue(true, 1.0);
    masterKnob.onValueChange = [this] { engine.masterVolume.exchange((float)masterKnob.getValue()); };

    setupKnob(cueKnob, 0.0, kMaxMasterLevel, 1.0, Theme::accent, kCueLevelTooltip);
    cueKnob.setDoubleClickReturnValue(true, 1.0);
    cueKnob.onValueChange = [this] { engine.cueLevel.exchange((float)cueKnob.getValue()); };

    setupKnob(mixKnob, 0.0, 1.0, 0.0, Theme::accent,
              "Headphone blend: fully left = cued decks only, fully right = master mix only");
    mixKnob.setDoubleClickReturnValue(true, 0.0);
    mixKnob.onValueChange = [this] { engine.cueMix.exchange((float)mixKnob.getValue()); };

    setupSwitch(gainButton, "Auto gain: level-match tracks to -14 LUFS on load", true);
    // One switch for every deck: each click writes the same state to each deck's autoGainEnabled.
    gainButton.onClick = [this]
    {
        for (auto& c : engine.controls)
            c.autoGainEnabled.exchange(gainButton.getToggleState());
    };

    styleCaption(masterCaption, "MST");
    styleCaption(cueCaption, "CUE");
    cueCaption.setTooltip(kCueLevelTooltip);
    styleCaption(mixCaption, "MIX");

    // Limit and Auto start from the engine's current state, while Gain, Snap and Quantise start
    // on.
    setupSwitch(limitButton, "Brick-wall limiter on the master and cue buses (-0.3 dB)",
                engine.limiterEnabled.load());
    limitButton.onClick = [this] { engine.limiterEnabled.exchange(limitButton.getToggleState()); };

    setupSwitch(autoButton,
                "Auto Master: the tempo master follows whichever deck is playing. Turn off to keep the "
                "master where you put it",
                engine.autoMaster.load());
    autoButton.onClick = [this] { engine.autoMaster.exchange(autoButton.getToggleState()); };

    setupSwitch(snapButton, "Snap: round newly-set cues and loop-ins to the beat grid", true);
    // Snap and Quantise share applySnapAndQuantise, which writes both states and the grid size to
    // every deck.
    snapButton.onClick = [this] { applySnapAndQuantise(); };

    setupSwitch(quantiseButton,
                "Quantise: hold jumps and loops until the next gridline. Right-click for the grid size "
                "(beat / bar)",
                true);
    quantiseButton.onClick = [this] { applySnapAndQuantise(); };
    // A right-click opens the grid-size menu. The asynchronous choice goes through a SafePointer,
    // so a panel deleted in the meantime is skipped.
    quantiseButton.onRightClick = [this]
    {
        createQuantiseMenu().showMenuAsync(
            juce::PopupMenu::Options().withTargetComponent(&quantiseButton),
            [safeThis = juce::Component::SafePointer<MixerPanel>(this)](int result)
            {
                if (safeThis != nullptr)
                    safeThis->quantiseMenuChosen(result);
            });
    };

    // Pushes the switches' starting states and the grid size to the engine, and sets the Q
    // caption.
    applySnapAndQuantise();
}

MixerPanel::~MixerPanel() = default;

void MixerPanel::styleCaption(juce::Label& caption, const juce::String& text)
{
    caption.setText(text, juce::dontSendNotification);
    caption.setJustificationType(juce::Justification::centred);
    caption.setColour(juce::Label::textColourId, Theme::textDim);
    caption.setFont(juce::Font(kCaptionFontHeight));
    addAndMakeVisible(caption);
}

void MixerPanel::setupKnob(juce::Slider& knob, double minimum, double maximum, double value,
                           juce::Colour fill, const juce::String& tooltip)
{
    knob.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    knob.setRange(minimum, maximum, kKnobInterval);
    knob.setValue(value, juce::dontSendNotification);
    knob.setColour(juce::Slider::rotarySliderFillColourId, fill);
    knob.setTooltip(tooltip);
    addAndMakeVisible(knob);
}

void MixerPanel::setupSwitch(juce::TextButton& button, const juce::String& tooltip, bool on)
{
    button.setClickingTogglesState(true);
    button.setToggleState(on, juce::dontSendNotification);
    button.setColour(juce::TextButton::textColourOnId, Theme::accent);
    button.setTooltip(tooltip);
    addAndMakeVisible(button);
}

void MixerPanel::buildStrip(int deck)
{
    // The lambdas below hold references to these two elements, not copies.
    auto& strip = strips[(size_t)deck];
    auto& controls = engine.controls[(size_t)deck];
    // Deck 0 is A, and any other index is shown as B.
    const auto deckColour = deck == 0 ? Theme::deckA : Theme::deckB;

    strip.deckLabel.setText(deck == 0 ? "A" : "B", juce::dontSendNotification);
    strip.deckLabel.setJustificationType(juce::Justification::centred);
    strip.deckLabel.setColour(juce::Label::textColourId, deckColour);
    strip.deckLabel.setFont(juce::Font(kDeckLabelFontHeight, juce::Font::bold));
    addAndMakeVisible(strip.deckLabel);

    styleCaption(strip.gainCaption, "GAIN");
    styleCaption(strip.filterCaption, "FILTER");
    styleCaption(strip.highCaption, "HI");
    styleCaption(strip.midCaption, "MID");
    styleCaption(strip.lowCaption, "LOW");

    setupKnob(strip.gainKnob, 0.0, kMaxTrim, 1.0, deckColour, "Channel gain (pre-fader)");
    strip.gainKnob.setNumDecimalPlacesToDisplay(2);
    strip.gainKnob.onValueChange = [&strip, &controls]
    { controls.gain.exchange((float)strip.gainKnob.getValue()); };

    // A local table of references. Each lambda below binds directly to the slider and the atomic,
    // not to the table, so the lambdas stay valid after this function returns.
    const struct
    {
        juce::Slider& knob;
        const char* tooltip;
        std::atomic<float>& field;
    } eqBands[] = {{strip.highKnob, "High EQ", controls.eqHighDb},
                   {strip.midKnob, "Mid EQ", controls.eqMidDb},
                   {strip.lowKnob, "Low EQ", controls.eqLowDb}};

    for (const auto& band : eqBands)
    {
        setupKnob(band.knob, kMinEqDb, kMaxEqDb, 0.0, deckColour, band.tooltip);
        band.knob.setTextValueSuffix(" dB");
        band.knob.setNumDecimalPlacesToDisplay(1);
        band.knob.onValueChange = [&knob = band.knob, &field = band.field]
        { field.exchange((float)knob.getValue()); };
    }

    setupKnob(strip.filterKnob, -1.0, 1.0, 0.0, deckColour,
              juce::String(juce::CharPointer_UTF8(
                  "Filter \xe2\x80\x94 left sweeps a low-pass down, right sweeps a high-pass up")));
    strip.filterKnob.setNumDecimalPlacesToDisplay(2);
    strip.filterKnob.setDoubleClickReturnValue(true, 0.0);
    strip.filterKnob.onValueChange = [&strip, &controls]
    { controls.filter.exchange((float)strip.filterKnob.getValue()); };

    strip.pflButton.setButtonText("PFL");
    strip.pflButton.setClickingTogglesState(true);
    strip.pflButton.setColour(juce::TextButton::textColourOnId, deckColour);
    strip.pflButton.setTooltip(kPflTooltip);
    strip.pflButton.onClick = [this, &strip, &controls]
    {
        const bool on = strip.pflButton.getToggleState();
        controls.pfl.exchange(on);

        // PFL stays on: the warning tells the DJ why the headphones stay silent.
        if (on && !engine.cueOutputsAvailable.load() && onMessage)
            onMessage(kPflWarning);
    };
    addAndMakeVisible(strip.pflButton);

    strip.volumeFader.setSliderStyle(juce::Slider::LinearVertical);
    strip.volumeFader.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    strip.volumeFader.setRange(0.0, 1.0, kKnobInterval);
    strip.volumeFader.setValue(1.0, juce::dontSendNotification);
    strip.volumeFader.setColour(juce::Slider::trackColourId, deckColour);
    strip.volumeFader.setTooltip("Channel volume fader");
    strip.volumeFader.onValueChange = [&strip, &controls]
    { controls.volume.exchange((float)strip.volumeFader.getValue()); };
    addAndMakeVisible(strip.volumeFader);

    // The meter polls this deck's status itself and sits beside the fader.
    strip.meter = std::make_unique<LevelMeter>(engine.getStatus((AudioEngine::DeckId)deck));
    addAndMakeVisible(*strip.meter);
}

void MixerPanel::applySnapAndQuantise()
{
    for (auto& c : engine.controls)
    {
        c.snap.exchange(snapButton.getToggleState());
        c.quantise.exchange(quantiseButton.getToggleState());
        // The beat or bar size is the same for every deck.
        c.quantiseBeats.exchange(quantiseBeats);
    }

    // The caption follows the grid size: "Q: Bar" from kBeatsPerBar beats up, otherwise "Q: Beat".
    quantiseButton.setButtonText(quantiseBeats >= kBeatsPerBar ? "Q: Bar" : "Q: Beat");
}

juce::PopupMenu MixerPanel::createQuantiseMenu() const
{
    juce::PopupMenu menu;
    // The ticked item shows the current size.
    menu.addItem(kQuantiseBeatItem, "Quantise to beat", true, quantiseBeats == 1);
    menu.addItem(kQuantiseBarItem, "Quantise to bar (4 beats)", true, quantiseBeats == kBeatsPerBar);
    return menu;
}

void MixerPanel::quantiseMenuChosen(int result)
{
    // 0 is what a dismissed menu returns, so the size stays as it is.
    if (result == 0)
        return;

    // Any item id other than the bar item gives one beat.
    quantiseBeats = result == kQuantiseBarItem ? kBeatsPerBar : 1;
    applySnapAndQuantise();
}

// ---- refresh ----

bool MixerPanel::differsFromEngine(double controlValue, double engineValue) noexcept
{
    // Forwards to the free function with the panel's threshold.
    return mv::differsFromEngine(controlValue, engineValue, kRefreshThreshold);
}

void MixerPanel::timerCallback()
{
    // followEngine leaves a slider alone while the mouse is held on it. Otherwise it moves the
    // slider silently, and only when it is more than kRefreshThreshold off.
    const auto refreshFromEngine = [](juce::Slider& control, double engineValue)
    { followEngine(control, engineValue, kRefreshThreshold); };

    for (size_t i = 0; i < strips.size(); ++i)
    {
        auto& strip = strips[i];
        const auto& controls = engine.controls[i];

        refreshFromEngine(strip.gainKnob, controls.gain.load());
        refreshFromEngine(strip.highKnob, controls.eqHighDb.load());
        refreshFromEngine(strip.midKnob, controls.eqMidDb.load());
        refreshFromEngine(strip.lowKnob, controls.eqLowDb.load());
        refreshFromEngine(strip.filterKnob, controls.filter.load());
        refreshFromEngine(strip.volumeFader, controls.volume.load());
        // Toggles are copied every frame without a threshold. dontSendNotification keeps onClick
        // from firing.
        strip.pflButton.setToggleState(controls.pfl.load(), juce::dontSendNotification);
    }

    autoButton.setToggleState(engine.autoMaster.load(), juce::dontSendNotification);

    refreshFromEngine(crossfader, engine.crossfader.load());
    refreshFromEngine(masterKnob, engine.masterVolume.load());
    refreshFromEngine(cueKnob, engine.cueLevel.load());
    refreshFromEngine(mixKnob, engine.cueMix.load());

    const bool available = engine.cueOutputsAvailable.load();
    // Runs only on a change, so tooltips and captions are not rewritten every frame.
    if (available != lastCueOutputsAvailable)
    {
        lastCueOutputsAvailable = available;
        showCueOutputs(available);
    }
}

void MixerPanel::showCueOutputs(bool available)
{
    // Without cue outputs, the caption turns amber and reads "CUE!", and the tooltips give the
    // reason.
    cueCaption.setColour(juce::Label::textColourId, available ? Theme::textDim : Theme::amber);
    cueCaption.setText(available ? "CUE" : "CUE!", juce::dontSendNotification);

    const juce::String levelTooltip = available ? kCueLevelTooltip : kNoCueOutputTooltip;
    cueCaption.setTooltip(levelTooltip);
    cueKnob.setTooltip(levelTooltip);

    for (auto& strip : strips)
        strip.pflButton.setTooltip(available ? kPflTooltip : kPflNeedsOutputsTooltip);
}

// ---- painting and layout ----

void MixerPanel::paint(juce::Graphics& g)
{
    fillPanelBackground(g, getLocalBounds(), Theme::panelTop.brighter(kPanelBrighten));
    drawPanelOutline(g, getLocalBounds());
}

void MixerPanel::resized()
{
    auto area = getLocalBounds().reduced(kMargin);
    // Read before any rows are removed, so the knob cells and the strip columns split the full
    // inner width.
    const int aw = area.getWidth();
    const auto rows = rowHeightsFor(area.getHeight());

    // The master section's height is the buttons, the crossfader, two gaps and the knob row: 116
    // in the full arrangement.
    auto master = area.removeFromBottom(kButtonRowHeight + kCrossfaderRowHeight + 2 * rows.masterGap +
                                        rows.masterKnobRow);

    auto buttonRow = master.removeFromBottom(kButtonRowHeight);
    autoButton.setBounds(buttonRow.removeFromLeft(kAutoWidth).reduced(2, 1));
    snapButton.setBounds(buttonRow.removeFromLeft(kSnapWidth).reduced(2, 1));
    // Quantise and Limit each get a third of what Auto and Snap leave, at least 40, and Gain takes
    // the rest. Example: 300 wide leaves 210, so each gets 70.
    const int switchWidth = std::max(kMinSwitchWidth, buttonRow.getWidth() / 3);
    quantiseButton.setBounds(buttonRow.removeFromLeft(switchWidth).reduced(2, 1));
    limitButton.setBounds(buttonRow.removeFromLeft(switchWidth).reduced(2, 1));
    gainButton.setBounds(buttonRow.reduced(2, 1));

    master.removeFromBottom(rows.masterGap);
    crossfader.setBounds(master.removeFromBottom(kCrossfaderRowHeight).reduced(4, 0));
    master.removeFromBottom(rows.masterGap);

    placeKnob(master.removeFromLeft(aw / 3), masterKnob, masterCaption);
    placeKnob(master.removeFromLeft(aw / 3), cueKnob, cueCaption);
    // Mix takes whatever the first two thirds leave, including the remainder.
    placeKnob(master, mixKnob, mixCaption);

    area.removeFromBottom(rows.stripGap);

    for (size_t i = 0; i < strips.size(); ++i)
    {
        // Strip A gets half the width and strip B the rest, so an odd pixel goes to B.
        const auto column = i == 0 ? area.removeFromLeft(aw / 2) : area;

        if (rows.arrangement == StripArrangement::compact)
            layoutCompactStrip(strips[i], column, rows.compactRowGap);
        else
            layoutStrip(strips[i], column, rows.knobRow, rows.faderRow);
    }
}

void MixerPanel::layoutStrip(ChannelStrip& strip, juce::Rectangle<int> column, int knobRowHeight,
                             int faderRowHeight)
{
    // Four pixels of inset on each side.
    column = column.reduced(4, 0);

    strip.deckLabel.setBounds(column.removeFromTop(kDeckLabelHeight));

    auto firstRow = column.removeFromTop(knobRowHeight);
    placeKnob(firstRow.removeFromLeft(firstRow.getWidth() / 2), strip.gainKnob, strip.gainCaption);
    placeKnob(firstRow, strip.filterKnob, strip.filterCaption);

    layoutEqRow(strip, column.removeFromTop(knobRowHeight));

    strip.pflButton.setBounds(column.removeFromTop(kPflRowHeight).reduced(4, 1));

    // Two pixels trimmed from the top and bottom of the fader row.
    auto faderRow = column.removeFromTop(faderRowHeight).reduced(0, 2);
    layoutFaderAndMeter(strip, faderRow);
}

void MixerPanel::layoutCompactStrip(ChannelStrip& strip, juce::Rectangle<int> column, int rowGap)
{
    column = column.reduced(4, 0);
    const int third = column.getWidth() / 3;

    auto topRow = column.removeFromTop(kPflRowHeight);
    strip.deckLabel.setBounds(topRow.removeFromLeft(kCompactDeckLabelWidth));
    strip.pflButton.setBounds(topRow.reduced(4, 1));
    column.removeFromTop(rowGap);

    layoutEqRow(strip, column.removeFromTop(kUsableKnobRow));
    column.removeFromTop(rowGap);

    auto faderRow = column.removeFromTop(kCompactFaderRow);
    // The right third, plus any remainder, holds the gain and filter knobs stacked. 2 × 41 = 82
    // fills the compact fader row exactly, and the fader and meter get the left two thirds.
    auto side = faderRow.removeFromRight(column.getWidth() - 2 * third);
    placeKnob(side.removeFromTop(kUsableKnobRow), strip.gainKnob, strip.gainCaption);
    placeKnob(side.removeFromTop(kUsableKnobRow), strip.filterKnob, strip.filterCaption);
    layoutFaderAndMeter(strip, faderRow.reduced(0, 2));
}

void MixerPanel::layoutEqRow(ChannelStrip& strip, juce::Rectangle<int> row)
{
    const int third = row.getWidth() / 3;
    placeKnob(row.removeFromLeft(third), strip.highKnob, strip.highCaption);
    placeKnob(row.removeFromLeft(third), strip.midKnob, strip.midCaption);
    placeKnob(row, strip.lowKnob, strip.lowCaption);
}

void MixerPanel::layoutFaderAndMeter(ChannelStrip& strip, juce::Rectangle<int> row)
{
    // The meter is 12 pixels wide at the right, then a 4-pixel gap, and the fader fills the rest.
    strip.meter->setBounds(row.removeFromRight(kMeterWidth));
    row.removeFromRight(kMeterGap);
    strip.volumeFader.setBounds(row);
}

} // namespace mv
