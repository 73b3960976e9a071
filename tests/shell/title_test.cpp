// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/title.h"

#include <gtest/gtest.h>

#include "platform/graphics/graph.h"
#include "platform/pc/video.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

TEST(ShowTitle, DrawsSixCentredLinesThenTheFanfareThenTakesOneKey) {
  struct Line {
    int x, y, len, halo, ink;
  } lines[] = {{120, 5, 5, 1, 0},   {96, 35, 8, 3, 2},    {80, 65, 10, 1, 0},
               {64, 95, 12, 1, 0},  {104, 125, 7, 1, 0},  {112, 155, 6, 3, 2}};
  uint64_t returned_at = 0;
  ResetGraphLibrary();
  RunWithScript({"wait 1000", "key a", "key b", "wait 10000"}, [&] {
    int16_t d = CGA, m = CGAC0;
    InitGraph(d, m, "");
    SetTextStyle(SmallFont, HorizDir, 1);
    SetUserCharSize(3, 1, 3, 1);
    SoundOn = 1;
    ShowTitle();
    returned_at = ScriptNowUs();
  });
  // The key pressed during the tune ends the title as soon as the tune is over.
  EXPECT_EQ(returned_at, 4480000u);
  EXPECT_EQ(LastKey, 'a');
  ASSERT_FALSE(ScriptSpeakerLog().empty());
  EXPECT_EQ(ScriptSpeakerLog().front().hz, 147);
  for (const Line& l : lines) {
    // Within each line's band: the ink, the halo, and nothing left of the halo's edge at x - 1.
    int ink = 0, halo = 0, stray = 0;
    for (int y = l.y - 1; y <= l.y + 31; ++y)
      for (int x = 0; x < 320; ++x) {
        int p = GetPixel(x, y);
        if (p == 0 && l.ink != 0) continue;
        if (x < l.x - 1) stray += p != 0;
        if (p == l.ink && l.ink != 0) ++ink;
        if (p == l.halo) ++halo;
      }
    EXPECT_GT(halo, 20) << l.y;
    if (l.ink) {
      EXPECT_GT(ink, 10) << l.y;
    }
    EXPECT_EQ(stray, 0) << l.y;
  }
}

TEST(StartUp, WithoutParametersTheTitleComesWithSoundAndAnExtendedKeysScanCodeIsLost) {
  ResetGraphLibrary();
  GameMode = 0;
  int code = RunWithScript({"wait 100", "key F1", "wait 6000", "type Й"}, [] { Main(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(SoundOn, 1);
  // F1's scan code 59 reached the menu as the plain ";", which starts nothing.
  EXPECT_EQ(GameMode, 0);
}

}  // namespace
