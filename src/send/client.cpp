// SPDX-License-Identifier: GPL-2.0-or-later
#include "send/client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace hall_client {

namespace {

// More than any answer of the hall needs; a longer one is not read to its end.
constexpr std::size_t kLargestAnswer = 64 * 1024;
// A Retry-After further off than this is taken as this: the outbox tries again
// within the hour whatever a confused hall says.
constexpr long kLongestRetryAfterS = 3600;

struct Easy {
  std::unique_ptr<CURL, void (*)(CURL*)> handle{curl_easy_init(), curl_easy_cleanup};
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers{nullptr, curl_slist_free_all};
  std::string body;
  bool too_long = false;
  char error[CURL_ERROR_SIZE] = {};
};

size_t TakeBody(char* data, size_t size, size_t count, void* user) {
  Easy* e = static_cast<Easy*>(user);
  const size_t n = size * count;
  if (e->body.size() + n > kLargestAnswer) {
    e->too_long = true;
    return 0;  // ends the transfer
  }
  e->body.append(data, n);
  return n;
}

void AddHeader(Easy& e, const std::string& line) {
  curl_slist* list = curl_slist_append(e.headers.get(), line.c_str());
  if (list) {
    (void)e.headers.release();
    e.headers.reset(list);
  }
}

// A POST of raw bytes, all of them at once (a replay or a round's end is
// small), with the challenge's token when there is one.
void PostBytes(Easy& e, const std::string& token, std::span<const uint8_t> bytes) {
  CURL* h = e.handle.get();
  AddHeader(e, "Content-Type: application/octet-stream");
  AddHeader(e, "Expect:");
  if (!token.empty()) AddHeader(e, "Floksi-Challenge: " + token);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.headers.get());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, bytes.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
}

// What every request of ours is: to this address only, http or https only,
// no redirect followed anywhere, certificates checked, bounded in time and
// in what it reads, and never a signal (it runs beside the game's threads).
bool SetUp(Easy& e, const std::string& url, const Timeouts& t) {
  CURL* h = e.handle.get();
  if (!h) return false;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, t.connect_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, t.whole_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A name still being looked up when a request is given up is left to its
  // thread: neither the start nor the end of the program waits for it.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "floksi/" FLOKSI_VERSION);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, TakeBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &e);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, e.error);
  return true;
}

// Runs the request to its end, or until `interrupt` says stop. The curl code.
CURLcode Perform(Easy& e, Interrupt* interrupt) {
  if (!interrupt || interrupt->wake_fd < 0) return curl_easy_perform(e.handle.get());
  std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi{curl_multi_init(), curl_multi_cleanup};
  if (!multi) return CURLE_OUT_OF_MEMORY;
  curl_multi_add_handle(multi.get(), e.handle.get());
  CURLcode result = CURLE_ABORTED_BY_CALLBACK;
  for (;;) {
    if (interrupt->stop && interrupt->stop->load()) break;
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      CURLMsg* m = curl_multi_info_read(multi.get(), &left);
      result = m && m->msg == CURLMSG_DONE ? m->data.result : CURLE_FAILED_INIT;
      break;
    }
    curl_waitfd wake{interrupt->wake_fd, CURL_WAIT_POLLIN, 0};
    curl_multi_poll(multi.get(), &wake, 1, 1000, nullptr);
    if (wake.revents & CURL_WAIT_POLLIN) {
      char bytes[64];
      while (::read(interrupt->wake_fd, bytes, sizeof bytes) > 0) {
      }
      interrupt->woken = true;
    }
  }
  curl_multi_remove_handle(multi.get(), e.handle.get());
  return result;
}

