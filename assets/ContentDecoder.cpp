/*
 * Bounds decoded output: a piece that would overrun the content size throws before reaching the
 * sink, a shortfall throws in the closing check.
 */
#include "assets/ContentDecoder.h"

#include <string>

void ContentDecoder::Emit(std::string_view bytes) {
  // The subtraction cannot wrap, as _produced never passes _contentSize; a sum could.
  if (bytes.size() > _contentSize - _produced)
    throw DecodeError("the form decodes to more than the " + std::to_string(_contentSize) + " bytes of its content");
  _produced += bytes.size();
  if (!bytes.empty()) _sink(bytes);
}

void ContentDecoder::CheckComplete() const {
  if (_produced != _contentSize)
    throw DecodeError("the form ended after " + std::to_string(_produced) + " of the " + std::to_string(_contentSize) +
                      " bytes of its content");
}
