#pragma once

#include <string>

namespace lumidra::test
{
/** `text` in the binary envelope JUCE's copyXmlToBinary writes (magic, length, text, a zero), as a
    host hands a saved state back: lets a test or a benchmark feed any text, well formed or not,
    to setStateInformation. */
std::string stateEnvelope (const std::string& text);
} // namespace lumidra::test
