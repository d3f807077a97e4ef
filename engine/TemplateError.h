#pragma once

#include <stdexcept>

// A scene-object template that cannot be read or instantiated: malformed data, an unknown component
// type, a reference that names no object of the copy, a missing built-in resource.
class TemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
