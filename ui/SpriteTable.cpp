/*
 * Holds the installed sprite table in one atomic pointer, so installing and reading need no lock.
 */
#include "ui/SpriteTable.h"

#include <atomic>

namespace lumidra
{

namespace
{
std::atomic<const SpriteTableRow*> installedRows { nullptr };
}

void setSpriteTable (const SpriteTableRow* rows)
{
    installedRows.store (rows);
}

const SpriteTableRow* getSpriteTable()
{
    return installedRows.load();
}

} // namespace lumidra
