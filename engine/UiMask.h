#pragma once

#include "engine/Component.h"

// Clips what its object's descendants draw to its object's UI rectangle (a bar filling its track).
class UiMask : public Component {};
