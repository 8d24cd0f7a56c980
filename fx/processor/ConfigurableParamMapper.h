#pragma once

#include "fx/processor/CompiledExpression.h"
#include "fx/processor/ExpressionFunctions.h"
#include "fx/processor/ParamMapperSource.h"
#include "fx/processor/ParamMapperTarget.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <memory>

namespace qzfx
{

class ParamMapperSourceSet;
class ProcessorParent;

/** Drives one target from front-panel parameters: evaluates an expression over parameter sources,
    bends the result with a skew curve and scales it into the target's min..max span (all values
    normalised 0 to 1):

        p = clamp (expression, 0, 1)            (NaN gives 0)
        y = p^skew                              or, symmetric: sign (t) |t|^skew / 2 + 1/2, t = 2p - 1
        v = min + y (max - min)                 (a boolean target gets v >= 0.5 ? 1 : 0)

    Whenever a source changes, the target is recomputed at once on the thread that changed it, so
    the target is written before the source's change returns. Every operation that touches the
    mapper's state holds the parent's processing lock (none while the mapper has no parent), the
    lock under which processing runs, so a target never changes in the middle of a block.

    Description element (tag "ConfigurableParamMapper"):
        sourceId       the expression; symbols are source ids (front-panel parameter IDs)
        min, max       display texts of the target for curve values 0 and 1
        skew           the curve's exponent; 1 (linear) when absent
        symmetricSkew  integer; non-zero applies the curve symmetrically around the middle

    A description whose expression does not parse, names an unknown id or fails to evaluate leaves
    the previous expression in place (a new mapper then never writes its target). */
class ConfigurableParamMapper : public ParamMapperSource::Listener,
                                public ExpressionScope
{
public:
    /** Observers, told on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The expression, its settings or its ids changed. */
        virtual void mapperChanged (ConfigurableParamMapper&) {}
        /** The target was written (notifications may be merged). */
        virtual void mapperUpdated (ConfigurableParamMapper&) {}
    };

    ConfigurableParamMapper (ProcessorParent* parent, ParamMapperSourceSet* sourceSet,
                             std::unique_ptr<ParamMapperTarget> target);
    ~ConfigurableParamMapper() override;

    /** Installs a new expression, or leaves `error` non-empty and changes nothing. */
    void setSource (const juce::String& sourceId, juce::String& error);

    /** Reads a description element; writes the target at once when updateNow is true. */
    void readFromXml (const juce::XmlElement& element, bool updateNow);

    /** Recomputes and writes the target (nothing without an expression). */
    void update();

    /** Forgets the expression and stops listening to its sources. */
    void clearSources();

    /** The curve and scaling applied to an expression value (see the class comment). */
    static float mapValue (double expressionValue, float minValue, float maxValue, double skew,
                           bool symmetric, bool booleanTarget) noexcept;

    //==============================================================================
    /** Output for curve value 0 (a normalised target value); default 0. */
    juce::Value minValue;
    /** Output for curve value 1; default 1. */
    juce::Value maxValue;
    /** Exponent of the curve; default 1. */
    juce::Value skewValue;
    /** Whether the curve is applied symmetrically around the middle; default false. */
    juce::Value symmetricSkewValue;

    /** The expression's text, empty when there is none. */
    juce::String getExpressionText() const;
    bool hasExpression() const;
    ParamMapperTarget& getTarget() const noexcept                 { return *target; }
    /** The number of distinct sources the expression reads. */
    int getNumSources() const;

    /** Listeners are added and removed on the message thread. */
    void addListener (Listener*);
    void removeListener (Listener*);

    //==============================================================================
    /** A source's value as a constant; an unknown id is an evaluation error. */
    juce::Expression getSymbolValue (const juce::String& symbol) const override;

    void onParamMapperSourceValueChanged (ParamMapperSource*) override;
    void onParamMapperSourceIdChanged (ParamMapperSource*, const juce::String& oldId, const juce::String& newId) override;

    /** Guards calls posted for this mapper; cleared first thing in the destructor. */
    juce::WeakReference<ConfigurableParamMapper>::Master masterReference;

private:
    class ScopedLock;

    void installExpression (std::unique_ptr<juce::Expression>, const juce::Array<ParamMapperSource*>& found);
    void compileExpression();
    double evaluateExpression() const;
    void postMapperChanged();
    void postMapperUpdated();

    ProcessorParent* const parentProcessor;
    ParamMapperSourceSet* const sourceSet;
    juce::ListenerList<Listener> listeners;
    std::atomic<int> numListeners { 0 };
    std::atomic<bool> updatePosted { false };
    std::unique_ptr<juce::Expression> expression;
    CompiledExpression compiled;
    juce::Array<juce::WeakReference<ParamMapperSource>> sources;
    std::unique_ptr<ParamMapperTarget> target;
    const bool targetIsBoolean;
    bool updatesEnabled = true;

    friend class juce::WeakReference<ConfigurableParamMapper>;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConfigurableParamMapper)
};

} // namespace qzfx
