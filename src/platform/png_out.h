// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures as PNG files.
#pragma once

#include "platform/render.h"

bool WritePng(const char* path, const Picture& picture);
// The screen as it stands (graphics 320x200, or the text screen without its cursor).
bool WritePicturePng(const char* path);
