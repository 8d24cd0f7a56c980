/*
 * Draws a compressor's static input-to-output level curve in a square, with grid lines at -80 dB
 * and 0 dB, the unity diagonal and a dashed threshold marker. The view registers itself as a
 * listener on the compressor when constructed and removes itself in the destructor. Each parameter
 * change triggers a repaint: directly on the message thread, and posted from any other thread.
 * paint centres the largest square that fits and asks createTransferCurve for one point per pixel
 * column; both axes share displayRange.
 */
#include "fx/nodes/CompressorView.h"

#include "fx/processor/PostedCalls.h"
#include "fx/nodes/Compressor.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

CompressorView::CompressorView (Compressor& c)
    : displayRange (0.0001f, 3.981072f, logRangeFrom0To1, logRangeTo0To1),
      compressor (c)
{
    compressor.addListener (this);
    repaint();
    setSize (250, 250);
}

CompressorView::~CompressorView()
{
    compressor.removeListener (this);
}

void CompressorView::audioProcessorParameterChanged (juce::AudioProcessor*, int, float)
{
    // Repainting belongs on the message thread, so a change reported from the audio thread or a
    // host thread posts the repaint instead of calling it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        callAsyncSafeComponent (this, [] (CompressorView* v) { v->repaint(); });
}

juce::Path CompressorView::createTransferCurve (int s) const
{
    juce::Path curve;
    const auto& channel = compressor.getLeftChannel();
    const auto makeup = Compressor::makeupGainFor (compressor.gain->get());

    for (int i = 0; i < s; ++i)
    {
        // Column i maps to the fraction i/s of the axis, so with s = 250 the inputs run from
        // 0.0001 (-80 dB) up to the level at 249/250, one column short of the right edge.
        const auto input = displayRange.convertFrom0to1 ((float) i / (float) s);
        // The static output level is the input times the left channel's gain at that input times
        // the makeup gain derived from the gain parameter.
        auto output = input * channel.computeGain (input) * makeup;
        // The clamp keeps every point inside the square, even when gain pushes the output past +12
        // dB or below -80 dB.
        output = juce::jlimit (displayRange.start, displayRange.end, output);

        // The y axis is flipped because screen y grows downwards, so the top of the range lands at
        // y = 0.
        const juce::Point<float> p ((float) i, (1.0f - displayRange.convertTo0to1 (output)) * (float) s);

        if (i == 0)
            curve.startNewSubPath (p);
        else
            curve.lineTo (p);
    }

    return curve;
}

void CompressorView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    const auto s = juce::jmin (getWidth(), getHeight());
    // The origin moves so that the square is centred in whichever dimension is longer.
    g.setOrigin ((getWidth() - s) / 2, (getHeight() - s) / 2);
    const auto side = (float) s;

    g.setColour (juce::Colours::grey);
    g.drawRect (0, 0, s, s, 1);
    g.setFont (8.0f);

    for (auto level : { 0.0001f, 1.0f })
    {
        const auto p = displayRange.convertTo0to1 (level);
        const auto x = p * side;
        const auto y = (1.0f - p) * side;
        // A level of 0.0001 is the range start, so its lines fall on the left and bottom edges.
        const auto label = decibelLabel (juce::Decibels::gainToDecibels (level, -100.0f));

        g.drawVerticalLine (juce::roundToInt (x), 0.0f, side);
        g.drawText (label, juce::Rectangle<int> (juce::roundToInt (x + 2.0f), 0, 200, s - 2), juce::Justification::bottomLeft);

        g.drawHorizontalLine (juce::roundToInt (y), 0.0f, side);
        // The rectangle starts at -100 with height y + 98, so its bottom edge is y - 2 and the
        // label sits just above the horizontal line.
        g.drawText (label, juce::Rectangle<int> (2, -100, 200, juce::roundToInt (y + 98.0f)), juce::Justification::bottomLeft);
    }

    // Both axes use the same mapping, so this diagonal is where output equals input.
    g.drawLine (0.0f, side, side, 0.0f);

    g.setColour (juce::Colours::pink);
    g.strokePath (createTransferCurve (s), juce::PathStrokeType (1.0f));

    g.setColour (juce::Colours::yellowgreen);
    // The threshold in dB becomes a linear level through 10^(dB/20); for example, -20 dB gives
    // 0.1.
    const auto thresholdLevel = std::pow (10.0f, compressor.threshold->get() / 20.0f);
    const auto tx = displayRange.convertTo0to1 (juce::jlimit (displayRange.start, displayRange.end, thresholdLevel)) * side;
    const float dashes[] = { 8.0f, 8.0f };
    g.drawDashedLine (juce::Line<float> (tx, 0.0f, tx, side), dashes, 2);
}

} // namespace qzfx
