#pragma once

#include "fx/meters/VolumeMeter.h"

namespace qzfx
{

/** A view's pointer to the meter it reads: keeps the meter watched (measuring, for a meter that
    measures only while watched) while it points at it. The meter may be deleted first; the
    pointer then reads null. Message thread only. */
class VolumeMeterWatcher
{
public:
    VolumeMeterWatcher() = default;
    explicit VolumeMeterWatcher (VolumeMeter* meterToWatch)   { *this = meterToWatch; }
    ~VolumeMeterWatcher()                                     { *this = nullptr; }

    VolumeMeterWatcher& operator= (VolumeMeter* meterToWatch);

    VolumeMeter* get() const noexcept                         { return meter.get(); }
    operator VolumeMeter*() const noexcept                    { return get(); }
    VolumeMeter* operator->() const noexcept                  { return get(); }

private:
    juce::WeakReference<VolumeMeter> meter;

    JUCE_DECLARE_NON_COPYABLE (VolumeMeterWatcher)
};

} // namespace qzfx
