// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/menu.h"

#include <gtest/gtest.h>

#include "platform/graphics/graph.h"
#include "platform/pc/video.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

// The bar colour of a selector label, read where no letter reaches.
int LabelBar(int16_t value, int16_t field) {
  return GetPixel((field == 1 ? 103 : 160) + 54, 11 * value + 63);
}

// Runs the start-up (menu on screen), then `body`.
void InMenu(const std::function<void()>& body, const std::vector<const char*>& script = {"wait 5000"}) {
  ResetGraphLibrary();
  RunWithScript(script, [&] {
    StartUp();
    body();
  }, Quiet());
}

TEST(DrawMenu, ShowsBothChosenValuesWithoutFocus) {
  InMenu([] {
    Rank = 5;
    Debut = 9;
    SelectedField = 2;
    DrawMenu();
    for (int16_t v = 1; v <= 12; ++v) {
      EXPECT_EQ(LabelBar(v, 1), v == 5 ? 1 : 3) << v;
      EXPECT_EQ(LabelBar(v, 2), v == 9 ? 1 : 3) << v;
    }
  });
}

TEST(HandleMenuKey, StepsWrapAndSwitchFields) {
  struct Case {
    std::vector<uint8_t> keys;
    int16_t rank, debut, field;
  } cases[] = {
      {{72}, 12, 1, 1},               // Up on 1 gives 12
      {{80}, 2, 1, 1},                // the first step acts on the rank
      {{77, 72}, 1, 12, 2},           // Right, then Up on the debut
      {{75, 75}, 1, 1, 1},            // two presses come back
      {{77, 80, 80, 75, 80}, 2, 3, 1},
  };
  for (const Case& c : cases) {
    InMenu([&] {
      for (uint8_t k : c.keys) {
        LastKey = k;
        HandleMenuKey();
      }
      EXPECT_EQ(Rank, c.rank);
      EXPECT_EQ(Debut, c.debut);
      EXPECT_EQ(SelectedField, c.field);
      // The focused value shows state 1, the other chosen one state 2.
      EXPECT_EQ(LabelBar(FieldValue[SelectedField], SelectedField), 2);
      EXPECT_EQ(LabelBar(FieldValue[3 - SelectedField], 3 - SelectedField), 1);
    });
  }
  InMenu([] {
    Rank = 12;
    LastKey = 80;
    HandleMenuKey();
    EXPECT_EQ(Rank, 1);  // Down on 12 gives 1
  });
}

TEST(HandleMenuKey, ClicksAtTheOldValuesPitchOnlyWhileItsLabelIsRedrawn) {
  for (int16_t sound : {1, 0}) {
    InMenu([&] {
      SoundOn = sound;
      Rank = 4;
      LastKey = 80;
      HandleMenuKey();
    });
    const auto& log = ScriptSpeakerLog();
    // With the parameter the start-up itself is silent, so this is the step's own tone.
    if (sound == 0) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 2u);
      EXPECT_EQ(log[0].hz, 4 * 35 + 50);
      EXPECT_FALSE(log[1].on);
      EXPECT_EQ(log[0].us, log[1].us);  // drawing takes no virtual time
    }
  }
}

TEST(MainMenu, TheMouseStandsInForTheArrows) {
  // Down past the threshold twice: the rank goes to 3.
  ResetGraphLibrary();
  RunWithScript({"wait 100", "mouse move 0 30", "wait 10", "mouse move 0 30", "wait 10",
                 "type Й"},
                [] { Main(); }, Quiet());
  EXPECT_EQ(Rank, 3);
}

}  // namespace
