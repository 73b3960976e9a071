// The events of the window: keys and text into the keyboard buffer, the
// mouse into the mouse driver, window changes to the video, closing to the end.
#pragma once

union SDL_Event;

namespace input {

// Handles one event.
void Handle(const SDL_Event& event);
// Handles every event waiting; how many there were.
int Pump();

}  // namespace input
