// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/http.h"

#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <restinio/all.hpp>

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

// ---- answering what the library only refuses ----
//
// RESTinio stops reading a request whose Content-Length is over the body
// limit, or that is not well formed, by closing the connection without a
// word. A client is owed a reason: "413" for a body it told us was too big,
// "400" for a Content-Length that is not one number. So each connection's
// bytes are watched as they come in, before the library's parser sees
// them, and when a head names such a length the answer is written at once;
// the library then drops the connection as before, without the body having
// been read. A head asking "Expect: 100-continue" gets its "100 Continue"
// here too (the library would let the client wait for it).
class HeadWatch {
 public:
  void Feed(asio::ip::tcp::socket& socket, const char* data, std::size_t size) {
    while (size > 0 && mode_ != Mode::off) {
      if (mode_ == Mode::body) {
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, size));
        body_left_ -= take;
        data += take;
        size -= take;
        if (body_left_ == 0) mode_ = Mode::head;
        continue;
      }
      std::size_t before = head_.size();
      head_.append(data, std::min(size, kMaxHead - head_.size()));
      std::size_t end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
      if (end == std::string::npos) {
        // A head longer than this is the library's to refuse.
        if (head_.size() >= kMaxHead) mode_ = Mode::off;
        return;
      }
      std::size_t used = end + 4 - before;
      data += used;
      size -= used;
      Judge(socket, std::string_view(head_).substr(0, end + 2));
      head_.clear();
    }
  }

 private:
  static constexpr std::size_t kMaxHead = 64 << 10;
  enum class Mode { head, body, off };

  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
  }
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  static void Answer(asio::ip::tcp::socket& socket, int status, std::string_view reason,
                     std::string_view error) {
    std::string body = "{\"error\": \"" + std::string(error) + "\"}";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
                       "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::error_code ignored;
    asio::write(socket, asio::buffer(text), ignored);
  }

  void Judge(asio::ip::tcp::socket& socket, std::string_view head) {
    int lengths = 0;
    bool length_ok = true, chunked = false, expect = false;
    std::uint64_t length = 0;
    std::size_t at = head.find("\r\n");  // past the request line
    while (at != std::string_view::npos && at + 2 < head.size()) {
      std::size_t next = head.find("\r\n", at + 2);
      std::string_view field = head.substr(at + 2, next - at - 2);
      at = next;
      std::size_t colon = field.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = field.substr(0, colon), value = Trim(field.substr(colon + 1));
      if (SameName(name, "content-length")) {
        ++lengths;
        std::uint64_t v = 0;
        bool digits = !value.empty() && value.size() <= 19;
        for (char c : value) {
          if (c < '0' || c > '9') digits = false;
          else v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        length_ok = length_ok && digits;
        length = v;
      } else if (SameName(name, "transfer-encoding")) {
        chunked = true;
      } else if (SameName(name, "expect")) {
        expect = SameName(value, "100-continue");
      }
    }
    if (lengths > 1 || !length_ok) {
      Answer(socket, 400, "Bad Request", "the Content-Length is not one whole number");
      mode_ = Mode::off;
    } else if (chunked) {
      // The library counts a chunked body as it comes and stops at the limit.
      mode_ = Mode::off;
    } else if (length > kMaxBodyBytes) {
      Answer(socket, 413, "Payload Too Large", "the body is over 1 MiB");
      mode_ = Mode::off;
    } else {
      if (expect) {
        asio::error_code ignored;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::write(socket, asio::buffer(kContinue.data(), kContinue.size()), ignored);
      }
      body_left_ = length;
      mode_ = length > 0 ? Mode::body : Mode::head;
    }
  }

  Mode mode_ = Mode::head;
  std::string head_;
  std::uint64_t body_left_ = 0;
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

// A TCP socket for the library whose reads pass through a HeadWatch. Made
// like the library's own TLS socket: the same calls, handed on, and their
// completions give the answers held while they ran (HeldAnswers).
class WatchedSocket {
 public:
  using socket_t = asio::ip::tcp::socket;
#if RESTINIO_ASIO_VERSION >= 101600
  using executor_type = restinio::default_asio_executor;
#endif
  explicit WatchedSocket(asio::io_context& io) : socket_(io) {}
  WatchedSocket(const WatchedSocket&) = delete;
  WatchedSocket& operator=(const WatchedSocket&) = delete;
  // The library accepts into a socket of its pool, moves it out, and
  // accepts into the same one again: a moved-from asio socket is a fresh,
  // closed one. Reads begin only once the socket is in its connection,
  // which keeps it in place from then on.
  WatchedSocket(WatchedSocket&&) noexcept = default;
  WatchedSocket& operator=(WatchedSocket&&) noexcept = default;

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

  template <typename Buffer, typename Handler>
  auto async_read_some(const Buffer& buffer, Handler&& handler) {
    // The library's handler runs on its connection's strand: so does ours.
    auto executor = asio::get_associated_executor(handler, socket_.get_executor());
    return socket_.async_read_some(
        buffer, asio::bind_executor(
                    executor, [socket = &socket_, watch = &watch_, buffer,
                               done = std::forward<Handler>(handler)](const asio::error_code& ec,
                                                                      std::size_t size) mutable {
                      if (!ec) watch->Feed(*socket, static_cast<const char*>(buffer.data()), size);
                      HeldAnswers held;
                      done(ec, size);
                      held.Give();
                    }));
  }

 private:
  socket_t socket_;
  HeadWatch watch_;
};

// What the library asks of a plain socket it does not know, found by
// argument lookup: nothing to prepare, and no TLS to show its listeners.
template <typename Connection, typename Start, typename Failed>
void prepare_connection_and_start_read(WatchedSocket&, Connection&, Start start, Failed) {
  start();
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
  std::vector<std::unique_ptr<Loop>> loops;
  std::uint16_t port = 0;
  if (std::string why; !FreePort(settings.listen_address, settings.listen_port, port, why)) {
    error = "cannot listen on " + settings.listen_address + ":" + std::to_string(settings.listen_port) + ": " + why;
    return 1;
  }
  for (std::size_t i = 0; i < count && error.empty(); ++i) {
    auto& loop = *loops.emplace_back(std::make_unique<Loop>());
    auto handler = [&hall, &io = loop.io, page_dir](const restinio::request_handle_t& req) {
      const auto& head = req->header();
      const bool head_only = head.method() == restinio::http_method_head();
      // The answers kept for everyone go out as they are, before anything of
      // the request is copied. A path they are under only once decoded goes
      // the long way, to the same answer.
      if (head_only || head.method() == restinio::http_method_get())
        if (std::shared_ptr<const WireAnswer> kept = KeptAnswer(hall, head.path(), head.query()))
          return Answer(io, req, std::move(kept), head_only);
      std::string method(head.method().c_str());
      Request request;
      request.method = head_only ? "GET" : method;
      if (!DecodePath(head.path(), request.path))
        return Answer(io, req, JsonError(400, "the path is not well formed"), head_only);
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
        if (request.method != "GET") return Answer(io, req, JsonError(405, "the page is only read"), head_only);
        auto found = request.headers.find("accept-encoding");
        return Answer(io, req,
                      ServeStatic(page_dir, request.path, found == request.headers.end() ? "" : found->second),
                      head_only);
      }
      return Answer(io, req, Handle(hall, request), head_only);
    };
    const std::size_t connections = settings.max_connections / count + (i < settings.max_connections % count ? 1 : 0);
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
                                          .max_field_name_size(256)
                                          .max_field_value_size(settings.max_field_bytes)
                                          .max_field_count(settings.max_field_count)
                                          .max_body_size(kMaxBodyBytes))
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
