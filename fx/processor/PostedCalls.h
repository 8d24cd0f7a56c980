#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

/** Work posted to the message thread for an object that may be gone by the time it runs.

    callAsyncSafe and callDelayedSafe work for any class with a juce::WeakReference master named
    `masterReference` that it clears at the start of its destructor; callAsyncSafeComponent works
    for components. The posted closure holds a counted weak reference and does nothing once the
    object is gone. The function receives the object pointer when it accepts one (a member-function
    pointer works too); otherwise it is called without arguments.

    All three may be called from any thread, the audio thread included; posting allocates. Create
    the object's shared pointer early (lumidra::detail::primeWeakReference) if the first post may
    come from the audio thread.

    JUCE's weak reference is not thread-safe: an object that another thread may destroy while the
    message thread runs one of its calls posts through a PostedCallLock instead. */

namespace lumidra::detail
{

template <typename Object, typename Function>
void invokeWithOptionalObject (Function& function, Object* object)
{
    if constexpr (std::is_invocable_v<Function&, Object*>)
        std::invoke (function, object);
    else
        std::invoke (function);
}

/** A closure owning a counted weak reference to the object and the function. */
template <typename Object, typename Function>
auto makeGuardedCall (Object* object, Function&& function)
{
    jassert (object != nullptr);
    auto ref = object->masterReference.getSharedPointer (object);
    auto fn = std::make_shared<std::decay_t<Function>> (std::forward<Function> (function));

    return [ref = std::move (ref), fn = std::move (fn)]
    {
        if (auto* base = ref->get())
            invokeWithOptionalObject (*fn, static_cast<Object*> (base));
    };
}

/** Creates the object's weak-reference shared pointer now, so that later posts only count it. */
template <typename Object>
void primeWeakReference (Object* object)
{
    object->masterReference.getSharedPointer (object);
}

} // namespace lumidra::detail

/** Posts the function to the message thread; it runs only if the object still exists. */
template <typename Object, typename Function>
void callAsyncSafe (Object* object, Function&& function)
{
    juce::MessageManager::callAsync (lumidra::detail::makeGuardedCall (object, std::forward<Function> (function)));
}

/** For an object that another thread may destroy (a network rebuilt on a host's automation thread)
    while the message thread runs a call the object posted. The destructor clears the weak-reference
    master first, inside `const auto held = postedCallLock.hold();`, and posts go through
    callAsyncSafe (object, postedCallLock, function), which checks the object and runs the function
    under the same lock: a call either ends before the destruction begins or finds the object gone.
    The lock outlives the object in the calls it posted. The function must take no lock that a
    destroying thread may hold. */
class PostedCallLock
{
public:
    std::unique_lock<std::mutex> hold() const               { return std::unique_lock<std::mutex> (*mutex); }
    std::shared_ptr<std::mutex> share() const noexcept       { return mutex; }

private:
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
};

/** callAsyncSafe for an object destroyed under its PostedCallLock. */
template <typename Object, typename Function>
void callAsyncSafe (Object* object, const PostedCallLock& lock, Function&& function)
{
    juce::MessageManager::callAsync ([mutex = lock.share(),
                                      guarded = lumidra::detail::makeGuardedCall (object, std::forward<Function> (function))]
    {
        const std::lock_guard<std::mutex> held (*mutex);
        guarded();
    });
}

namespace lumidra::detail
{
/** Runs a call no earlier than its deadline. JUCE's timer thread may fire a new timer early when
    it had been idle (it counts the idle time against the new timer), so an early call schedules
    itself again for the time still missing. */
template <typename Call>
struct DeadlineCall
{
    double deadlineMs;
    std::shared_ptr<Call> call;

    void operator()() const
    {
        const auto remaining = deadlineMs - juce::Time::getMillisecondCounterHiRes();

        if (remaining >= 1.0)
            juce::Timer::callAfterDelay ((int) std::ceil (remaining), *this);
        else
            (*call)();
    }
};
} // namespace lumidra::detail

/** Runs the function once on the message thread, no earlier than the delay from now, if the
    object still exists then. */
template <typename Object, typename Function>
void callDelayedSafe (int milliseconds, Object* object, Function&& function)
{
    auto guarded = lumidra::detail::makeGuardedCall (object, std::forward<Function> (function));
    using Call = decltype (guarded);
    const lumidra::detail::DeadlineCall<Call> call { juce::Time::getMillisecondCounterHiRes() + milliseconds,
                                                     std::make_shared<Call> (std::move (guarded)) };
    juce::Timer::callAfterDelay (milliseconds, call);
}

/** Posts the function to the message thread; it runs only if the component still exists and is
    still a ComponentType. */
template <typename ComponentType, typename Function>
void callAsyncSafeComponent (ComponentType* component, Function&& function)
{
    static_assert (std::is_base_of_v<juce::Component, ComponentType>);
    auto fn = std::make_shared<std::decay_t<Function>> (std::forward<Function> (function));

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (component), fn = std::move (fn)]
    {
        if (auto* c = dynamic_cast<ComponentType*> (safe.getComponent()))
            lumidra::detail::invokeWithOptionalObject (*fn, c);
    });
}
