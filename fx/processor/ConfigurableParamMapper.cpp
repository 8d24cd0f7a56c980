/*
 * Drives one target from an expression over parameter sources. setSource screens the text, parses
 * it with juce::Expression, resolves every symbol through the source set and test-evaluates it.
 * installExpression then swaps the expression in, listens to each source and compiles an
 * allocation-free program when there are few enough sources. Each source value change calls
 * update, which evaluates the expression, bends and scales the result with mapValue and writes the
 * target. State changes hold the parent's processing lock. That lock must be re-entrant, because
 * setSource, readFromXml and update nest inside one another. Listener notifications are posted
 * asynchronously, and only while listeners exist.
 */
#include "fx/processor/ConfigurableParamMapper.h"

#include "fx/processor/PostedCalls.h"
#include "fx/processor/ProcessorParent.h"
#include "fx/core/ApproximatelyEqual.h"
#include "fx/processor/ParamMapperSourceSet.h"
#include "fx/processor/TextParsing.h"

#include <cmath>

namespace qzfx
{

namespace
{

// Mapper expressions are short formulas; these bounds keep the recursive parser and evaluator of
// juce::Expression away from pathological texts.
constexpr int maxExpressionLength = 2048;
constexpr int maxParenthesisDepth = 64;
// Beyond this many sources an expression is evaluated by JUCE's evaluator instead of the
// allocation-free program.
constexpr int maxCompiledSources = 32;

int parenthesisDepthOf (const juce::String& text)
{
    // depth may go negative on a stray ')', but only the highest value counts: "((a)(b))" gives 2,
    // and ")(" gives 1.
    int depth = 0, deepest = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        if (*p == '(')
            deepest = juce::jmax (deepest, ++depth);
        else if (*p == ')')
            --depth;
    }

    return deepest;
}

// JUCE's number reader accumulates an exponent in an int without a bound ("1e9999999999" is a
// signed overflow); mapper texts never need more than a few exponent digits.
bool hasOverlongExponent (const juce::String& text)
{
    constexpr int maxExponentDigits = 6;
    bool inIdentifier = false, inNumber = false;

    // This is a small state machine. Letters, digits and '_' after a letter belong to an
    // identifier and are skipped, so "x1e99999999" is never flagged. Digits and a '.' that follows
    // a digit make up a number.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inIdentifier)
        {
            inIdentifier = juce::CharacterFunctions::isLetterOrDigit (c) || c == '_';
            continue;
        }

        if (juce::CharacterFunctions::isLetter (c) || c == '_')
        {
            // This is an exponent directly after a number. Its digits are counted after an
            // optional sign, so "2e-1234567" has 7 digits and is rejected.
            if (inNumber && (c == 'e' || c == 'E'))
            {
                auto q = p + 1;

                if (*q == '+' || *q == '-')
                    ++q;

                int digits = 0;

                for (; juce::CharacterFunctions::isDigit (*q); ++q)
                    ++digits;

                if (digits > maxExponentDigits)
                    return true;
            }

            // A letter ends a number without starting an identifier. This keeps the exponent's
            // digits from being swallowed by an identifier, while a letter that is not after a
            // number starts one.
            inIdentifier = ! inNumber;
            inNumber = false;
            continue;
        }

        inNumber = juce::CharacterFunctions::isDigit (c) || (c == '.' && inNumber);
    }

    return false;
}

void collectSymbols (const juce::Expression& e, juce::StringArray& symbols)
{
    // The walk visits every node, and addIfNotAlreadyThere removes duplicates, so "a * a + b"
    // yields {a, b}.
    if (e.getType() == juce::Expression::symbolType)
        symbols.addIfNotAlreadyThere (e.getSymbolOrFunction());

    // A relative symbol ("a.b") is an operator whose left input is the symbol: collected as such.
    for (int i = 0; i < e.getNumInputs(); ++i)
        collectSymbols (e.getInput (i), symbols);
}

} // namespace

//==============================================================================
/** The parent's processing lock, or nothing while the mapper has no parent. */
class ConfigurableParamMapper::ScopedLock
{
public:
    // The lock is taken only when a parent exists. Nested instances re-enter
    // juce::CriticalSection, which is recursive.
    explicit ScopedLock (const ConfigurableParamMapper& m) noexcept
        : lock (m.parentProcessor != nullptr ? &m.parentProcessor->processingLock : nullptr)
    {
        if (lock != nullptr)
            lock->enter();
    }

