// SPDX-License-Identifier: GPL-2.0-or-later
// How the picture gets to the screen. We draw it ourselves into the window's
// own surface (SDL_GetWindowSurface) with a nearest-neighbour blow-up, and
// hand SDL only the rectangle that changed. Not SDL's renderer, and not the
// OpenGL texture SDL would otherwise put behind the window surface: under
// Xvfb (Mesa's llvmpipe, no GPU) that path takes the program to ~112 MB of
// memory, where the plain surface, shared with the X server through XShm,
// keeps the whole program at ~13 MB (bench/run measures both). Speed does
// not suffer: a move of a piece touches a few thousand pixels, and even the
// whole picture changing on a 4K display in fullscreen is ~3.7 ms of copying
// rows a frame, 58 frames a second under Xvfb.
#include "hosts/sdl/video.h"

#include "window_icon.inc"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hosts/kit/picture_fit.h"
#include "hosts/sdl/quiet_stderr.h"
#include "hosts/sdl/trace.h"
#include "hosts/sdl/x_errors.h"
#include "hosts/kit/render.h"
#include "platform/pc/video.h"

namespace {

// The same pentomino as the desktop's icon, drawn by the game's graphics when
// the game was built (make_icon).
void SetIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<unsigned char*>(kWindowIcon), kWindowIconSize, kWindowIconSize, 32,
      4 * kWindowIconSize, SDL_PIXELFORMAT_RGBA32);
  if (!icon) return;  // a window without an icon is still a window
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
}

// The CGA card blinks the cursor every 8 frames of 60 Hz: ~3.75 times a second.
constexpr uint64_t kBlinkHalfUs = 133333;
constexpr int kFallbackRefreshHz = 60;

SDL_Window* Window = nullptr;
bool MonitorAspect = true;
ScaleFilter Filter = ScaleFilter::Sharp;
Picture Shown;                  // what the window shows now, in source pixels
uint8_t ShownMemory[kVideoBytes];  // the video memory it was made from
bool ShownGraphics = false;        // in the graphics mode
bool ShownCursor = false;
SDL_Rect Windowed{0, 0, 0, 0};  // the window's place and size out of fullscreen
bool WholeWindow = true;        // the window lost its contents, or its size changed
uint64_t LastPresentUs = 0;
bool PresentedOnce = false;
// The program answers input until then: its drawing is shown at once, not
// held back to the next refresh (a player waits for it).
uint64_t AnsweringUntilUs = 0;
constexpr uint64_t kAnswerUs = 50000;
uint64_t RefreshUs = 1000000 / kFallbackRefreshHz;
PictureScaler Scaler;
SDL_Surface* Shadow = nullptr;  // a 32-bit copy, only for windows whose surface is not 32-bit

bool CursorOn(uint64_t now_us) { return (now_us / kBlinkHalfUs) % 2 == 0; }

void ReadRefresh() {
  SDL_DisplayMode mode;
  int display = SDL_GetWindowDisplayIndex(Window);
  int hz = (display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0) ? mode.refresh_rate : 0;
  if (hz <= 0 || hz > 1000) hz = kFallbackRefreshHz;
  RefreshUs = 1000000 / hz;
}

PixelFormat32 FormatOf(const SDL_PixelFormat* f) {
  PixelFormat32 p;
  p.r_shift = f->Rshift;
  p.g_shift = f->Gshift;
  p.b_shift = f->Bshift;
  p.alpha = f->Amask;
  return p;
}

// The surface we draw in: the window's own when it has 32-bit pixels.
SDL_Surface* Canvas(SDL_Surface* window_surface) {
  if (window_surface->format->BytesPerPixel == 4) return window_surface;
  if (!Shadow || Shadow->w != window_surface->w || Shadow->h != window_surface->h) {
    SDL_FreeSurface(Shadow);
    Shadow = SDL_CreateRGBSurfaceWithFormat(0, window_surface->w, window_surface->h, 32,
                                            SDL_PIXELFORMAT_XRGB8888);
  }
  return Shadow;
}

