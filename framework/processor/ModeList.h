#pragma once

#include "framework/processor/ModeManager.h"

/** Reads the mode index "modeindex_" + type + ".xml" from an opened archive (openEmbeddedArchive)
    into mode records, in document order: every child of the root whose tag is "Mode" (any case).

    Attributes: "name", "xml" (xmlPath = type + "/" + xml), "icon", "category", "index_in_v1_0"
    (integer, -1 when absent), "pingpong" (stored as an integer property when present) and, only
    for the type "Reverb", "algo" (the document "Algorithms/" + algo is parsed into the record).
    Integers are read like C's atoi.

    A null archive, a missing or unparsable index, an index with fewer than two modes, or an
    algorithm document that cannot be read is reported as one line on the standard output; the list
    is then empty, shorter, or the record has no algorithm. */
juce::Array<ModeManager::Mode> loadModeList (juce::ZipFile* archive, const juce::String& type);
