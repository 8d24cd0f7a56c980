#include "ui/FontCache.h"

#include "framework/EmbeddedResources.h"

#include <UiTestData.h>
#include <gtest/gtest.h>

namespace
{

/** Installs the test data (the four Poppins files) and a fresh cache. */
struct FontCacheTypefaces : public ::testing::Test
{
    FontCacheTypefaces()
    {
        previous = lumidra::getEmbeddedResources();
        lumidra::setEmbeddedResources (LUMIDRA_EMBEDDED_RESOURCES (UiTestData));
        FontCache::deleteInstance();
    }

    ~FontCacheTypefaces() override
    {
        FontCache::deleteInstance();
        lumidra::setEmbeddedResources (previous);
    }

    lumidra::EmbeddedResources previous;
};

TEST_F (FontCacheTypefaces, StylesAreThePoppinsWeights)
{
    struct Case { int style; const char* styleName; };
    const Case cases[] = { { 1, "Light" }, { 2, "Regular" }, { 3, "Medium" }, { 4, "SemiBold" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.style);
        const auto font = FontCache::getInstance()->getFont (c.style, 12.0f);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Poppins");
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), c.styleName);
        EXPECT_EQ (font.getTypefacePtr().get(), FontCache::getInstance()->typefaces[c.style].get());
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }

    // Heavier weights set wider text.
    const auto light = FontCache::getInstance()->getFont (1, 20.0f).getStringWidthFloat ("Lumidra");
    const auto semiBold = FontCache::getInstance()->getFont (4, 20.0f).getStringWidthFloat ("Lumidra");
    EXPECT_GT (semiBold, light);
}

TEST_F (FontCacheTypefaces, EachTypefaceIsCreatedOnce)
{
    auto* cache = FontCache::getInstance();
    EXPECT_EQ (cache->typefaces[3], nullptr);

    const auto first = cache->getFont (3, 10.0f);
    auto* created = cache->typefaces[3].get();
    ASSERT_NE (created, nullptr);

    const auto second = cache->getFont (3, 18.0f);
    EXPECT_EQ (cache->typefaces[3].get(), created);
    EXPECT_EQ (first.getTypefacePtr().get(), second.getTypefacePtr().get());

    for (int style : { 0, 1, 2, 4, 5 })
        EXPECT_EQ (cache->typefaces[style], nullptr) << style;
}

TEST_F (FontCacheTypefaces, HeightsAbove0AreTakenElse14)
{
    struct Case { float asked; float height; };
    const Case cases[] = { { 0.0f, 14.0f }, { -1.0f, 14.0f }, { 11.0f, 11.0f }, { 16.0f, 16.0f }, { 0.5f, 0.5f } };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (FontCache::getInstance()->getFont (2, c.asked).getHeight(), c.height) << c.asked;
}

TEST_F (FontCacheTypefaces, UndefinedStylesAndMissingFilesGiveTheDefaultTypeface)
{
    for (int style : { -1, 0, 5, 6, 1000 })
    {
        const auto font = FontCache::getInstance()->getFont (style, 12.0f);
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f) << style;
        EXPECT_NE (font.getTypefaceName(), "Poppins") << style;
    }

    lumidra::setEmbeddedResources ({});
    FontCache::deleteInstance();
    const auto font = FontCache::getInstance()->getFont (2, 12.0f);
    EXPECT_EQ (FontCache::getInstance()->typefaces[2], nullptr);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
}

} // namespace
