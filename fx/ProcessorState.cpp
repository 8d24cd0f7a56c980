/*
 * Gives Processor a loadStateFromXml that ignores the XML and the context.
 */
#include "fx/Processor.h"

namespace qzfx
{

void Processor::loadStateFromXml (const juce::XmlElement&, PresetLoadContext&)
{
}

} // namespace qzfx