// Retry-After in seconds, or as a date; -1 when there is none we can read.
long RetryAfterSeconds(CURL* h) {
  curl_header* header = nullptr;
  if (curl_easy_header(h, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
    return -1;
  const std::string value = header->value;
  char* end = nullptr;
  long seconds = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || seconds < 0) {
    const time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return -1;
    seconds = static_cast<long>(when - std::time(nullptr));
    if (seconds < 0) seconds = 0;
  }
  return seconds > kLongestRetryAfterS ? kLongestRetryAfterS : seconds;
}

std::string Words(const Easy& e, CURLcode code) {
  if (e.too_long) return "the hall's answer is longer than any it gives";
  return e.error[0] ? std::string(e.error) : std::string(curl_easy_strerror(code));
}

// A string field of a JSON object, or empty.
std::string Field(const nlohmann::json& j, const char* name) {
  if (!j.is_object()) return std::string();
  auto it = j.find(name);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void StartUp() { curl_global_init(CURL_GLOBAL_DEFAULT); }

std::string Endpoint(const std::string& hall_url, const char* path) {
  std::string base = hall_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + path;
}

std::optional<Challenge> FetchChallenge(const std::string& hall_url, const Timeouts& timeouts,
                                        std::string& why) {
  Easy e;
  if (!SetUp(e, Endpoint(hall_url, "/api/challenge"), timeouts)) {
    why = "libcurl could not start";
    return std::nullopt;
  }
  AddHeader(e, "Accept: application/json");
  curl_easy_setopt(e.handle.get(), CURLOPT_HTTPHEADER, e.headers.get());
  CURLcode code = Perform(e, nullptr);
  if (code != CURLE_OK) {
    why = Words(e, code);
    return std::nullopt;
  }
  long status = 0;
  curl_easy_getinfo(e.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    why = "the hall answered " + std::to_string(status);
    return std::nullopt;
  }
  nlohmann::json j = nlohmann::json::parse(e.body, nullptr, false);
  Challenge c;
  c.token = Field(j, "token");
  auto seed = j.is_object() ? j.find("seed") : j.end();
  // The token goes into a header line: nothing that could end it or start another.
  bool token_fits = !c.token.empty() && c.token.size() <= 1024;
  for (unsigned char ch : c.token)
    if (ch <= ' ' || ch >= 127) token_fits = false;
  if (!token_fits || seed == j.end() || !seed->is_number_unsigned() ||
      seed->get<uint64_t>() > UINT32_MAX) {
    why = "the hall's challenge is not one: " + e.body.substr(0, 200);
    return std::nullopt;
  }
  c.seed = static_cast<uint32_t>(seed->get<uint64_t>());
  return c;
}

SubmitAnswer SubmitReplay(const std::string& hall_url, std::span<const uint8_t> bytes,
                          const std::string& token, const Timeouts& timeouts,
                          Interrupt* interrupt) {
  SubmitAnswer a;
  Easy e;
  if (!SetUp(e, Endpoint(hall_url, "/api/replays"), timeouts)) {
    a.reason = "libcurl could not start";
    return a;
  }
  CURL* h = e.handle.get();
  AddHeader(e, "Accept: application/json");
  PostBytes(e, token, bytes);
  CURLcode code = Perform(e, interrupt);
  if (code != CURLE_OK) {
    a.reason = Words(e, code);
    return a;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = e.body;
  nlohmann::json j = nlohmann::json::parse(e.body, nullptr, false);
  if (a.status == 200 || a.status == 202) {
    a.id = Field(j, "id");
    a.state = Field(j, "state");
    if (!a.id.empty() && !a.state.empty()) {
      a.sent = Sent::Acknowledged;
    } else {
      a.reason = "the hall answered " + std::to_string(a.status) + " without an id and a state";
    }
    return a;
  }
  a.reason = Field(j, "error");
  if (a.reason.empty()) a.reason = "the hall answered " + std::to_string(a.status);
  if (a.status == 400 || a.status == 413) {
    if (a.status == 413 && Field(j, "error").empty()) a.reason = "the file is larger than the hall takes";
    a.sent = Sent::Refused;
  } else if (a.status == 429 || a.status == 503) {
    a.retry_after_s = RetryAfterSeconds(h);
  }
  return a;
}

bool SendRoundEnd(const std::string& hall_url, const std::string& token, std::span<const uint8_t> bytes,
                  const Timeouts& timeouts, std::string& why) {
  Easy e;
  if (!SetUp(e, Endpoint(hall_url, "/api/challenge/end"), timeouts)) {
    why = "libcurl could not start";
    return false;
  }
  PostBytes(e, token, bytes);
  CURLcode code = Perform(e, nullptr);
  if (code != CURLE_OK) {
    why = Words(e, code);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(e.handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return true;
  nlohmann::json j = nlohmann::json::parse(e.body, nullptr, false);
  why = Field(j, "error");
  if (why.empty()) why = "the hall answered " + std::to_string(status);
  return false;
}

}  // namespace hall_client