    ~ScopedLock() noexcept
    {
        if (lock != nullptr)
            lock->exit();
    }

private:
    const juce::CriticalSection* lock;
    JUCE_DECLARE_NON_COPYABLE (ScopedLock)
};

//==============================================================================
ConfigurableParamMapper::ConfigurableParamMapper (ProcessorParent* parent, ParamMapperSourceSet* set,
                                                  std::unique_ptr<ParamMapperTarget> t)
    : minValue (juce::var (0.0)),
      maxValue (juce::var (1.0)),
      skewValue (juce::var (1.0)),
      symmetricSkewValue (juce::var (false)),
      parentProcessor (parent),
      sourceSet (set),
      target (std::move (t)),
      targetIsBoolean (target != nullptr && target->isBoolean())
{
    // targetIsBoolean is declared after target, so it is initialised from the target that has
    // already been moved in. The null check still keeps a missing target from crashing release
    // builds.
    jassert (target != nullptr);
    // Made now, so that posting a notification later only counts a reference.
    lumidra::detail::primeWeakReference (this);
}

ConfigurableParamMapper::~ConfigurableParamMapper()
{
    {
        // Sources are detached under the processing lock, so no value-change callback runs
        // update() while the mapper is being torn down. Clearing masterReference invalidates the
        // weak references that guard posted calls.
        const ScopedLock sl (*this);
        clearSources();
        masterReference.clear();
    }

    // The target is released after the lock is dropped, once nothing can write it any more.
    target.reset();
}

//==============================================================================
void ConfigurableParamMapper::setSource (const juce::String& sourceId, juce::String& error)
{
    // The lock is held from the first check to the install, so update() never sees a
    // half-installed expression.
    const ScopedLock sl (*this);

    if (sourceId.length() > maxExpressionLength || parenthesisDepthOf (sourceId) > maxParenthesisDepth)
    {
        error = "Expression too long or too deeply nested";
        return;
    }

    if (hasOverlongExponent (sourceId))
    {
        error = "Number out of range";
        return;
    }

    // Names, numbers and operators are all ASCII; JUCE's expression parser walks malformed UTF-8
    // past the end of its text.
    for (const auto* c = sourceId.toRawUTF8(); *c != 0; ++c)
    {
        // Any byte of a multi-byte UTF-8 sequence is 0x80 or above, so a single test rejects all
        // non-ASCII text.
        if ((unsigned char) *c >= 0x80)
        {
            error = "Unexpected character in expression";
            return;
        }
    }

    // An empty text is the constant 0; a comma ends the expression.
    juce::String parseError;
    auto parsed = std::make_unique<juce::Expression> (sourceId, parseError);

    if (parseError.isNotEmpty())
    {
        error = parseError;
        return;
    }

    juce::StringArray symbols;
    // Every distinct symbol must name a source. Without a source set, only expressions with no
    // symbols, such as "0.5 * 2", pass.
    collectSymbols (*parsed, symbols);
    juce::Array<ParamMapperSource*> found;

    for (const auto& symbol : symbols)
    {
        auto* source = sourceSet != nullptr ? sourceSet->findSource (symbol) : nullptr;

        if (source == nullptr)
        {
            error = "Parameter ID '" + symbol + "' does not exist";
            return;
        }

        found.addIfNotAlreadyThere (source);
    }

    // Unknown functions and wrong argument counts show up here.
    juce::String evaluationError;
    // This is a trial run through this scope, so symbols read current source values via
    // getSymbolValue. The result is discarded; only the error matters.
    parsed->evaluate (*this, evaluationError);

    if (evaluationError.isNotEmpty())
    {
        error = evaluationError;
        return;
    }

    // The new expression replaces the old one only after every check has passed, then the target
    // is recomputed at once.
    installExpression (std::move (parsed), found);
    postMapperChanged();
    update();
}

void ConfigurableParamMapper::installExpression (std::unique_ptr<juce::Expression> newExpression,
                                                 const juce::Array<ParamMapperSource*>& found)
{
    // The old sources stop notifying before the new ones are registered, so a source used by both
    // expressions ends up with exactly one registration.
    clearSources();
    expression = std::move (newExpression);

    for (auto* source : found)
    {
        sources.add (source);
        source->addListener (this);
    }

    compileExpression();
}

