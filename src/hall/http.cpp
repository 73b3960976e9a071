// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/http.h"

#include <http_parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <restinio/all.hpp>

#include "hall/log.h"
#include "hall/metrics.h"
#include "hall/senders.h"
#include "hall/static_files.h"
#include "hall/wire.h"

namespace hall {
// Answers written as their WireAnswer has them (see below).
struct WireOutput {};
}  // namespace hall

// The library's builder for an answer already made into bytes: it takes the
// connection as the library's own builders do and hands it the bytes by
// reference, with no head of its own to make. A kept answer is so written
// to everyone who asks for it without being copied or made again.
template <>
class restinio::response_builder_t<hall::WireOutput> final {
 public:
  // The status is the answer's own, in its bytes.
  response_builder_t(const http_status_line_t&, impl::connection_handle_t connection, request_id_t request_id,
                     bool keep_alive)
      : connection_(std::move(connection)), request_id_(request_id), keep_alive_(keep_alive) {}
  response_builder_t(response_builder_t&&) noexcept = default;
  response_builder_t& operator=(response_builder_t&&) noexcept = default;
  response_builder_t(const response_builder_t&) = delete;
  response_builder_t& operator=(const response_builder_t&) = delete;
  ~response_builder_t() = default;

  response_builder_t& set_answer(std::shared_ptr<const hall::WireAnswer> answer, bool head_only) & {
    answer_ = std::move(answer);
    head_only_ = head_only;
    return *this;
  }
  response_builder_t&& set_answer(std::shared_ptr<const hall::WireAnswer> answer, bool head_only) && {
    return std::move(set_answer(std::move(answer), head_only));
  }

  request_handling_status_t done() {
    if (!connection_ || !answer_) throw exception_t{"an answer is given once, and only once it is set"};
    const hall::WireAnswer::Pieces pieces = answer_->Get(keep_alive_, head_only_);
    const std::size_t status_line_size = answer_->StatusLineSize();
    writable_items_container_t items;
    items.reserve(pieces.count);
    // Each piece keeps the whole answer alive, by the answer's own count.
    for (std::size_t i = 0; i < pieces.count; ++i)
      items.emplace_back(std::shared_ptr<const hall::WireAnswer::Bytes>(answer_, pieces.piece[i]));
    answer_.reset();
    write_group_t group{std::move(items)};
    // Marks the group as an answer's start, which the library keeps apart
    // from the answer before it.
    group.status_line_size(status_line_size);
    auto connection = std::move(connection_);
    connection->write_response_parts(
        request_id_, response_output_flags_t{response_parts_attr_t::final_parts, response_connection_attr(keep_alive_)},
        std::move(group));
    return request_accepted();
  }

 private:
  impl::connection_handle_t connection_;
  request_id_t request_id_;
  bool keep_alive_;
  std::shared_ptr<const hall::WireAnswer> answer_;
  bool head_only_ = false;
};

namespace hall {
namespace {

// ---- one reading of every request ----
//
// RESTinio refuses what it cannot read, or what is over its limits, by
// closing the connection without a word, and it lets a client that asked
// "Expect: 100-continue" wait. A client is owed the reason, and the answer
// must come in its turn: after the answers to the requests sent before it.
//
// So the bytes of each connection pass a Gate before the library sees any
// of them. The Gate reads each request with the same parser the library
// uses (http_parser, with the library's own limits or tighter ones), so the
// two can never read a head differently: the Gate hands a request's head on
// only once it has read it whole and found nothing wrong, and a request's
// bytes only up to its end. The library answers one request before it reads
// the next (one request in flight at a time), so when it asks for bytes of a
// new request every answer before it has been written: that is when the
// Gate reads the next request, and when it may write a refusal, or a
// "100 Continue", straight to the socket and in order.
//
// On top of the parser, a head is read strictly: every line ends in CR LF,
// no other control character, no line folded onto the one before. The
// parser would take some of these; a proxy in front of the hall might read
// them another way, and a request read two ways is how requests are
// smuggled past a proxy.

// What the Gate refuses beyond: the settings' limits on a request.
struct ReadLimits {
  std::size_t url_bytes = 8192;
  std::size_t field_name_bytes = 256;
  std::size_t field_bytes = 8192;
  std::size_t field_count = 64;
};

// A head's bytes the Gate holds at most while it waits for its end: the
// parser's own bound on a head (80 KiB) and a little room.
constexpr std::size_t kMaxHeadBytes = (80 << 10) + 1024;

struct Refusal {
  int status = 0;  // 0: none
  const char* error = "";
};

class Gate {
 public:
  explicit Gate(const ReadLimits& limits) : limits_(limits) { Begin(); }

