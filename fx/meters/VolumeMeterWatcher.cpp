/*
 * Moves a watch between meters, keeping each meter's watcher count equal to the watchers pointing
 * at it.
 */
#include "fx/meters/VolumeMeterWatcher.h"

namespace qzfx
{

VolumeMeterWatcher& VolumeMeterWatcher::operator= (VolumeMeter* meterToWatch)
{
    if (meterToWatch == meter.get())
        return *this;

    if (auto* old = meter.get())
        old->removeWatcher();

    meter = meterToWatch;

    if (meterToWatch != nullptr)
        meterToWatch->addWatcher();

    return *this;
}

} // namespace qzfx
