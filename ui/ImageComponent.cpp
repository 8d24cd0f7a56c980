/*
 * Draws one named image from GraphicsResource. setImage records the name and sizes the component
 * to that image. paint fetches the image for the current graphics context and stretches it over
 * whatever bounds the component has by then.
 */
#include "ui/ImageComponent.h"

#include "ui/GraphicsResource.h"

ImageComponent::ImageComponent()
{
    setInterceptsMouseClicks (false, false);
    setAccessible (false);
}

ImageComponent::~ImageComponent() = default;

void ImageComponent::setImage (const juce::String& name)
{
    imageName = name;
    setSize (GraphicsResource::getInstance()->getImageSize (name).getWidth(),
             GraphicsResource::getInstance()->getImageSize (name).getHeight());
    repaint();
}

void ImageComponent::paint (juce::Graphics& g)
{
    auto& image = GraphicsResource::getInstance()->getImage (g, imageName);

    if (! image.isValid())
        return;

    // A zero width or height would put a zero in the scale divisions below, so such an image is
    // drawn unscaled at the origin instead.
    if (image.getWidth() == 0 || image.getHeight() == 0)
    {
        g.drawImageAt (image, 0, 0);
        return;
    }

    // Scale factors map the image onto the bounds: a 40x20 image in an 80x20 component is scaled
    // by 2 across and 1 down.
    g.drawImageTransformed (image, juce::AffineTransform::scale ((float) getWidth() / (float) image.getWidth(),
                                                                 (float) getHeight() / (float) image.getHeight()));
}