void ConfigurableParamMapper::compileExpression()
{
    // Clearing first leaves the program invalid when compiling is skipped, so evaluateExpression
    // falls back to JUCE's evaluator.
    compiled.clear();

    if (expression == nullptr || sources.size() > maxCompiledSources)
        return;

    // The index a symbol maps to is its position in sources. evaluateExpression fills values[] in
    // that same order, so the program's slot i reads source i.
    compiled.compile (*expression, [this] (const juce::String& symbol)
    {
        for (int i = 0; i < sources.size(); ++i)
            if (auto* s = sources.getReference (i).get(); s != nullptr && s->getId() == symbol)
                return i;

        return -1;
    });
}

void ConfigurableParamMapper::readFromXml (const juce::XmlElement& element, bool updateNow)
{
    const ScopedLock sl (*this);

    // While this is false, the update() inside setSource is a no-op. The target is therefore not
    // written with the new expression but the old min, max or skew, and is written at most once,
    // at the end.
    updatesEnabled = false;

    // A failing description keeps the previous expression; the error text is not passed on.
    juce::String error;
    setSource (element.getStringAttribute ("sourceId"), error);

    // min and max are display texts turned into normalised values by the target itself.
    minValue = target->getValueForText (element.getStringAttribute ("min"));
    maxValue = target->getValueForText (element.getStringAttribute ("max"));
    // Without "skew" the curve is linear.
    skewValue = element.hasAttribute ("skew") ? element.getDoubleAttribute ("skew") : 1.0;
    // symmetricSkew is read as an integer: "0" or an absent attribute gives false, and "2" gives
    // true.
    symmetricSkewValue = parseLeadingInteger (element.getStringAttribute ("symmetricSkew")) != 0;

    updatesEnabled = true;
    postMapperChanged();

    if (updateNow)
        update();
}

//==============================================================================
float ConfigurableParamMapper::mapValue (double x, float lo, float hi, double skew,
                                         bool symmetric, bool booleanTarget) noexcept
{
    auto p = (float) x;
    // NaN becomes 0. Otherwise the value is clamped, so an expression giving 1.7 acts as 1.
    p = std::isnan (p) ? 0.0f : juce::jlimit (0.0f, 1.0f, p);

    const auto s = (float) skew;
    float y;

    if (! symmetric)
    {
        // With p = 0.25 and skew 2, y = 0.0625. With lo = 0.2 and hi = 0.6, v = 0.2 + 0.0625 * 0.4
        // = 0.225.
        y = std::pow (p, s);
    }
    else
    {
        // t runs from -1 to 1 around the middle. With p = 0.25 and skew 2, t = -0.5 and y = -1 *
        // 0.25 * 0.5 + 0.5 = 0.375.
        const auto t = 2.0f * p - 1.0f;
        const auto sign = approximatelyEqual (t, 0.0f) ? 0.0f : (t < 0.0f ? -1.0f : 1.0f);
        y = sign * std::pow (std::abs (t), s) * 0.5f + 0.5f;
    }

    // A negative or non-numeric skew must not push the target outside its range.
    y = std::isnan (y) ? 0.0f : juce::jlimit (0.0f, 1.0f, y);

    // lo may exceed hi, and then the curve runs downward.
    auto v = lo + y * (hi - lo);

    // The threshold is inclusive: v = 0.5 gives 1.
    if (booleanTarget)
        v = v >= 0.5f ? 1.0f : 0.0f;

    return v;
}

double ConfigurableParamMapper::evaluateExpression() const
{
    if (compiled.isValid())
    {
        // The array holds at most maxCompiledSources values, because compileExpression refuses
        // larger source lists. A source that has been destroyed reads 0.
        double values[maxCompiledSources];
        const auto n = sources.size();

        for (int i = 0; i < n; ++i)
        {
            auto* source = sources.getReference (i).get();
            values[i] = source != nullptr ? (double) source->getValue() : 0.0;
        }

        return compiled.evaluate (values, n);
    }

    juce::String error;
    // Callers have already checked that expression is non-null. An evaluation error yields 0,
    // which mapValue turns into the min value for a non-symmetric curve with positive skew.
    const auto x = expression->evaluate (*this, error);
    return error.isEmpty() ? x : 0.0;
}