void Present(uint64_t now_us) {
  bool cursor = CurrentVideoMode == VideoMode::Text && CursorOn(now_us);
  bool graphics = CurrentVideoMode == VideoMode::Graphics;
  VideoChanged = false;
  ShownCursor = cursor;
  LastPresentUs = now_us;
  PresentedOnce = true;

  SDL_Surface* surface = SDL_GetWindowSurface(Window);
  SDL_Surface* canvas = surface ? Canvas(surface) : nullptr;
  PixelRect area = canvas ? FitPicture(canvas->w, canvas->h, MonitorAspect) : PixelRect{};
  bool whole = !canvas || WholeWindow || !(area == Scaler.Area());
  PixelRect changed;
  if (graphics && ShownGraphics && !whole && Shown.width == kScreenWidth &&
      Scaler.SourceWidth() == kScreenWidth) {
    // In the graphics mode only the bytes that changed since the last
    // present are turned into pixels (a key in a round changes a few rows).
    ByteArea bytes = ChangedGraphics(ShownMemory, VideoMemory);
    if (bytes.x1 > bytes.x0) RenderGraphics(Shown, bytes.x0, bytes.x1, bytes.y0, bytes.y1);
    changed = {4 * bytes.x0, bytes.y0, 4 * (bytes.x1 - bytes.x0), bytes.y1 - bytes.y0};
  } else {
    Picture picture = RenderScreen(cursor);
    whole = whole || picture.width != Shown.width || picture.height != Shown.height ||
            Scaler.SourceWidth() != picture.width;
    changed = whole ? PixelRect{0, 0, picture.width, picture.height} : ChangedPart(Shown, picture);
    Shown = std::move(picture);
  }
  std::memcpy(ShownMemory, VideoMemory, kVideoBytes);
  ShownGraphics = graphics;
  if (!canvas) {  // minimised, or the window is going away: nothing to draw on
    Shown = Picture{};
    ShownGraphics = false;
    return;
  }
  if (changed.w == 0) {
    if (trace::On()) trace::Line("present none");
    return;
  }

  if (SDL_MUSTLOCK(canvas)) SDL_LockSurface(canvas);
  auto* pixels = static_cast<uint32_t*>(canvas->pixels);
  int pitch = canvas->pitch / 4;
  if (whole) {
    Scaler.Setup(Shown.width, Shown.height, area, Filter);
    SDL_FillRect(canvas, nullptr, SDL_MapRGB(canvas->format, 0, 0, 0));
  }
  Scaler.Draw(Shown, changed.x, changed.y, changed.x + changed.w, changed.y + changed.h, pixels,
              pitch, FormatOf(canvas->format));
  if (SDL_MUSTLOCK(canvas)) SDL_UnlockSurface(canvas);

  PixelRect cover = whole ? PixelRect{0, 0, canvas->w, canvas->h}
                          : Scaler.CoverOf(changed.x, changed.y, changed.x + changed.w,
                                           changed.y + changed.h);
  SDL_Rect rect{cover.x, cover.y, cover.w, cover.h};
  if (canvas != surface) SDL_BlitSurface(canvas, &rect, surface, &rect);
  if (whole)
    SDL_UpdateWindowSurface(Window);
  else
    SDL_UpdateWindowSurfaceRects(Window, &rect, 1);
  WholeWindow = false;
  if (trace::On())
    trace::Line("present %d %d %d %d%s", rect.x, rect.y, rect.w, rect.h, whole ? " whole" : "");
}

}  // namespace

namespace video {

bool Open(const HostSettings& settings, std::string& error) {
  // Our own blow-up into the window's surface, not an OpenGL texture behind
  // it (see the top of this file). SDL_FRAMEBUFFER_ACCELERATION=1 in the
  // environment still wins, for whoever wants to compare.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A desktop-fullscreen game that another window covers stays where it is.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  x_errors::Trap();
  int failed;
  {
    QuietStderr quiet;
    failed = SDL_InitSubSystem(SDL_INIT_VIDEO);
  }
  if (failed != 0) {
    error = SDL_GetError();
    return false;
  }
  // With no display SDL falls back on drivers that show nothing; a game
  // nobody can see must not run on unless someone asked for just that.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  bool invisible = driver && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0);
  if (invisible && !(asked && SDL_strcasecmp(asked, driver) == 0)) {
    error = "no display found";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  MonitorAspect = settings.monitor_aspect;
  Filter = settings.sharp ? ScaleFilter::Sharp : ScaleFilter::Nearest;
  int scale = settings.scale;
  if (scale == 0) {
    SDL_Rect usable{0, 0, 1024, 768};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) SDL_GetDisplayBounds(0, &usable);
    scale = ScaleForDisplay(usable.w, usable.h, MonitorAspect);
  }
  int w = 0, h = 0;
  WindowSizeForScale(scale, MonitorAspect, w, h);
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
  // The window as it was left last time, unless a setting gave the size.
  if (settings.window_w > 0 && settings.window_h > 0) {
    int min_w = 0, min_h = 0;
    WindowSizeForScale(1, MonitorAspect, min_w, min_h);
    w = std::max(settings.window_w, min_w);
    h = std::max(settings.window_h, min_h);
    if (settings.window_placed) x = settings.window_x, y = settings.window_y;
  }
  int made_w = w, made_h = h;
  if (settings.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // Where no window manager makes a window fullscreen (a bare X server, a
    // kiosk) it keeps the place and size it was made with: make it as large
    // as the display, in its corner. The size for leaving fullscreen is set
    // below.
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
      x = bounds.x, y = bounds.y;
      made_w = bounds.w, made_h = bounds.h;
    }
  }
  Window = SDL_CreateWindow("ФЛОКСИ", x, y, made_w, made_h, flags);
  if (!Window) {
    error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SetIcon(Window);
  if (settings.fullscreen) {
    SDL_SetWindowSize(Window, w, h);
    SDL_SetWindowPosition(Window, settings.window_placed ? settings.window_x : SDL_WINDOWPOS_CENTERED,
                          settings.window_placed ? settings.window_y : SDL_WINDOWPOS_CENTERED);
  }
  Windowed = {0, 0, w, h};
  if (!settings.fullscreen) SDL_GetWindowPosition(Window, &Windowed.x, &Windowed.y);
  int min_w = 0, min_h = 0;
  WindowSizeForScale(1, MonitorAspect, min_w, min_h);
  SDL_SetWindowMinimumSize(Window, min_w, min_h);
  // The pointer is the game's business (it never shows one); hidden over our
  // window only, never grabbed or moved.
  SDL_ShowCursor(SDL_DISABLE);
  SDL_StartTextInput();
  // The surface (shared memory with the X server) is made now, not in the
  // middle of the program's first wait.
  if (SDL_Surface* surface = SDL_GetWindowSurface(Window)) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    SDL_UpdateWindowSurface(Window);
  }
  ReadRefresh();
  WholeWindow = true;
  Shown = Picture{};
  ShownGraphics = false;
  PresentedOnce = false;
  if (trace::On())
    trace::Line("window %d %d scale %d refresh_us %llu driver %s", w, h, scale,
                static_cast<unsigned long long>(RefreshUs), SDL_GetCurrentVideoDriver());
  trace::Flush();  // whoever watches the trace knows at once that the window is up
  return true;
}

