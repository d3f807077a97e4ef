/*
 * Passes each member's current value along with its key when reading template fields.
 */
#include "engine/UiImage.h"

#include "engine/ComponentFields.h"

void UiImage::Configure(UiImage& image, const ComponentFields& fields) {
  image.sprite = fields.String("sprite", image.sprite);
  image.color = fields.Rgba("color", image.color);
}
