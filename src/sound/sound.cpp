#include "sound/sound.h"

int16_t SoundOn = 0;