  // Bytes as they came from the client.
  void Take(const char* data, std::size_t size) { in_.append(data, size); }
  std::string& Bytes() { return in_; }

  // Reads what has come, as far as the request the library is reading
  // goes. Called only when the library asks for bytes.
  void Advance() {
    if (refusal_.status != 0) return;
    // The library has had the whole of the last request and asks for more:
    // it has answered that one, and the next request is read now.
    if (done_ && ready_ == 0) Begin();
    if (done_) return;
    if (in_head_) {
      if (!ScanHead()) return;
      if (head_end_ == 0) {
        Parse(in_.size());
        if (refusal_.status == 0 && in_.size() > kMaxHeadBytes)
          Refuse(431, "the head is over 80 KiB");
        return;
      }
      // The parser must find the head's end exactly where the strict
      // reading found it: not before its last byte, and at it.
      Parse(head_end_ - 1);
      if (refusal_.status != 0) return;
      if (!in_head_ || parsed_ != head_end_ - 1) return Refuse(400, "the head is not well formed");
      Parse(head_end_);
      if (refusal_.status != 0) return;
      if (in_head_ || parsed_ != head_end_) return Refuse(400, "the head is not well formed");
    }
    Parse(in_.size());
    if (refusal_.status == 0) ready_ = parsed_;
  }

  // Bytes of the request the library is reading that it may have.
  std::size_t Ready() const { return ready_; }
  // The first `n` of them were handed to the library.
  void Handed(std::size_t n) {
    in_.erase(0, n);
    ready_ -= n;
    parsed_ -= n;
    scanned_ = parsed_;
  }
  const Refusal& Refused() const { return refusal_; }
  // True once for a head that asked for "100 Continue" and has a body.
  bool OwesContinue() { return std::exchange(owes_continue_, false); }

 private:
  void Begin() {
    http_parser_init(&parser_, HTTP_REQUEST);
    parser_.data = this;
    in_head_ = true;
    done_ = false;
    scanned_ = parsed_;
    head_end_ = 0;
    line_empty_ = true;
    leading_ = true;
    cr_ = false;
    request_line_ = true;
    in_name_ = false;
    url_bytes_ = 0;
    field_count_ = 0;
    name_.clear();
    value_bytes_ = 0;
    expect_.clear();
    last_was_value_ = true;
    body_bytes_ = 0;
  }

  void Refuse(int status, const char* error) {
    if (refusal_.status == 0) refusal_ = {status, error};
  }

  // The strict reading of a head, from where it stopped to the bytes that
  // came; sets head_end_ (one past the last LF) when the head is whole.
  bool ScanHead() {
    for (; scanned_ < in_.size() && head_end_ == 0; ++scanned_) {
      const auto c = static_cast<unsigned char>(in_[scanned_]);
      if (cr_) {
        cr_ = false;
        if (c != '\n') return Refuse(400, "a CR in the head is not followed by LF"), false;
        // An empty line or two before the request line are passed over, as
        // the parser does; after it, an empty line ends the head.
        if (line_empty_ && !leading_) head_end_ = scanned_ + 1;
        if (in_name_) return Refuse(400, "a line of the head is no field"), false;
        if (!leading_) request_line_ = false;
        line_empty_ = true;
        continue;
      }
      if (c == '\r') {
        cr_ = true;
        continue;
      }
      if (c == '\n') return Refuse(400, "a line of the head ends in LF alone"), false;
      if ((c < 0x20 && c != '\t') || c == 0x7f) return Refuse(400, "a control character in the head"), false;
      if (line_empty_ && (c == ' ' || c == '\t'))
        return Refuse(400, "a line of the head begins with white space"), false;
      // A field's name is a token up to its colon: "Content-Length : 5"
      // is no Content-Length, and the parser would take it as a name.
      if (line_empty_ && !request_line_) in_name_ = true;
      if (in_name_ && c == ':') {
        if (line_empty_) return Refuse(400, "a header field has no name"), false;
        in_name_ = false;
      } else if (in_name_ && !IsTokenByte(c)) {
        return Refuse(400, "a header field's name is not a token"), false;
      }
      line_empty_ = false;
      leading_ = false;
    }
    return true;
  }

