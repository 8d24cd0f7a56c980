/*
 * Draws a waveshaper node's transfer curve and keeps it current. The view listens to the node for
 * its whole life, and each parameter change only requests a repaint. paint then rebuilds the curve
 * from the node's current parameters through the node's own shapeSample, so the plot follows the
 * processing curve at every type and shape. The curve is stroked first, then closed along the
 * silence line and filled.
 */
#include "delay/nodes/WaveshaperView.h"

#include "delay/nodes/Waveshaper.h"
#include "fx/processor/ParameterFunctions.h"

namespace qzfx
{

WaveshaperView::WaveshaperView (Waveshaper& w) : waveshaper (w)
{
    waveshaper.addListener (this);
}

WaveshaperView::~WaveshaperView()
{
    waveshaper.removeListener (this);
}

void WaveshaperView::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    repaintRefresh.request();
}

juce::Path WaveshaperView::createTransferCurve (int s) const
{
    const auto type = waveshaper.type->getIndex();
    const auto shape = juce::jlimit (0.0f, 1.0f, waveshaper.shape->get());
    const auto pre = type != Waveshaper::off ? waveshaper.pregain->get() : 1.0f;
    const auto post = type != Waveshaper::off ? waveshaper.postgain->get() : 1.0f;
    const auto side = (float) s;

    juce::Path curve;

    // Column i maps to the input u = (3i / s - 1.5) x pregain, and the output y maps to the row
    // (1.5 - y x postgain) x s / 3, clamped into the square. With s = 200 and unit gains, column
    // 100 is u = 0, y = 1.5 lands on row 0 and y = -1.5 on row 200. Off forces both gains to 1, so
    // its curve lies on the diagonal drawn in paint.
    for (int i = 0; i < s; ++i)
    {
        const auto u = (3.0f * (float) i / side - 1.5f) * pre;
        const auto y = Waveshaper::shapeSample (type, shape, u);
        const juce::Point<float> p ((float) i, juce::jlimit (0.0f, side, (1.5f - y * post) * side / 3.0f));

        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }

    return curve;
}

void WaveshaperView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    const auto s = juce::jmin (getWidth(), getHeight());
    g.setOrigin ((getWidth() - s) / 2, (getHeight() - s) / 2);
    const auto side = (float) s;

    g.setColour (juce::Colour (0xFF808080));
    g.drawRect (0, 0, s, s, 1);
    g.setFont (8.0f);

    // The axes run from -1.5 to +1.5: the outer lines mark full scale, the middle one silence.
    for (auto [m, decibels] : { std::pair { 0.5f, 0.0f }, std::pair { 1.5f, -100.0f }, std::pair { 2.5f, 0.0f } })
    {
        const auto p = side * m / 3.0f;
        const auto label = decibelLabel (decibels);

        g.drawLine (p, 0.0f, p, side);
        g.drawText (label, juce::Rectangle<int> (juce::roundToInt (p + 2.0f), 0, 200, s - 2), juce::Justification::bottomLeft, true);

        g.drawLine (0.0f, p, side, p);
        g.drawText (label, juce::Rectangle<int> (2, 0, 200, juce::roundToInt (p - 2.0f)), juce::Justification::bottomLeft, true);
    }

    g.drawLine (0.0f, side, side, 0.0f);

    // An empty square gets only its frame and axes; no curve is built.
    if (s <= 0)
        return;

    auto curve = createTransferCurve (s);
    g.setColour (juce::Colour (0xFFFFC0CB));
    g.strokePath (curve, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // Closing to the silence line after stroking shades the area between the curve and zero
    // without stroking the closing edges.
    curve.lineTo (side, side / 2.0f);
    curve.lineTo (0.0f, side / 2.0f);
    curve.closeSubPath();
    g.setColour (juce::Colour (0x66FFC0CB));
    g.fillPath (curve);
}

} // namespace qzfx
