#pragma once

#include <stdexcept>
#include <string>

// A piece the launch scene must have. Its absence fails the operation that needs it with an error
// naming the piece (which the engine reports), never with a crash.
template <class T>
T& RequiredPiece(T* piece, const char* what) {
  if (!piece) throw std::logic_error(std::string("the launch scene has no ") + what);
  return *piece;
}
