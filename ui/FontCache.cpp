#include "ui/FontCache.h"

#include "framework/EmbeddedResources.h"

JUCE_IMPLEMENT_SINGLETON (FontCache)

FontCache::FontCache() = default;

FontCache::~FontCache()
{
    for (auto& t : typefaces)
        t = nullptr;

    clearSingletonInstance();
}

const char* FontCache::getResourceName (int style)
{
    switch (style)
    {
        case 1:  return "PoppinsLight_ttf";
        case 2:  return "PoppinsRegular_ttf";
        case 3:  return "PoppinsMedium_ttf";
        case 4:  return "PoppinsSemiBold_ttf";
        default: return nullptr;
    }
}

juce::Font FontCache::getFont (int style, float height)
{
    juce::Typeface::Ptr typeface;

    if (style >= 0 && style < numStyles)
    {
        auto& slot = typefaces[style];

        if (slot == nullptr)
        {
            if (const auto* resourceName = getResourceName (style))
            {
                const auto table = lumidra::getEmbeddedResources();
                int size = 0;
                const char* data = table.getNamedResource != nullptr ? table.getNamedResource (resourceName, size)
                                                                     : nullptr;

                if (data != nullptr && size > 0)
                    slot = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
            }
        }

        typeface = slot;
    }

    auto font = typeface != nullptr ? juce::Font (typeface) : juce::Font();
    font.setHeight (defaultHeight);
    font.setHorizontalScale (1.0f);
    font.setExtraKerningFactor (0.0f);

    if (height > 0.0f)
        font.setHeight (height);

    return font;
}
