#include "support/RepaintRecorder.h"

#include "decks/FrameClock.h"

namespace mv::test
{

class RepaintRecorder::Hook : public juce::CachedComponentImage
{
public:
    explicit Hook(RepaintRecorder& ownerToTell) : owner(ownerToTell) {}

    // The framework paints a component through its cached image when it paints it as a child.
    void paint(juce::Graphics& g) override { owner.component.paintEntireComponent(g, false); }

    // Returning false keeps the request from going on to the parent or the window.
    bool invalidateAll() override
    {
        record(owner.component.getLocalBounds());
        return false;
    }

    bool invalidate(const juce::Rectangle<int>& area) override
    {
        record(area);
        return false;
    }

    void releaseResources() override {}

private:
    void record(juce::Rectangle<int> area)
    {
        // As the window gathers them: overlaps counted once, so nothing is painted twice.
        owner.area.add(area);
        ++owner.numRequests;
    }

    RepaintRecorder& owner;
};

RepaintRecorder::RepaintRecorder(juce::Component& componentToWatch) : component(componentToWatch)
{
    jassert(component.isVisible());
    component.setCachedComponentImage(new Hook(*this));
    // Attaching the hook repaints the component; that request is not the component's own.
    clear();
}

RepaintRecorder::~RepaintRecorder()
{
    component.setCachedComponentImage(nullptr);
}

long long RepaintRecorder::getAreaInPixels() const
{
    long long pixels = 0;
    for (const auto& r : area)
        pixels += (long long)r.getWidth() * r.getHeight();
    return pixels;
}

void RepaintRecorder::clear()
{
    area.clear();
    numRequests = 0;
}

juce::Image repaintedOver(const juce::Image& before, juce::Component& component,
                          const juce::RectangleList<int>& area)
{
    auto after = before.createCopy();
    juce::Graphics g(after);

    for (const auto& r : area)
        after.clear(r);

    if (g.reduceClipRegion(area))
        component.paintEntireComponent(g, true);

    return after;
}

int countDifferentPixels(const juce::Image& a, const juce::Image& b, int tolerance)
{
    jassert(a.getBounds() == b.getBounds());
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = da.getPixelColour(x, y), q = db.getPixelColour(x, y);
            if (std::abs(p.getRed() - q.getRed()) > tolerance ||
                std::abs(p.getGreen() - q.getGreen()) > tolerance ||
                std::abs(p.getBlue() - q.getBlue()) > tolerance ||
                std::abs(p.getAlpha() - q.getAlpha()) > tolerance)
                ++count;
        }

    return count;
}

namespace
{
void tickOwnTimers(juce::Component& root)
{
    if (auto* timer = dynamic_cast<juce::Timer*>(&root);
        timer != nullptr && timer->isTimerRunning() && dynamic_cast<juce::TooltipWindow*>(&root) == nullptr)
        timer->timerCallback();

    for (auto* child : root.getChildren())
        tickOwnTimers(*child);
}
} // namespace

void tickAllTimers(juce::Component& root)
{
    juce::SharedResourcePointer<mv::FrameClock>()->tick();
    tickOwnTimers(root);
}

} // namespace mv::test