void ConfigurableParamMapper::update()
{
    const ScopedLock sl (*this);

    // No notification is posted while disabled, because readFromXml posts its own.
    if (! updatesEnabled)
        return;

    if (expression != nullptr)
    {
        const auto v = mapValue (evaluateExpression(),
                                 (float) (double) minValue.getValue(),
                                 (float) (double) maxValue.getValue(),
                                 (double) skewValue.getValue(),
                                 (bool) symmetricSkewValue.getValue(),
                                 targetIsBoolean);
        target->setValue (v);
    }

    // This is posted even without an expression, after every enabled call.
    postMapperUpdated();
}

void ConfigurableParamMapper::clearSources()
{
    const ScopedLock sl (*this);

    expression.reset();
    compiled.clear();

    // Sources whose weak reference has gone null are skipped, because they no longer hold this
    // listener.
    for (auto& ref : sources)
        if (auto* source = ref.get())
            source->removeListener (this);

    sources.clear();
}

//==============================================================================
juce::String ConfigurableParamMapper::getExpressionText() const
{
    const ScopedLock sl (*this);
    return expression != nullptr ? expression->toString() : juce::String();
}

bool ConfigurableParamMapper::hasExpression() const
{
    const ScopedLock sl (*this);
    return expression != nullptr;
}

int ConfigurableParamMapper::getNumSources() const
{
    const ScopedLock sl (*this);
    return sources.size();
}

void ConfigurableParamMapper::addListener (Listener* l)
{
    // numListeners mirrors the list size, so the post functions can test for listeners from any
    // thread without touching the list.
    listeners.add (l);
    numListeners = listeners.size();
}

void ConfigurableParamMapper::removeListener (Listener* l)
{
    listeners.remove (l);
    numListeners = listeners.size();
}

//==============================================================================
juce::Expression ConfigurableParamMapper::getSymbolValue (const juce::String& symbol) const
{
    // This looks the id up in the whole source set, not only in sources. That is what lets
    // setSource's trial run see sources that are not yet installed.
    if (sourceSet != nullptr)
        if (auto* source = sourceSet->findSource (symbol))
            return juce::Expression ((double) source->getValue());

    return ExpressionScope::getSymbolValue (symbol);
}

void ConfigurableParamMapper::onParamMapperSourceValueChanged (ParamMapperSource*)
{
    const ScopedLock sl (*this);
    update();
}

void ConfigurableParamMapper::onParamMapperSourceIdChanged (ParamMapperSource*, const juce::String& oldId,
                                                            const juce::String& newId)
{
    const ScopedLock sl (*this);

    if (expression == nullptr)
        return;

    // The symbol in the tree is renamed so the expression text follows the new id. The program is
    // recompiled because its symbol-to-index callback matches sources by their current id.
    if (oldId != newId)
    {
        *expression = expression->withRenamedSymbol (juce::Expression::Symbol (getScopeUID(), oldId), newId, *this);
        compileExpression();
    }

    postMapperChanged();
}

// Notifications allocate a message, so they are posted only while someone listens, and updates
// coalesce into one pending notification: an automated source may change on the audio thread.
void ConfigurableParamMapper::postMapperChanged()
{
    // Each call posts its own message. Unlike postMapperUpdated, change notifications are not
    // merged.
    if (numListeners.load() == 0)
        return;

    callAsyncSafe (this, [] (ConfigurableParamMapper* m)
    {
        m->listeners.call ([m] (Listener& l) { l.mapperChanged (*m); });
    });
}

void ConfigurableParamMapper::postMapperUpdated()
{
    // exchange returns the previous flag, so only the first update while a message is pending
    // posts one. The flag is cleared before the listeners run, so an update during delivery posts
    // again.
    if (numListeners.load() == 0 || updatePosted.exchange (true))
        return;

    callAsyncSafe (this, [] (ConfigurableParamMapper* m)
    {
        m->updatePosted = false;
        m->listeners.call ([m] (Listener& l) { l.mapperUpdated (*m); });
    });
}

} // namespace qzfx