  static bool IsTokenByte(unsigned char c) {
    return std::isalnum(c) != 0 || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }

  void Parse(std::size_t until) {
    while (parsed_ < until && !done_ && refusal_.status == 0) {
      const std::size_t n = http_parser_execute(&parser_, &kSettings, in_.data() + parsed_, until - parsed_);
      parsed_ += n;
      if (refusal_.status != 0) return;
      const auto error = HTTP_PARSER_ERRNO(&parser_);
      if (error == HPE_PAUSED) {
        done_ = true;  // the request's end: the next is read in its turn
      } else if (error != HPE_OK) {
        Refuse(error == HPE_HEADER_OVERFLOW ? 431 : 400,
               error == HPE_HEADER_OVERFLOW ? "the head is over 80 KiB" : "the request is not well formed");
      } else if (n == 0) {
        return;
      }
    }
  }

  static Gate& Of(http_parser* p) { return *static_cast<Gate*>(p->data); }

  static int OnUrl(http_parser* p, const char*, std::size_t length) {
    Gate& g = Of(p);
    g.url_bytes_ += length;
    if (g.url_bytes_ <= g.limits_.url_bytes) return 0;
    g.Refuse(414, "the URL is too long");
    return -1;
  }

  static int OnField(http_parser* p, const char* at, std::size_t length) {
    Gate& g = Of(p);
    if (g.last_was_value_) {
      if (g.field_count_ == g.limits_.field_count) {
        g.Refuse(431, "too many header fields");
        return -1;
      }
      ++g.field_count_;
      g.name_.clear();
      g.value_bytes_ = 0;
      g.last_was_value_ = false;
    }
    if (g.name_.size() + length > g.limits_.field_name_bytes) {
      g.Refuse(431, "a header field's name is too long");
      return -1;
    }
    g.name_.append(at, length);
    return 0;
  }

  static int OnValue(http_parser* p, const char* at, std::size_t length) {
    Gate& g = Of(p);
    g.last_was_value_ = true;
    g.value_bytes_ += length;
    if (g.value_bytes_ > g.limits_.field_bytes) {
      g.Refuse(431, "a header field is too long");
      return -1;
    }
    if (g.in_head_ && SameName(g.name_, "expect")) g.expect_.append(at, length);
    return 0;
  }

  static int OnHeadersComplete(http_parser* p) {
    Gate& g = Of(p);
    g.in_head_ = false;
    const bool chunked = (p->flags & F_CHUNKED) != 0;
    const bool sized = p->content_length != ULLONG_MAX && p->content_length > 0;
    if (sized && p->content_length > kMaxBodyBytes) {
      g.Refuse(413, "the body is over 1 MiB");
      return -1;
    }
    // An upgrade's bytes after its head are no longer HTTP to the parser.
    if (p->upgrade != 0 && (sized || chunked)) {
      g.Refuse(400, "an upgrade with a body");
      return -1;
    }
    g.owes_continue_ = (sized || chunked) && SameName(Trim(g.expect_), "100-continue");
    return 0;
  }

  static int OnBody(http_parser* p, const char*, std::size_t length) {
    Gate& g = Of(p);
    g.body_bytes_ += length;
    if (g.body_bytes_ <= kMaxBodyBytes) return 0;
    g.Refuse(413, "the body is over 1 MiB");
    return -1;
  }

  static int OnMessageComplete(http_parser* p) {
    http_parser_pause(p, 1);
    return 0;
  }

  static bool SameName(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
    return true;
  }
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  static constexpr http_parser_settings kSettings = {
      nullptr, OnUrl, nullptr, OnField, OnValue, OnHeadersComplete, OnBody, OnMessageComplete, nullptr, nullptr};

