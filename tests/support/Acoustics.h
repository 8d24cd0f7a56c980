#pragma once

// Room-acoustic measures of rendered impulse responses, shared by the sound tests and the
// reverb report program.

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <vector>

namespace lumidra::acoustics
{

/** One channel band-passed between lowHz and highHz (fourth-order Butterworth each side). */
std::vector<float> bandPass (const float* samples, int numSamples, double sampleRate, double lowHz, double highHz);

/** Schroeder's backward-integrated energy decay curve in dB (0 dB at the start). */
std::vector<double> energyDecayCurve (const std::vector<float>& samples);

/** Decay time from a decay curve: a straight-line fit between -5 dB and -35 dB extrapolated to
    60 dB (T30), or between -5 and -25 dB (T20) when the curve does not reach -35 dB above its
    noise floor. Returns 0 when neither range is reached. */
double decayTime (const std::vector<double>& edcDb, double sampleRate);

/** T30 (or T20) of the sum of both channels, band-passed (500 Hz - 2 kHz by default). */
double reverbTime (const juce::AudioBuffer<float>& ir, double sampleRate, double lowHz = 500.0, double highHz = 2000.0);

/** Normalised echo density (Abel and Huang) over sliding windows of windowMs: 1 for Gaussian
    noise, near 0 for sparse echoes. Entry i is for the window centred on sample i * hop. */
std::vector<double> echoDensityProfile (const std::vector<float>& samples, double sampleRate, double windowMs = 20.0, int hop = 64);

/** The first time (seconds from the first sample) at which the profile reaches threshold, or -1. */
double timeToEchoDensity (const std::vector<float>& samples, double sampleRate, double threshold = 0.9);

/** 1/3-octave band energies in dB between lowHz and highHz (centres from the ISO series). */
struct Band { double centreHz; double levelDb; };
std::vector<Band> thirdOctaveSpectrum (const std::vector<float>& samples, double sampleRate, double lowHz = 200.0, double highHz = 8000.0);

/** Largest deviation in dB of the bands from a quadratic fit over log frequency. */
double deviationFromSmoothFit (const std::vector<Band>& bands);

/** Energy in dB of the samples between lowHz and highHz (FFT of the whole signal). */
double bandEnergyDb (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz);

/** Normalised zero-lag correlation of two channels over a range. */
double interChannelCorrelation (const juce::AudioBuffer<float>& buffer, int start, int length);

/** Level in dB of one frequency in a stretch of samples: a Hann-windowed single-bin DFT, 0 dB
    for a full-scale sine at that frequency. */
double toneDb (const float* samples, int length, double sampleRate, double hz);

/** How far a steady tone near nominalHz wanders in pitch: the tone is band-passed around its
    frequency, its frequency measured in each frame of frameMs from interpolated zero crossings,
    and half the spread between the highest and the lowest frame returned, in cents. */
double pitchSwingCents (const float* samples, int length, double sampleRate, double nominalHz, double frameMs = 40.0);

/** How far a steady tone's level moves: the spread in dB between the loudest and the quietest
    frame of frameMs, each frame's level taken at hz. */
double toneLevelSwingDb (const float* samples, int length, double sampleRate, double hz, double frameMs = 40.0);

/** Whether sounds play forwards or backwards: of the 2 ms frames within 40 dB of the loudest,
    the energy-weighted share whose energy rose from the frame before. Struck, decaying sounds
    give a figure near 0; the same sounds reversed, rising into a cut, near 1. */
double risingShare (const float* samples, int length, double sampleRate);

/** The channels summed to one signal (or one channel) from start for length samples. */
std::vector<float> mono (const juce::AudioBuffer<float>& buffer, int start = 0, int length = -1);
std::vector<float> channel (const juce::AudioBuffer<float>& buffer, int ch, int start = 0, int length = -1);

//==============================================================================
// The same reverb at different sample rates: signals made and measures taken in seconds, hertz and
// dB, so that a figure at one rate compares with the figure at another.

/** Stereo noise band-limited to 100 Hz - 8 kHz at rmsDb per channel (channels independent): the
    same signal in seconds at every rate. */
juce::AudioBuffer<float> bandLimitedNoise (double sampleRate, double seconds, double rmsDb, juce::int64 seed);

/** A stereo tone burst: a sine of amplitude 0.5 for burstSeconds (5 ms raised-cosine ends), then
    silence up to totalSeconds. */
juce::AudioBuffer<float> toneBurst (double sampleRate, double hz, double burstSeconds, double totalSeconds);

/** Mean square in dB of one signal between lowHz and highHz (FFT of the whole signal). */
double bandMeanSquareDb (const std::vector<float>& samples, double sampleRate, double lowHz, double highHz);

/** The centres of the octave bands the rate figures report, 125 Hz to 8 kHz. */
const std::vector<double>& octaveCentres();

struct RateFigures
{
    double sampleRate = 0.0;
    double noiseDb = 0.0;                 /** wet over input level, band-limited noise */
    std::vector<double> octaveDb;         /** wet over input per octave band (octaveCentres) */
    double toneDb = 0.0;                  /** wet energy per second over the burst's, 1 kHz burst */
    double impulseDb = 0.0;               /** the response's power gain (energy times rate), 100 Hz - 8 kHz */
    double t30 = 0.0;                     /** seconds, 500 Hz - 2 kHz, from the first arrival */
    double onsetMs = 0.0;                 /** first arrival (a thousandth of the response's peak) */
    std::vector<double> reflectionsMs;    /** the strongest peaks within 100 ms of the onset, strongest first */
    std::vector<std::vector<float>> early;   /** fineBand of each channel up to 120 ms after the onset */
};

/** The rate of fineBand's grid, the same whatever the response's rate. */
constexpr double fineRate = 192000.0;

/** Each channel of the response's first length samples band-limited to 100 Hz - 8 kHz without
    phase shift, read between the samples on a grid of fineRate and scaled by the response's
    rate: the same curve in seconds and level whatever the rate the response was made at. */
std::vector<std::vector<float>> fineBand (const juce::AudioBuffer<float>& ir, int length, double sampleRate);

/** Renders a stereo input through the reverb under test at the rate it was prepared for. */
using Renderer = std::function<juce::AudioBuffer<float> (const juce::AudioBuffer<float>&)>;

/** The response measures: impulseDb, t30, onsetMs and reflectionsMs from an impulse response. */
void measureImpulseResponse (RateFigures&, const juce::AudioBuffer<float>& ir);

/** All the rate figures: an impulse response of irSeconds, noise and a tone burst. */
RateFigures measureAtRate (const Renderer&, double sampleRate, double irSeconds);

/** How far, in ms, the figures' response lies from each of the reference's four strongest
    reflections: the largest of the lags (within a millisecond) at which the figures' early
    response best correlates with the reference's over 2 ms either side of a reflection. */
double reflectionOffsetMs (const RateFigures& reference, const RateFigures& figures);

/** Writes a buffer as a 24-bit WAV file. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

} // namespace lumidra::acoustics
