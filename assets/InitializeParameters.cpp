/*
 * Each factory pairs a play mode with the file systems handed to it, moving them in; the optionals
 * it leaves empty show a reader of the struct that none was given.
 */
#include "assets/InitializeParameters.h"

InitializeParameters InitializeParameters::EditorSimulation(FileSystemParameters editor) {
  InitializeParameters p;
  p.mode = PlayMode::EditorSimulation;
  p.editor = std::move(editor);
  return p;
}

InitializeParameters InitializeParameters::Offline(FileSystemParameters builtIn) {
  InitializeParameters p;
  p.mode = PlayMode::Offline;
  p.builtIn = std::move(builtIn);
  return p;
}

InitializeParameters InitializeParameters::Host(FileSystemParameters builtIn, FileSystemParameters cache) {
  InitializeParameters p;
  p.mode = PlayMode::Host;
  p.builtIn = std::move(builtIn);
  p.cache = std::move(cache);
  return p;
}
