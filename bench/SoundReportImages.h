#pragma once

// What both plug-ins' sound reports draw and write: a labelled spectrogram (time and frequency
// axes with ticks, a dB colour bar, a title) as a PNG image, and the usage line they print when
// given an argument they do not know. Include it in the report's one source file.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace lumidra::report
{

/** The colour of a level from 0 (the bottom of the range) to 1 (the loudest): black through blue
    and orange to white. */
inline juce::Colour levelColour (float v)
{
    v = juce::jlimit (0.0f, 1.0f, v);
    return v < 0.5f ? juce::Colour::fromFloatRGBA (0.0f, 0.0f, 2.0f * v, 1.0f).interpolatedWith (juce::Colours::darkorange, 4.0f * v * v)
                    : juce::Colours::darkorange.interpolatedWith (juce::Colours::white, 2.0f * v - 1.0f);
}

/** A spectrogram of the sum of both channels: 1024-point Hann frames every 256 samples, log
    frequency from 50 Hz (bottom) to 20 kHz (top), 90 dB below the loudest bin; with the time axis
    in seconds, the frequency axis in Hz, a colour bar in dB and the title above. */
inline juce::Image labelledSpectrogram (const juce::AudioBuffer<float>& b, double rate, const juce::String& title)
{
    constexpr int order = 10, size = 1 << order, hop = 256, plotHeight = 400;
    constexpr float rangeDb = 90.0f, lowHz = 50.0f, highHz = 20000.0f;

    std::vector<float> signal ((size_t) b.getNumSamples(), 0.0f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            signal[(size_t) i] += b.getSample (c, i);

    const int frames = juce::jmax (1, ((int) signal.size() - size) / hop);
    juce::dsp::FFT fft (order);
    std::vector<float> data ((size_t) size * 2);
    std::vector<float> levels ((size_t) (frames * plotHeight), -300.0f);
    float loudest = -300.0f;

    for (int f = 0; f < frames && f * hop + size <= (int) signal.size(); ++f)
    {
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = signal[(size_t) (f * hop + i)]
                             * (0.5f - 0.5f * std::cos (juce::MathConstants<float>::twoPi * (float) i / (float) size));
        fft.performFrequencyOnlyForwardTransform (data.data());

        for (int y = 0; y < plotHeight; ++y)
        {
            const auto hz = lowHz * std::pow (highHz / lowHz, (double) (plotHeight - 1 - y) / (plotHeight - 1));
            const auto bin = juce::jlimit (1, size / 2, (int) std::lround (hz * size / rate));
            const auto db = 20.0f * std::log10 (data[(size_t) bin] + 1.0e-12f);
            levels[(size_t) (f * plotHeight + y)] = db;
            loudest = juce::jmax (loudest, db);
        }
    }

    const int left = 70, top = 36, right = 90, bottom = 44;
    juce::Image image (juce::Image::RGB, left + frames + right, top + plotHeight + bottom, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    for (int f = 0; f < frames; ++f)
        for (int y = 0; y < plotHeight; ++y)
            image.setPixelAt (left + f, top + y, levelColour ((levels[(size_t) (f * plotHeight + y)] - loudest + rangeDb) / rangeDb));

    g.setColour (juce::Colours::black);
    g.setFont (14.0f);
    g.drawText (title, left, 6, frames + right, 22, juce::Justification::centredLeft);
    g.setFont (11.0f);
    g.drawRect (left - 1, top - 1, frames + 2, plotHeight + 2);

    // Frequency ticks at 100 Hz, 1 kHz, 10 kHz and their halves and fifths.
    for (const auto hz : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
    {
        const auto y = top + (int) std::lround ((plotHeight - 1) * (1.0 - std::log (hz / lowHz) / std::log (highHz / lowHz)));
        g.drawHorizontalLine (y, (float) left - 6, (float) left);
        g.drawText (hz >= 1000.0f ? juce::String (hz / 1000.0f) + "k" : juce::String ((int) hz), 0, y - 7, left - 9, 14,
                    juce::Justification::centredRight);
    }
    g.drawText ("Hz", 0, top - 20, left - 9, 14, juce::Justification::centredRight);

    // Time ticks every 0.5 s (every 0.1 s for short renders).
    const auto seconds = (double) frames * hop / rate;
    const auto step = seconds > 2.0 ? 0.5 : 0.1;
    for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
    {
        const auto x = left + (int) std::lround (t * rate / hop);
        g.drawVerticalLine (x, (float) (top + plotHeight), (float) (top + plotHeight + 6));
        g.drawText (juce::String (t, 1), x - 20, top + plotHeight + 7, 40, 14, juce::Justification::centred);
    }
    g.drawText ("time (s)", left, top + plotHeight + 24, frames, 14, juce::Justification::centred);

    // Colour bar: 0 dB (the loudest bin) at the top to -90 dB at the bottom.
    const int barX = left + frames + 20, barWidth = 16;
    for (int y = 0; y < plotHeight; ++y)
    {
        g.setColour (levelColour (1.0f - (float) y / (plotHeight - 1)));
        g.drawHorizontalLine (top + y, (float) barX, (float) (barX + barWidth));
    }
    g.setColour (juce::Colours::black);
    g.drawRect (barX - 1, top - 1, barWidth + 2, plotHeight + 2);
    for (int db = 0; db >= -90; db -= 15)
    {
        const auto y = top + (int) std::lround ((plotHeight - 1) * (-db / rangeDb));
        g.drawHorizontalLine (y, (float) (barX + barWidth), (float) (barX + barWidth + 5));
        g.drawText (juce::String (db), barX + barWidth + 7, y - 7, 40, 14, juce::Justification::centredLeft);
    }
    g.drawText ("dB", barX - 4, top - 20, 40, 14, juce::Justification::centredLeft);

    return image;
}

inline bool writePng (const juce::File& file, const juce::Image& image)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

/** Prints the usage line for an argument the report does not know, and the code to exit with. */
inline int refuse (const char* argument, const char* usage)
{
    std::fprintf (stderr, "Unknown or incomplete argument: %s\nUsage: %s\n", argument, usage);
    return 2;
}

} // namespace lumidra::report
