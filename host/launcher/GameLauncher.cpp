#include "host/launcher/GameLauncher.h"

GameLauncher* GameLauncher::Instance = nullptr;
