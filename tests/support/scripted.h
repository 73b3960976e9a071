// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a piece of the program on the scripted host with a script given inline.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/graphics/graph.h"
#include "hosts/script/host_script.h"

inline std::vector<ScriptCommand> ParseLines(const std::vector<const char*>& lines) {
  std::vector<ScriptCommand> out;
  int n = 0;
  for (const char* l : lines) {
    ScriptCommand c;
    std::string error;
    EXPECT_TRUE(ParseScriptLine(l, ++n, c, error)) << l << ": " << error;
    out.push_back(c);
  }
  return out;
}

// Runs `program` fed by `lines`; gives its exit code (0 when it simply returned).
// As in floksi-script, the program may run on for 1 s of virtual time after the
// last command and is then stopped with 124: end a script with a long enough
// wait when the piece under test takes longer.
inline int RunWithScript(const std::vector<const char*>& lines, const std::function<void()>& program,
                         MachineSetup setup = {}) {
  ListSource source(ParseLines(lines));
  ScriptRun run;
  run.machine = setup;
  run.source = &source;
  return RunScripted(run, program);
}

// The graphics mode as InitGraph leaves it, from a fresh library.
inline void EnterGraphics() {
  ResetGraphLibrary();
  int16_t driver = CGA, mode = CGAC0;
  InitGraph(driver, mode, "");
}

// A start with a command-line parameter: no title, the sound off.
inline MachineSetup Quiet() {
  MachineSetup s;
  s.parameters = {"q"};
  return s;
}
