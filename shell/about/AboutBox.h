#pragma once
// CAboutBox is declared in its own class's header.
#include "shell/about/CAboutBox.h"
