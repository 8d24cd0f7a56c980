/*
 * Wraps text as a saved-state block: a magic word and the length, each four bytes little-endian,
 * then the text and a zero byte.
 */
#include "StateEnvelope.h"

#include <cstdint>

namespace lumidra::test
{
namespace
{
void appendLittleEndian (std::string& out, std::uint32_t value)
{
    for (int byte = 0; byte < 4; ++byte)
        out.push_back ((char) ((value >> (8 * byte)) & 0xffu));
}
} // namespace

std::string stateEnvelope (const std::string& text)
{
    std::string block;
    // Eight header bytes plus the trailing zero.
    block.reserve (text.size() + 9);
    appendLittleEndian (block, 0x21324356u);
    appendLittleEndian (block, (std::uint32_t) text.size());
    block += text;
    block.push_back ('\0');
    return block;
}
} // namespace lumidra::test
