// The mapped fields: their ranges, names and texts, the mappers' targets, and a mapper's new
// value written at once or queued to be smoothed.

#include "fx/reverb/AlgorithmicReverb.h"

#include "fx/core/ApproximatelyEqual.h"
#include "fx/processor/ParameterFunctions.h"

#include <cmath>

namespace qzfx
{

//==============================================================================
AlgorithmicReverb::FieldInfo::FieldInfo (float minimumIn, float maximumIn, int decimalsIn, juce::String labelIn, int flagsIn)
    : minimum (minimumIn), maximum (maximumIn), decimals (decimalsIn), label (std::move (labelIn)), flags (flagsIn),
      range ((flagsIn & logarithmic) != 0
                 ? makeLogRange (minimumIn, maximumIn)
                 : juce::NormalisableRange<float> (minimumIn, maximumIn))
{
}

// Returns the range, display decimals, label and flags of a field from a table indexed by
// NodeField. Any out-of-range field gets a generic 0 to 1 range, so callers never index past the
// table.
const AlgorithmicReverb::FieldInfo& AlgorithmicReverb::getFieldInfo (NodeField f)
{
    using F = FieldInfo;
    static const FieldInfo infos[] = {
        { -4.0f, 4.0f, 5, {}, 0 },                                  // inputGain
        { -4.0f, 4.0f, 5, {}, 0 },                                  // outputGain
        { -1.0f, 1.0f, 5, {}, 0 },                                  // preFeedbackGain
        { -1.0f, 1.0f, 5, {}, 0 },                                  // feedforwardGain
        { -1.0f, 1.0f, 5, {}, 0 },                                  // feedbackGain
        { 0.0f, 2.0f, 5, {}, 0 },                                   // feedbackWidth
        { 20.0f, 20000.0f, 2, "Hz", F::logarithmic },               // lpfCutoff
        { 0.0f, 1000.0f, 3, "ms", 0 },                              // delayLengthMS
        { 1.0f, 2000.0f, 3, "ms", 0 },                              // lfoPeriodMS
        { 0.0f, 1000.0f, 3, "ms", 0 },                              // lfoDepthMS
        { 20.0f, 20000.0f, 2, "Hz", F::logarithmic | F::appliedAtOnce }, // filterNodeCutoff
        // The slope takes the filter's own range. It is applied at once: the filter crossfades
        // to each new design itself, and redesigns do not belong on the audio thread.
        { 6.0f, 60.0f, 0, "dB/oct", F::appliedAtOnce },            // filterNodeSlope
        { 0.1f, 10.0f, 3, {}, F::appliedAtOnce },                   // filterNodeQ
        { -24.0f, 24.0f, 1, "dB", F::appliedAtOnce },               // filterNodeGain
    };
    // This check keeps the table in step with the enumeration. Adding a field without an entry
    // fails to compile.
    static_assert (sizeof (infos) / sizeof (infos[0]) == numMappedFields, "one entry per mapped field");

    static const FieldInfo generic { 0.0f, 1.0f, 5, {}, 0 };
    return juce::isPositiveAndBelow ((int) f, (int) numMappedFields) ? infos[(int) f] : generic;
}

// Returns the names that readMappedAttribute compares with each child's "name" attribute. An
// unknown field gives an empty name.
const char* AlgorithmicReverb::getFieldName (NodeField f)
{
    static const char* const names[] = {
        "inputGain", "outputGain", "preFeedbackGain", "feedforwardGain", "feedbackGain",
        "feedbackWidth", "lpfCutoff", "delayLengthMS", "lfoPeriodMS", "lfoDepthMS",
        "filterNodeCutoff", "filterNodeSlope", "filterNodeQ", "filterNodeGain"
    };
    static_assert (sizeof (names) / sizeof (names[0]) == numMappedFields, "one name per mapped field");
    return juce::isPositiveAndBelow ((int) f, (int) numMappedFields) ? names[(int) f] : "";
}

//==============================================================================
AlgorithmicReverb::MapperTarget::MapperTarget (AlgorithmicReverb& ownerIn, int nodeIndexIn, NodeField fieldIn)
    : owner (&ownerIn), nodeIndex (nodeIndexIn), field (fieldIn), info (getFieldInfo (fieldIn))
{
}

// A non-finite input shows the minimum. With 0 decimals the value is rounded: for filterNodeSlope
// (6 to 60 dB/oct, linear), 0.5 maps to 33 and shows "33".
juce::String AlgorithmicReverb::MapperTarget::getText (float normalisedValue) const
{
    const auto p = juce::jlimit (0.0f, 1.0f, std::isfinite (normalisedValue) ? normalisedValue : 0.0f);
    const auto value = juce::jlimit (info.minimum, info.maximum, info.range.convertFrom0to1 (p));
    return info.decimals > 0 ? juce::String (value, info.decimals) : juce::String (juce::roundToInt (value));
}

// Text that parses to infinity gives 1. Negative infinity or NaN gives 0, since NaN > 0 is false.
// Finite text is clamped first: "250" for delayLengthMS (0 to 1000) gives 0.25.
float AlgorithmicReverb::MapperTarget::getValueForText (const juce::String& text) const
{
    const auto value = text.getFloatValue();

    if (! std::isfinite (value))
        return value > 0 ? 1.0f : 0.0f;

    return juce::jlimit (0.0f, 1.0f, info.range.convertTo0to1 (juce::jlimit (info.minimum, info.maximum, value)));
}

juce::String AlgorithmicReverb::MapperTarget::getLabel() const
{
    return info.label;
}

const juce::NormalisableRange<float>& AlgorithmicReverb::MapperTarget::getNormalisableRange() const
{
    return info.range;
}

// Reports a queued change's target rather than the value smoothing has reached so far.
float AlgorithmicReverb::MapperTarget::getValue() const
{
    const ScopedParentLock lock (*owner);
    const auto value = owner->getMappedFieldValue (nodeIndex, field);
    return juce::jlimit (0.0f, 1.0f, info.range.convertTo0to1 (juce::jlimit (info.minimum, info.maximum, value)));
}

void AlgorithmicReverb::MapperTarget::setValue (float normalisedValue)
{
    const ScopedParentLock lock (*owner);
    const auto preparing = owner->preparingThread.load();

    if (preparing != nullptr && preparing != juce::Thread::getCurrentThreadId())
        return;

    owner->setMappedField (nodeIndex, field, normalisedValue);
}

bool AlgorithmicReverb::MapperTarget::isBoolean() const
{
    return false;
}

//==============================================================================
void AlgorithmicReverb::setMappedField (int index, NodeField field, float proportion)
{
    // Writes a mapper's normalised value into a node field, either at once or as a queued change.
    if (! juce::isPositiveAndBelow (index, (int) nodes.size()) || ! juce::isPositiveAndBelow ((int) field, (int) numMappedFields))
        return;

    // A value that is not a number is refused; the field keeps what it has.
    if (std::isnan (proportion))
        return;

    const auto& info = getFieldInfo (field);
    // The proportion is clamped before mapping: for feedbackGain (-1 to 1), 0.25 gives -0.5 and
    // 1.5 gives 1.
    const auto value = juce::jlimit (info.minimum, info.maximum,
                                     info.range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, proportion)));

    if (! std::isfinite (value))
        return;

    // An earlier change to the same field is dropped, so at most one per field is queued. This is
    // the bound behind the reserve in loadNetwork.
    for (auto it = pendingChanges.begin(); it != pendingChanges.end(); ++it)
    {
        if (it->nodeIndex == index && it->field == field)
        {
            pendingChanges.erase (it);
            break;
        }
    }

    auto& current = nodes[(size_t) index].field (field);

    // When the value approximately equals the current one, the dropped change is not replaced, and
    // the field stays wherever smoothing had brought it.
    if (! approximatelyEqual (value, current))
    {
        // Fields flagged appliedAtOnce, or any field when smoothing is off, are written and
        // applied immediately.
        if (smoothingLength <= 0 || info.isAppliedAtOnce())
        {
            current = value;
            applyNodeField (index, field);
        }
        else
        {
            // The change runs from the field's present value, which may already be partway through
            // an earlier change, towards the new target over smoothingLength.
            PendingChange change;
            change.nodeIndex = index;
            change.field = field;
            change.start = current;
            change.target = value;
            change.countdown = smoothingLength;
            pendingChanges.push_back (change);
        }
    }

    // Listeners are told even when nothing was written.
    notifyNetworkListeners ([] (Listener& l) { l.nodeValuesChanged(); });
}

// An invalid node or field reads as 0.
float AlgorithmicReverb::getMappedFieldValue (int index, NodeField field) const
{
    if (! juce::isPositiveAndBelow (index, (int) nodes.size()) || ! juce::isPositiveAndBelow ((int) field, (int) numMappedFields))
        return 0.0f;

    for (const auto& change : pendingChanges)
        if (change.nodeIndex == index && change.field == field)
            return change.target;

    return nodes[(size_t) index].field (field);
}

// Returns null when no mapper was read for this node and field.
ConfigurableParamMapper* AlgorithmicReverb::getMapper (int nodeIndex, NodeField field) const
{
    const auto it = mappers.find ({ nodeIndex, (int) field });
    return it != mappers.end() ? it->second.get() : nullptr;
}

} // namespace qzfx
