#pragma once

#include <atomic>
#include <cstdint>

namespace qzconv
{

/** An object that lives in a pool and is lent out by reference count: a count of zero means it
    is free and may be handed out again. Pools never delete their objects while they live. */
class PoolableObject
{
public:
    PoolableObject() = default;
    virtual ~PoolableObject() = default;

    /** Called when the count drops to zero. */
    virtual void releaseHook() {}

    void retain() noexcept                { refCount.fetch_add (1, std::memory_order_relaxed); }

    void release() noexcept
    {
        if (refCount.fetch_sub (1, std::memory_order_acq_rel) == 1)
            releaseHook();
    }

    /** Takes the first reference of a free object; false when it is in use. */
    bool tryClaim() noexcept
    {
        int32_t expected = 0;
        return refCount.compare_exchange_strong (expected, 1, std::memory_order_acq_rel);
    }

    int32_t getReferenceCount() const noexcept   { return refCount.load (std::memory_order_acquire); }

private:
    std::atomic<int32_t> refCount { 0 };

    PoolableObject (const PoolableObject&) = delete;
    PoolableObject& operator= (const PoolableObject&) = delete;
};

} // namespace qzconv
