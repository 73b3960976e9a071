// SPDX-License-Identifier: GPL-2.0-or-later
// What the core's tests share: a database in a temporary folder, replays
// made to order, and a stand-in verifier that takes its verdict from them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>

#include "../temp_dir.h"
#include "hall/service.h"
#include "hall/service_testing.h"

namespace hall_test {

// Bytes shaped as a replay (magic, format, check) around `payload`.
inline std::string ShapedReplay(const std::string& payload, unsigned format = 2) {
  std::string bytes = "FLOKSIRP";
  bytes += static_cast<char>(format & 0xff);
  bytes += static_cast<char>(format >> 8);
  bytes += payload;
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  for (int i = 0; i < 8; ++i) bytes += static_cast<char>(hash >> (8 * i));
  return bytes;
}

// A replay whose stand-in verdict is written in it: the verifier's facts
// for a round of `game` with `result` (hundredths or points) by `name`.
inline std::string ReplayOf(const std::string& game, std::int64_t result, const std::string& name,
                            const std::string& state = "listed", const std::string& trust = "verified") {
  nlohmann::ordered_json j = {{"state", state},
                              {"trust", trust},
                              {"facts",
                               {{"game", game},
                                {"rank", 3},
                                {"debut", 1},
                                {"score", game == "score" ? result : 100},
                                {"time", game == "speed" ? result : 4000},
                                {"rows", game == "speed" ? 20 : 5},
                                {"name", name},
                                {"date", "2026-12-25"},
                                {"rules", 1},
                                {"version", "0.1"}}}};
  return ShapedReplay(j.dump());
}

// The stand-in: reads the verdict the bytes carry (ReplayOf).
inline hall::HallVerdict VerdictCarried(std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>&) {
  hall::HallVerdict v;
  std::string text(bytes.begin() + 10, bytes.end() - 8);
  auto j = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!j.is_object()) {
    v.reason = "not a test replay";
    return v;
  }
  std::string state = j.value("state", "refused");
  v.state = state == "listed" ? hall::VerdictState::listed
          : state == "held"   ? hall::VerdictState::held
                              : hall::VerdictState::refused;
  v.reason = state == "held" ? "pressed keys faster than a hand" : state == "refused" ? "forged" : "";
  v.trust = v.state == hall::VerdictState::refused ? "" : j.value("trust", "verified");
  v.facts = j["facts"];
  return v;
}

inline hall::Request Get(const std::string& path, const std::string& query = "") {
  hall::Request r;
  r.method = "GET";
  r.path = path;
  r.query = query;
  r.peer = "127.0.0.1";
  return r;
}

inline hall::Request Post(const std::string& path, const std::string& body, const std::string& peer = "127.0.0.1") {
  hall::Request r;
  r.method = "POST";
  r.path = path;
  r.body = body;
  r.peer = peer;
  return r;
}

inline nlohmann::json Body(const hall::Response& r) { return nlohmann::json::parse(r.body, nullptr, false); }

inline std::string HeaderOf(const hall::Response& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "";
}

// Sends a replay and waits (at most 20 s) until its verdict is in; its id.
// The verdict is seen in the database a moment before the hall has counted
// its change (and dropped what it kept of the tables): a new one is waited
// for until both have happened, as a client on the network always sees.
inline std::string SendAndWait(hall::Hall& hall, const std::string& bytes) {
  const std::uint64_t changes = hall::TableChangesOf(hall);
  hall::Response sent = hall::Handle(hall, Post("/api/replays", bytes));
  EXPECT_TRUE(sent.status == 202 || sent.status == 200) << sent.status << " " << sent.body;
  std::string id = Body(sent).value("id", "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string state = Body(hall::Handle(hall, Get("/api/replays/" + id))).value("state", "");
    const bool counted = sent.status != 202 || hall::TableChangesOf(hall) != changes;
    if (state != "queued" && state != "verifying" && counted) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "no verdict for " << id;
  return id;
}

}  // namespace hall_test
