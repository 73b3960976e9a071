// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/base/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Sets the two variables for one case and puts them back after.
class Environment {
 public:
  // A null argument unsets the variable, while "" sets it to an empty string, so a case can ask
  // for either. Each old value is saved before its variable is changed.
  Environment(const char* state, const char* home) {
    Save("XDG_STATE_HOME", state, old_state_, had_state_);
    Save("HOME", home, old_home_, had_home_);
  }
  ~Environment() {
    Restore("XDG_STATE_HOME", old_state_, had_state_);
    Restore("HOME", old_home_, had_home_);
  }

 private:
  static void Save(const char* name, const char* value, std::string& old, bool& had) {
    const char* now = std::getenv(name);
    // An unset variable and an empty one would both leave `old` as "", so the flag is what lets
    // Restore tell them apart.
    had = now != nullptr;
    // The text is copied at once, because the setenv below may overwrite or free what getenv's
    // pointer refers to.
    if (now) old = now;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static void Restore(const char* name, const std::string& old, bool had) {
    if (had)
      setenv(name, old.c_str(), 1);
    else
      unsetenv(name);
  }
  std::string old_state_, old_home_;
  bool had_state_ = false, had_home_ = false;
};

TEST(XdgDirectory, AnAbsoluteValueCountsARelativeOneIsIgnored) {
  struct Case {
    const char* state;
    const char* home;
    const char* want;
  } cases[] = {
      {"/srv/state", "/home/p", "/srv/state"},
      {"state", "/home/p", "/home/p/.local/state"},    // relative: as if not set
      {"./state", "/home/p", "/home/p/.local/state"},
      {"", "/home/p", "/home/p/.local/state"},
      {nullptr, "/home/p", "/home/p/.local/state"},
      {nullptr, "home", ""},                            // a relative HOME is no home
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    // `env` lives for one pass of the loop, so its destructor puts the real values back before the
    // next case saves them.
    Environment env(c.state, c.home);
    EXPECT_EQ(XdgDirectory("XDG_STATE_HOME", ".local/state"), c.want)
        << (c.state ? c.state : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

}  // namespace
