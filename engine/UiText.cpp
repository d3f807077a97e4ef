/*
 * Fills a text from its template fields, checking the font size.
 */
#include "engine/UiText.h"

#include "engine/ComponentFields.h"

void UiText::Configure(UiText& text, const ComponentFields& fields) {
  text.text = fields.String("text", text.text);
  text.fontSize = fields.Float("fontSize", text.fontSize);
  // Written as a negation so that NaN fails too.
  if (!(text.fontSize > 0.0f)) fields.Fail("fontSize", "must be above 0");
  text.color = fields.Rgba("color", text.color);
}
