#pragma once

#include <cstdint>

namespace lumidra
{

/** One row of a plug-in's sprite table: the grid an image is cut into. A table is an array of
    rows ended by a row whose name is null. Each plug-in's data library carries a table generated
    from resources/images.txt. */
struct SpriteTableRow
{
    const char* name;
    std::int32_t columns;
    std::int32_t rows;
};

/** Installs the plug-in's table, next to its resource table (framework/embedded/EmbeddedResources.h) and
    before the first editor is made. Safe from any thread. The rows must outlive every reader
    (a generated table is static). */
void setSpriteTable (const SpriteTableRow* rows);

/** The installed table, or null when none was installed. */
const SpriteTableRow* getSpriteTable();

} // namespace lumidra
