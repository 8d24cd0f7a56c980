#pragma once

#include <juce_core/juce_core.h>

/** The table of resources compiled into the executable, through which the framework reads the
    embedded archives ("xml.dat", "irs.dat"), their pad ("otp.dat") and the plain background-preset
    documents.

    Each plug-in (and each test executable that needs resources) builds one resource library with
    lumidra_add_binary_data (cmake/Archives.cmake), in a namespace of its choice, and installs it
    once, before anything reads a resource, usually at the start of its processor's constructor:

        #include <BinaryData.h>
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (BinaryData));

    Until then the table is empty: every lookup finds nothing and the readers give empty results.
    The framework is linked into each plug-in separately, so each plug-in has its own table. */

namespace lumidra
{

struct EmbeddedResources
{
    /** Generated resource names ("xml_dat"), in the generator's order. */
    const char* const* names = nullptr;
    /** The file each resource was made from ("xml.dat"), parallel to names. */
    const char* const* originalFilenames = nullptr;
    int count = 0;
    /** Returns the bytes of a resource by generated name, or null (size 0). */
    const char* (*getNamedResource) (const char* resourceName, int& dataSizeInBytes) = nullptr;
};

/** The bytes of one resource. */
struct EmbeddedResource
{
    const void* data = nullptr;
    int size = 0;

    bool isValid() const noexcept  { return data != nullptr; }
};

/** Installs the table. Safe from any thread: hosts may create instances, each installing the same
    table, on several threads at once. */
void setEmbeddedResources (const EmbeddedResources& table);

/** A copy of the installed table (empty when none was installed). */
EmbeddedResources getEmbeddedResources();

/** Finds a resource by the name of the file it was made from ("otp.dat"), compared exactly; an
    invalid result when there is none. */
EmbeddedResource findEmbeddedResource (const juce::String& originalFilename);

} // namespace lumidra

/** A resource table over a JUCE binary-data namespace. */
#define LUMIDRA_EMBEDDED_RESOURCES(ns) \
    ::lumidra::EmbeddedResources { ns::namedResourceList, ns::originalFilenames, \
                                   ns::namedResourceListSize, ns::getNamedResource }