SDL_Window* TheWindow() { return Window; }

bool LeftAs(int& w, int& h, int& x, int& y, bool& fullscreen) {
  if (!Window) return false;
  fullscreen = SDL_GetWindowFlags(Window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (!fullscreen) {
    SDL_GetWindowSize(Window, &Windowed.w, &Windowed.h);
    SDL_GetWindowPosition(Window, &Windowed.x, &Windowed.y);
  }
  w = Windowed.w, h = Windowed.h, x = Windowed.x, y = Windowed.y;
  return w > 0 && h > 0;
}

void Close() {
  if (!Window) return;
  SDL_FreeSurface(Shadow);
  Shadow = nullptr;
  SDL_DestroyWindow(Window);
  Window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Due(uint64_t now_us) {
  if (!Window) return false;
  if (VideoChanged || WholeWindow || !PresentedOnce) return true;
  return CurrentVideoMode == VideoMode::Text && CursorOn(now_us) != ShownCursor;
}

uint64_t NextDueUs(uint64_t now_us) {
  if (!Window) return UINT64_MAX;
  if (Due(now_us)) return now_us < AnsweringUntilUs ? now_us : std::max(now_us, LastPresentUs + RefreshUs);
  if (CurrentVideoMode == VideoMode::Text) return (now_us / kBlinkHalfUs + 1) * kBlinkHalfUs;
  return UINT64_MAX;
}

void PresentIfDue(uint64_t now_us) {
  if (!Due(now_us)) return;
  if (PresentedOnce && now_us < LastPresentUs + RefreshUs && now_us >= AnsweringUntilUs) return;
  Present(now_us);
}

void InputCame(uint64_t now_us) { AnsweringUntilUs = now_us + kAnswerUs; }

void ProgramRests() { AnsweringUntilUs = 0; }

void ToggleFullscreen() {
  if (!Window) return;
  bool full = SDL_GetWindowFlags(Window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
  SDL_SetWindowFullscreen(Window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  WholeWindow = true;
  if (trace::On()) trace::Line("window fullscreen %d", full ? 0 : 1);
}

void OnWindowEvent(const SDL_Event& event) {
  switch (event.window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (Window && !(SDL_GetWindowFlags(Window) & SDL_WINDOW_FULLSCREEN_DESKTOP))
        SDL_GetWindowSize(Window, &Windowed.w, &Windowed.h);
      WholeWindow = true;
      break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
      WholeWindow = true;
      break;
    case SDL_WINDOWEVENT_MOVED:
      // Out of fullscreen only: that is where the next start puts the window.
      if (Window && !(SDL_GetWindowFlags(Window) & SDL_WINDOW_FULLSCREEN_DESKTOP))
        SDL_GetWindowPosition(Window, &Windowed.x, &Windowed.y);
      break;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
      ReadRefresh();
      WholeWindow = true;
      break;
    default:
      break;
  }
}

void PictureSizeInWindow(double& w, double& h) {
  w = h = 0;
  if (!Window) return;
  int win_w = 0, win_h = 0, px_w = 0, px_h = 0;
  SDL_GetWindowSize(Window, &win_w, &win_h);
  SDL_GetWindowSizeInPixels(Window, &px_w, &px_h);
  if (win_w <= 0 || px_w <= 0) return;
  PixelRect area = FitPicture(px_w, px_h, MonitorAspect);
  w = double(area.w) * win_w / px_w;
  h = double(area.h) * win_h / px_h;
}

}  // namespace video