  const ReadLimits& limits_;
  http_parser parser_{};
  std::string in_;             // come from the client, not yet handed on
  std::size_t parsed_ = 0;     // of in_, read by the parser
  std::size_t ready_ = 0;      // of in_, judged and the library's to have
  std::size_t scanned_ = 0;    // of in_, read strictly (in a head)
  std::size_t head_end_ = 0;   // one past the head's last byte; 0: not yet
  bool in_head_ = true, done_ = false;
  bool line_empty_ = true, leading_ = true, cr_ = false;
  bool request_line_ = true, in_name_ = false;
  std::size_t url_bytes_ = 0, field_count_ = 0, value_bytes_ = 0;
  std::uint64_t body_bytes_ = 0;
  bool last_was_value_ = true;
  std::string name_, expect_;
  bool owes_continue_ = false;
  Refusal refusal_;
};

// The answer to a request the Gate refused; the connection closes after it.
std::string RefusalText(const Refusal& refusal) {
  std::string body = "{\"error\": \"" + std::string(refusal.error) + "\"}";
  return "HTTP/1.1 " + std::to_string(refusal.status) + " " + ReasonPhrase(refusal.status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
}

// ---- connections a sender may hold ----
//
// A stranger who opens connections and sends nothing holds each for the
// read time, and opens them again as they are dropped: from a few
// addresses that is enough to fill max_connections, and every other client
// then waits in the kernel's backlog. So one address (one /64 of IPv6) may
// hold only so many at once; past that a new connection from it is closed
// as soon as it is accepted. A trusted proxy speaks for many and is held to
// max_connections alone. (The library's own IP blocker would refuse
// before the connection is made, but in 0.6.16 each connection it refuses
// keeps a place in the count of connections being accepted: past
// max_connections refusals the hall would take no connection at all.)
class PeerCounts {
 public:
  bool Take(const std::string& key, std::size_t cap) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t& n = counts_[key];
    if (n >= cap) return false;
    ++n;
    return true;
  }
  void Give(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = counts_.find(key);
    if (found != counts_.end() && --found->second == 0) counts_.erase(found);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> counts_;
};

// What every connection of one server reads its settings from: a service of
// its io_context, where the library makes each connection's socket. The
// count of connections an address holds is the whole hall's, one for all
// its servers: the kernel shares an address's connections out among them,
// and a count a server would let it have its share on each.
class Front : public asio::io_context::service {
 public:
  static inline asio::io_context::id id;
  explicit Front(asio::io_context& io) : asio::io_context::service(io) {}
  void shutdown() override {}

  ReadLimits limits;
  std::size_t per_address = 0;  // 0: no cap
  std::vector<std::string> trusted_proxies;
  PeerCounts* counts = nullptr;  // ServeHttp's, outliving every server
};

// The count an address is held to, or nothing for a trusted proxy or when
// there is no cap.
std::optional<std::string> CountedAs(const Front& front, const asio::ip::address& peer) {
  if (front.per_address == 0) return std::nullopt;
  asio::error_code ec;
  const std::optional<std::string> address = NormalAddress(peer.to_string(ec));
  if (!address) return "?";
  const auto& proxies = front.trusted_proxies;
  if (std::find(proxies.begin(), proxies.end(), *address) != proxies.end()) return std::nullopt;
  return AddressGroup(*address);
}

// One connection's place in its address's count, given back when it ends.
class PeerSlot {
 public:
  PeerSlot(PeerCounts& counts, std::string key) : counts_(&counts), key_(std::move(key)) {}
  PeerSlot(const PeerSlot&) = delete;
  PeerSlot& operator=(const PeerSlot&) = delete;
  ~PeerSlot() { counts_->Give(key_); }

 private:
  PeerCounts* counts_;
  std::string key_;
};

// ---- answers given once the library is out of the handler's way ----
//
// RESTinio 0.6.16 starts reading a connection's next request twice when a
// request's handler gives its answer before it returns: once as the handler
// returns (the answer is already on its way, so the connection has room for
// one more request) and again once the answer is written, and that second
// start empties its parser. A next request whose first bytes were read in
// between (the client had its answer and sent again at once, or sent it
// with the last one) is then read from its middle, a parse error, and the
// connection is closed without a word. An answer given after the handler
// has returned is one the library waits for before it reads on, and it
// reads on once.
//
// The library calls the handler only from within the completion of one of
// the socket's reads or writes, so WatchedSocket holds the answers given
// meanwhile and hands them to the library when that completion's own work
// is done: on the same thread and strand, with nothing in between.
// An answer with its body, or the head of one (HEAD): its Content-Length
// is the body's that GET would give.
using Answering = restinio::response_builder_t<WireOutput>;

void GiveAnswer(Answering& answer) { answer.done(); }

thread_local std::vector<Answering>* t_held_answers = nullptr;

class HeldAnswers {
 public:
  HeldAnswers() : outer_(t_held_answers) { t_held_answers = &held_; }
  HeldAnswers(const HeldAnswers&) = delete;
  HeldAnswers& operator=(const HeldAnswers&) = delete;
  ~HeldAnswers() { t_held_answers = outer_; }

  // Gives the answers held, in the order they were given.
  void Give() {
    t_held_answers = outer_;
    for (auto& answer : held_) {
      try {
        GiveAnswer(answer);
      } catch (const std::exception&) {
        // Only memory can run out here; the connection's time limit ends it.
      }
    }
    held_.clear();
  }

 private:
  std::vector<Answering> held_;
  std::vector<Answering>* outer_;
};

// A TCP socket for the library whose reads pass through a Gate. Made like
// the library's own TLS socket: the same calls, handed on, and their
// completions give the answers held while they ran (HeldAnswers).
class WatchedSocket {
 public:
  using socket_t = asio::ip::tcp::socket;
#if RESTINIO_ASIO_VERSION >= 101600
  using executor_type = restinio::default_asio_executor;
#endif
  explicit WatchedSocket(asio::io_context& io) : socket_(io), front_(&asio::use_service<Front>(io)) {}
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;
  // The library accepts into a socket of its pool, moves it out, and
  // accepts into the same one again: a moved-from asio socket is a fresh,
  // closed one. Reads begin only once the socket is in its connection,
  // which keeps it in place from then on (the Gate is made then).
  WatchedSocket(WatchedSocket&&) noexcept = default;
  WatchedSocket& operator=(WatchedSocket&&) noexcept = default;
  ~WatchedSocket() = default;

  socket_t& lowest_layer() { return socket_; }
  const socket_t& lowest_layer() const { return socket_; }
  auto get_executor() { return socket_.get_executor(); }
  auto remote_endpoint() const { return socket_.remote_endpoint(); }
  auto is_open() const { return socket_.is_open(); }
  template <typename... Args>
  void cancel(Args&&... args) { socket_.cancel(std::forward<Args>(args)...); }
  template <typename... Args>
  void shutdown(Args&&... args) { socket_.shutdown(std::forward<Args>(args)...); }
  template <typename... Args>
  void close(Args&&... args) { socket_.close(std::forward<Args>(args)...); }
  template <typename Buffers, typename Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    return socket_.async_write_some(
        buffers, asio::bind_executor(executor, [done = std::forward<Handler>(handler)](
                                                   const asio::error_code& ec, std::size_t size) mutable {
          HeldAnswers held;
          done(ec, size);
          held.Give();
        }));
  }

  template <typename Handler>
  void async_read_some(asio::mutable_buffer buffer, Handler&& handler) {
    if (!gate_) gate_ = std::make_unique<Gate>(front_->limits);
    Pump(buffer, std::forward<Handler>(handler), false);
  }

  // Takes the connection's place in its address's count; false when that
  // address holds as many as it may.
  bool TakePlace() {
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    if (ec) return false;
    std::optional<std::string> key = CountedAs(*front_, peer.address());
    if (!key) {
      open_.Open();
      return true;
    }
    if (!front_->counts->Take(*key, front_->per_address)) return false;
    place_ = std::make_unique<PeerSlot>(*front_->counts, std::move(*key));
    open_.Open();
    return true;
  }

 private:
  // A request the Gate refused, counted and logged (one sender's many summarised).
  void NoteRefusal(int status) {
    CountRefusal(status);
    asio::error_code ec;
    const auto peer = socket_.remote_endpoint(ec);
    const std::string address = ec ? std::string() : NormalAddress(peer.address().to_string(ec)).value_or("");
    Log(LogLine(LogLevel::info, "refused").Add("route", RoutePattern(Route::unread)).Add("status", status).From(
        AddressGroup(address), true));
  }

  // Most of a refused request's bytes read and dropped before the close,
  // so that the refusal is not lost to a reset from the unread ones.
  static constexpr std::size_t kDrainBytes = std::size_t{1} << 20;

  // The library's read completed, on its strand, the answers it gives held
  // (HeldAnswers); posted when called from within the read's start.
  template <typename Handler>
  void Complete(Handler&& handler, const asio::error_code& ec, std::size_t size, bool within_completion) {
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    auto run = [done = std::forward<Handler>(handler), ec, size]() mutable {
      HeldAnswers held;
      done(ec, size);
      held.Give();
    };
    if (within_completion)
      run();
    else
      asio::post(executor, std::move(run));
  }

  template <typename Handler>
  void Pump(asio::mutable_buffer buffer, Handler&& handler, bool within_completion) {
    Gate& gate = *gate_;
    gate.Advance();
    asio::error_code ignored;
    if (gate.Refused().status != 0) {
      if (!refusal_written_) {
        refusal_written_ = true;
        NoteRefusal(gate.Refused().status);
        const std::string text = RefusalText(gate.Refused());
        asio::write(socket_, asio::buffer(text), ignored);
        socket_.shutdown(socket_t::shutdown_send, ignored);
      }
      return Drain(std::forward<Handler>(handler), 0);
    }
    if (gate.OwesContinue()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(socket_, asio::buffer(kContinue.data(), kContinue.size()), ignored);
    }
    if (gate.Ready() > 0) {
      const std::size_t n = std::min(gate.Ready(), buffer.size());
      std::memcpy(buffer.data(), gate.Bytes().data(), n);
      gate.Handed(n);
      if (gate.Bytes().empty() && gate.Bytes().capacity() > (64 << 10)) gate.Bytes().shrink_to_fit();
      return Complete(std::forward<Handler>(handler), {}, n, within_completion);
    }
    // Nothing to hand on yet: more bytes from the client.
    std::string& in = gate.Bytes();
    const std::size_t had = in.size();
    in.resize(had + std::max<std::size_t>(buffer.size(), 4096));
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    socket_.async_read_some(
        asio::buffer(in.data() + had, in.size() - had),
        asio::bind_executor(executor, [this, buffer, had, done = std::forward<Handler>(handler)](
                                          const asio::error_code& ec, std::size_t size) mutable {
          std::string& in = gate_->Bytes();
          in.resize(had + (ec ? 0 : size));
          if (ec) return Complete(std::move(done), ec, 0, true);
          Pump(buffer, std::move(done), true);
        }));
  }

  // A refused request's bytes, read and dropped until the client stops or
  // enough came; then the library is told the connection ended.
  template <typename Handler>
  void Drain(Handler&& handler, std::size_t drained) {
    std::string& in = gate_->Bytes();
    if (drained >= kDrainBytes) {
      in.clear();
      in.shrink_to_fit();
      return Complete(std::forward<Handler>(handler), asio::error::eof, 0, false);
    }
    in.resize(16 << 10);
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    socket_.async_read_some(asio::buffer(in), asio::bind_executor(executor, [this, drained, done = std::forward<Handler>(handler)](
                                                                              const asio::error_code& ec,
                                                                              std::size_t size) mutable {
      if (ec) return Complete(std::move(done), ec == asio::error::operation_aborted ? ec : asio::error::eof, 0, true);
      Drain(std::move(done), drained + size);
    }));
  }

  socket_t socket_;
  Front* front_;
  std::unique_ptr<Gate> gate_;
  std::unique_ptr<PeerSlot> place_;
  OpenConnection open_;  // counted open from its start to its end
  bool refusal_written_ = false;
};

// What the library asks of a plain socket it does not know, found by
// argument lookup: nothing to prepare, and no TLS to show its listeners.
template <typename Connection, typename Start, typename Failed>
void prepare_connection_and_start_read(WatchedSocket& socket, Connection&, Start start, Failed failed) {
  if (socket.TakePlace())
    start();
  else
    failed(asio::error::connection_refused);
}
inline restinio::tls_socket_t* make_tls_socket_pointer_for_state_listener(WatchedSocket&) noexcept {
  return nullptr;
}

struct HallTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t> {
  static constexpr bool use_connection_count_limiter = true;
  using stream_socket_t = WatchedSocket;
};

// The io_context of a server. Connections still open when it stops live
// on in its waiting handlers, and each tells the acceptor's connection
// count when it goes: so the handlers are dropped while the server, and its
// acceptor, still live.
struct HallIo : asio::io_context {
  void DropWaitingWork() { shutdown(); }
};

// The threads that run one server's event loop (ServeHttp).
constexpr std::size_t kThreadsPerLoop = 3;

// SO_REUSEPORT: the servers of one hall listen on the same port, each with
// a socket of its own, and the kernel shares the connections out among
// them evenly. (One socket that all of them accepted from left a few
// threads with most of the connections: whichever was awake took them.)
// Only sockets of the same user can share a port so.
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

// The port the servers will share, bound by nobody else: a port some other
// program listens on is refused as it always was, a hall of the same user
// that shares its port the same way too. Port 0 is one the system names.
bool FreePort(const std::string& address, std::uint16_t port, std::uint16_t& got, std::string& why) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io);
  asio::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) {
    why = "not an address: " + ec.message();
    return false;
  }
  const asio::ip::tcp::endpoint at(ip, port);
  probe.open(at.protocol(), ec);
  if (!ec) probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) probe.bind(at, ec);
  if (ec) {
    why = "bind: " + ec.message();
    return false;
  }
  got = probe.local_endpoint(ec).port();
  return !ec;
}

