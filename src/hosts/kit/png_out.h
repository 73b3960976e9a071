// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures as PNG files.
#pragma once

#include "hosts/kit/render.h"

bool WritePng(const char* path, const Picture& picture);
// The same, with the pixels of colour `clear` left transparent (icons).
bool WritePngClear(const char* path, const Picture& picture, Rgb clear);
// The screen as it stands (graphics 320x200, or the text screen without its cursor).
bool WritePicturePng(const char* path);
