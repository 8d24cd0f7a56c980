// The widgets drawn from each plug-in's real images: every frame of every sprite sheet at both
// densities shows no magenta placeholder, and knobs, buttons and meters pick the frames their
// indices name.

#include "UiTestSupport.h"

#include "framework/embedded/EmbeddedResources.h"
#include "ui/GraphicsResource.h"
#include "ui/ImageComponent.h"
#include "ui/SpriteButton.h"
#include "ui/SpriteComponentBase.h"
#include "ui/SpriteKnob.h"
#include "ui/SpriteTable.h"
#include "ui/VolumeMeters.h"

#include <DelayBinaryData.h>
#include <DelayBinaryDataSpriteTable.h>
#include <VerbBinaryData.h>
#include <VerbBinaryDataSpriteTable.h>

#include <gtest/gtest.h>

using namespace lumidra::test;

namespace
{
// The placeholder colour; any pixel of it in a snapshot means a sheet or frame could not be drawn
// from the plug-in's real images.
const auto magenta = juce::Colour (0xFFFF00FF);

// One parameter of the suite: the name becomes the instantiation's suffix, and the fixture
// installs the resources and sprite table before each test.
struct Plugin
{
    const char* name;
    lumidra::EmbeddedResources resources;
    const lumidra::SpriteTableRow* sprites;
};

const Plugin plugins[] = {
    { "verb", LUMIDRA_EMBEDDED_RESOURCES (VerbBinaryData), VerbBinaryData::spriteTable },
    { "delay", LUMIDRA_EMBEDDED_RESOURCES (DelayBinaryData), DelayBinaryData::spriteTable },
};

struct RealImages : public ::testing::TestWithParam<Plugin>
{
    // The GraphicsResource instance is dropped after both are installed, so the next getInstance
    // builds it from this plug-in's images and not from a previous test's.
    RealImages()
    {
        lumidra::setEmbeddedResources (GetParam().resources);
        lumidra::setSpriteTable (GetParam().sprites);
        GraphicsResource::deleteInstance();
    }

    // Undone in the same way, so no later test sees this plug-in's images or sprite table.
    ~RealImages() override
    {
        GraphicsResource::deleteInstance();
        lumidra::setEmbeddedResources ({});
        lumidra::setSpriteTable (nullptr);
    }

    /** The frame as the sheet holds it, at normal density. */
    static juce::Image frame (const juce::String& name, int column, int row)
    {
        return GraphicsResource::getInstance()->getSprite (0, name)->getFrame (column, row);
    }

    static bool samePixels (const juce::Image& a, const juce::Image& b)    { return ImageFixture::samePixels (a, b); }
};
} // namespace

TEST_P (RealImages, EveryFrameOfEverySheetDrawsWithoutThePlaceholder)
{
    int sheets = 0;

    // The sprite table ends with a row whose name is null.
    for (auto* row = GetParam().sprites; row->name != nullptr; ++row)
    {
        SCOPED_TRACE (row->name);
        ASSERT_TRUE (GraphicsResource::getInstance()->hasImage (row->name));
        ++sheets;

        // A 1 by 1 grid is a plain image, drawn through ImageComponent instead of a sprite.
        if (row->columns == 1 && row->rows == 1)
        {
            ImageComponent image;
            image.setImage (row->name);
            ASSERT_FALSE (image.getBounds().isEmpty());
            EXPECT_EQ (countPixels (snapshot (image), magenta), 0);
            EXPECT_EQ (countPixels (snapshot (image, 2.0f), magenta), 0);
            continue;
        }

        SpriteComponent sprite;
        sprite.setSprite (row->name);
        ASSERT_FALSE (sprite.getBounds().isEmpty());

        // Every cell is selected in turn; the assertion stops at the first bad frame, and the
        // streamed column and row name it.
        for (int r = 0; r < row->rows; ++r)
        {
            for (int c = 0; c < row->columns; ++c)
            {
                sprite.frameColumn = c;
                sprite.frameRow = r;
                ASSERT_EQ (countPixels (snapshot (sprite), magenta), 0) << c << ", " << r;
                ASSERT_EQ (countPixels (snapshot (sprite, 2.0f), magenta), 0) << c << ", " << r;
            }
        }
    }

    // Without this, an empty or cut-short table would pass with nothing checked.
    EXPECT_GT (sheets, 60);
}

TEST_P (RealImages, WidgetsShowTheFramesTheirIndicesName)
{
    SpriteKnob knob;
    knob.setSprite ("big-knob");
    // Four lines per state lets the value run across all 128 frames read row by row, so 0.5 lands
    // at the start of row 2 and 1.0 on the last cell, (31, 3).
    knob.linesPerState = 4;

    struct KnobCase { double value; int column; int row; };
    for (auto c : { KnobCase { 0.0, 0, 0 }, KnobCase { 0.5, 0, 2 }, KnobCase { 1.0, 31, 3 } })
    {
        knob.setValue (c.value, juce::dontSendNotification);
        knob.updateFrame();
        EXPECT_TRUE (samePixels (snapshot (knob), frame ("big-knob", c.column, c.row))) << c.value;
    }

    SpriteButton button;
    button.setSprite ("bypass-button");
    // Moves the toggled-on rows to start at row 3, so the toggled button shows (0, 3); the second
    // check rules out the default row 0.
    button.setFrameIndices (3, 1);
    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (samePixels (snapshot (button), frame ("bypass-button", 0, 3)));
    EXPECT_FALSE (samePixels (snapshot (button), frame ("bypass-button", 0, 0)));

    SpriteVolumeMeter meter;
    meter.setSprite ("meter");
    qzfx::VolumeMeter node (0);
    // Without a node the meter draws solid red; with one, level 0.5 picks row 64 of the meter
    // sheet.
    meter.meter = &node;
    meter.levelChanged (0.5f);
    EXPECT_TRUE (samePixels (snapshot (meter), frame ("meter", 0, 64)));
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, RealImages, ::testing::ValuesIn (plugins),
                          [] (const auto& instance) { return std::string (instance.param.name); });