// ---- requests and answers ----

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path's %XX decoded; false for a broken escape or a NUL.
bool DecodePath(std::string_view raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return false;
      int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    out += c;
  }
  return true;
}

// The answer is given after the handler has returned (HeldAnswers): held
// by the socket's completion that called the handler, or, were the handler
// ever called from elsewhere, posted to run after it.
restinio::request_handling_status_t Answer(asio::io_context& io, const restinio::request_handle_t& req,
                                           std::shared_ptr<const WireAnswer> wire, bool head_only) {
  Answering answer = req->create_response<WireOutput>().set_answer(std::move(wire), head_only);
  if (t_held_answers != nullptr)
    t_held_answers->push_back(std::move(answer));
  else
    asio::post(io, [answer = std::move(answer)]() mutable { GiveAnswer(answer); });
  return restinio::request_accepted();
}

restinio::request_handling_status_t Answer(asio::io_context& io, const restinio::request_handle_t& req,
                                           Response response, bool head_only) {
  return Answer(io, req, std::make_shared<const WireAnswer>(std::move(response)), head_only);
}

Response JsonError(int status, const std::string& error) {
  Response r;
  r.status = status;
  r.body = "{\"error\": \"" + error + "\"}";
  return r;
}

}  // namespace

int ServeHttp(Hall& hall, const ServerSettings& settings,
              const std::function<void(std::uint16_t port)>& listening, std::string& error) {
  const std::string page_dir = settings.page_dir;
  // A server and its event loop for every three threads, all on one port
  // (ReusePort): a connection's reads, its answers and its writes stay with
  // the loop that accepted it. With one loop for all the threads, they
  // spent more time waking each other and waiting for the loop's lock than
  // answering; with a loop a thread, a thread the machine put aside held up
  // every connection of its loop until it ran again. Three threads a loop
  // share little and stand in for each other. The connections allowed are
  // shared out, so that all of them together allow max_connections: a
  // server that has its share takes no more until one of its own closes,
  // and a connection the kernel gave it waits until then.
  const std::size_t threads = std::max<std::size_t>(1, settings.http_threads);
  const std::size_t count =
      std::min((threads + kThreadsPerLoop - 1) / kThreadsPerLoop, std::max<std::size_t>(1, settings.max_connections));
  struct Loop {
    HallIo io;
    std::optional<restinio::http_server_t<HallTraits>> server;
  };
  // Declared before the loops: the connections a loop still holds when it
  // is dropped give their places back to it.
  PeerCounts peer_counts;
  std::vector<std::unique_ptr<Loop>> loops;
  std::uint16_t port = 0;
  if (std::string why; !FreePort(settings.listen_address, settings.listen_port, port, why)) {
    error = "cannot listen on " + settings.listen_address + ":" + std::to_string(settings.listen_port) + ": " + why;
    return 1;
  }
  for (std::size_t i = 0; i < count && error.empty(); ++i) {
    auto& loop = *loops.emplace_back(std::make_unique<Loop>());
    Front& front = asio::use_service<Front>(loop.io);
    front.limits.url_bytes = settings.max_url_bytes;
    front.limits.field_bytes = settings.max_field_bytes;
    front.limits.field_count = settings.max_field_count;
    front.per_address = settings.max_connections_per_address;
    front.trusted_proxies = settings.hall.trusted_proxies;
    front.counts = &peer_counts;
    auto handler = [&hall, &io = loop.io, page_dir](const restinio::request_handle_t& req) {
      const auto started = std::chrono::steady_clock::now();
      const auto& head = req->header();
      const bool head_only = head.method() == restinio::http_method_head();
      // The answers kept for everyone go out as they are, before anything of
      // the request is copied. A path they are under only once decoded goes
      // the long way, to the same answer. Kept answers are all 200s.
      if (head_only || head.method() == restinio::http_method_get())
        if (std::shared_ptr<const WireAnswer> kept = KeptAnswer(hall, head.path(), head.query())) {
          CountAnswer(head.path() == "/" ? Route::front : Route::tables, 200,
                      std::chrono::steady_clock::now() - started);
          return Answer(io, req, std::move(kept), head_only);
        }
      std::string method(head.method().c_str());
      Request request;
      request.method = head_only ? "GET" : method;
      if (!DecodePath(head.path(), request.path)) {
        CountAnswer(Route::other, 400, std::chrono::steady_clock::now() - started);
        return Answer(io, req, JsonError(400, "the path is not well formed"), head_only);
      }
      const Route route = RouteOf(request.path);
      auto counted = [route, started](Response response) {
        CountAnswer(route, response.status, std::chrono::steady_clock::now() - started);
        return response;
      };
      request.query = std::string(head.query());
      head.for_each_field([&request](const restinio::http_header_field_t& field) {
        std::string name = field.name();
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string& value = request.headers[name];
        if (!value.empty()) value += ", ";
        value += field.value();
      });
      request.body = req->body();
      asio::error_code ec;
      request.peer = req->remote_endpoint().address().to_string(ec);
      if (request.path == "/play" || request.path.rfind("/play/", 0) == 0) {
        if (request.method != "GET")
          return Answer(io, req, counted(JsonError(405, "the page is only read")), head_only);
        auto found = request.headers.find("accept-encoding");
        auto held = request.headers.find("if-none-match");
        return Answer(io, req,
                      counted(ServeStatic(page_dir, request.path, found == request.headers.end() ? "" : found->second,
                                          held == request.headers.end() ? "" : held->second)),
                      head_only);
      }
      return Answer(io, req, counted(Handle(hall, request)), head_only);
    };
    const std::size_t connections = settings.max_connections / count + (i < settings.max_connections % count ? 1 : 0);
    const std::size_t share = threads / count + (i < threads % count ? 1 : 0);
    // The library's limits are the Gate's or a little wider: the Gate reads
    // every byte first and refuses with a reason, the library without.
    auto server_settings =
        restinio::server_settings_t<HallTraits>{}
            .address(settings.listen_address)
            .port(port)
            .max_parallel_connections(connections)
            .read_next_http_message_timelimit(settings.read_limit)
            .write_http_response_timelimit(settings.write_limit)
            .handle_request_timeout(std::chrono::seconds(30))
            .incoming_http_msg_limits(restinio::incoming_http_msg_limits_t{}
                                          .max_url_size(settings.max_url_bytes)
                                          .max_field_name_size(front.limits.field_name_bytes)
                                          .max_field_value_size(settings.max_field_bytes + 1)
                                          .max_field_count(settings.max_field_count)
                                          .max_body_size(kMaxBodyBytes))
            // The Gate's order rests on it: a request is answered before the
            // next is read.
            .max_pipelined_requests(1)
            // Connections from a crowd come as fast as they are closed: the
            // loop's threads take them in together.
            .concurrent_accepts_count(share)
            .acceptor_options_setter([](restinio::acceptor_options_t& options) {
              options.set_option(asio::ip::tcp::acceptor::reuse_address(true));
              options.set_option(ReusePort(true));
            })
            .request_handler(std::move(handler));
    loop.server.emplace(restinio::external_io_context(loop.io), std::move(server_settings));
    try {
      // Before any thread runs the loop: it only binds, listens and
      // starts to accept.
      loop.server->open_sync();
    } catch (const std::exception& e) {
      error = "cannot listen on " + settings.listen_address + ":" + std::to_string(settings.listen_port) + ": " +
              e.what();
    }
  }
  if (!error.empty()) {
    for (auto& loop : loops) {
      loop->server->close_sync();
      loop->io.DropWaitingWork();
    }
    return 1;
  }
  // A signal stops taking connections and then the threads; a request
  // being answered is answered first. Caught before anyone is told that the
  // hall listens, who might send one at once.
  asio::signal_set signals(loops.front()->io, SIGINT, SIGTERM);
  signals.async_wait([&loops](const asio::error_code& ec, int) {
    if (ec) return;
    for (auto& loop : loops) {
      HallIo& io = loop->io;
      loop->server->close_async([&io] { io.stop(); }, [&io](const std::exception_ptr&) { io.stop(); });
    }
  });
  listening(port);
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t share = threads / count + (i < threads % count ? 1 : 0);
    for (std::size_t k = i == 0 ? 1 : 0; k < share; ++k) running.emplace_back([&io = loops[i]->io] { io.run(); });
  }
  loops.front()->io.run();
  for (auto& t : running) t.join();
  for (auto& loop : loops) loop->io.DropWaitingWork();
  return 0;
}

}  // namespace hall
