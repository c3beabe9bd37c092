// The HTTP client against real TLS servers on 127.0.0.1.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/digest.h"
#include "platform/http_url.h"
#include "support/process.h"
#include "support/scripted_tls_server.h"
#include "support/test_ca.h"
#include "support/tls_server.h"

namespace vellora {
namespace {

using namespace std::chrono_literals;
using test::CannedAnswer;
using test::ScriptedTlsServer;
using test::ScriptStep;
using test::SilentListener;
using test::TlsServer;
using Clock = std::chrono::steady_clock;

// Runs http_global_init once before the suite's first test; the tests outside this fixture either
// build no client or call it themselves.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http_global_init(); }
};

// Trusts the test CA unless the config already names an extra CA file; a creation failure fails
// the current test and returns null.
std::shared_ptr<HttpClient> make_client(HttpClientConfig config = {}) {
  if (config.extra_ca_file.empty()) config.extra_ca_file = test::test_ca().ca_cert_file;
  auto client = HttpClient::create(std::move(config));
  EXPECT_TRUE(client.ok()) << (client.ok() ? "" : client.error());
  return client.ok() ? client.value() : nullptr;
}

// Config with both time-outs in milliseconds and every other field at its default.
HttpClientConfig timeouts(long connect_ms, long total_ms) {
  HttpClientConfig config;
  config.connect_timeout_ms = connect_ms;
  config.total_timeout_ms = total_ms;
  return config;
}

// Time-outs that only bound a hang, for the tests about something else than time-outs: under the
// sanitizers on a loaded machine a redirect chain took 53 s of the default 70 s.
HttpClientConfig hang_bound(HttpClientConfig config = {}) {
  config.connect_timeout_ms = 60000;
  config.total_timeout_ms = 100000;
  return config;
}

// GET of url through the shared client; a handler, when given, receives the headers and body as
// they arrive.
HttpResponse get(const HttpClient& client, const std::string& url,
                 const HttpStreamHandler* handler = nullptr) {
  HttpRequest request;
  request.url = url;
  return client.perform(request, handler);
}

// Bounded wait for a condition the servers update from their own threads.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds deadline = 30s) {
  // The predicate is polled every 5 ms until the deadline and then once more, so a condition that
  // turns true right at the end still counts.
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return predicate();
}

// Opens and at once closes a plain TCP connection to the loopback port, expecting connect to
// succeed.
void connect_plain(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Returns the header block between the request line and the blank line, each line with its CRLF:
// "GET / HTTP/1.1\r\nHost: h\r\n\r\n" gives "Host: h\r\n", and a request with no headers gives "".
std::string header_lines(const std::string& raw_request) {
  const std::size_t start = raw_request.find("\r\n") + 2;
  return raw_request.substr(start, raw_request.find("\r\n\r\n") - start + 2);
}

// ---- scheme and URL -------------------------------------------------------------------------------------

TEST_F(HttpClientTest, NonHttpsUrlsFailBeforeAnyConnection) {
  // The listener counts accepted TCP connections and never answers, so any attempt by the client
  // would show in its count.
  SilentListener listener;
  auto client = make_client();
  const std::string host = "127.0.0.1:" + std::to_string(listener.port());
  // Plain http in either case, another scheme, scheme-relative and scheme-less forms, and https
  // with an empty host.
  for (const std::string& url :
       {"http://" + host + "/", "ftp://" + host + "/", "HTTP://" + host + "/x", "//" + host + "/", host + "/",
        std::string("https://"), std::string("https:///x")}) {
    const HttpResponse response = get(*client, url);
    EXPECT_EQ(response.error, HttpError::unsupported_url) << url;
    EXPECT_EQ(response.status, 0) << url;
  }
  // A connection of our own shows up, so the client's would have too.
  connect_plain(listener.port());
  ASSERT_TRUE(eventually([&] { return listener.connection_count() >= 1; }));
  EXPECT_EQ(listener.connection_count(), 1u);
}

TEST(HttpUrlTest, EncodesOnlyWhatMustBeEncoded) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Spaces, control bytes, non-ASCII bytes and quote-like characters become %XX; | and ^ stay in
  // the path; in the query the apostrophe is encoded but the backquote and braces are not; the
  // fragment is dropped and dot segments are kept unresolved.
  const std::vector<Case> cases = {
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/\xC3\xA9t\xC3\xA9", "https://h/%C3%A9t%C3%A9"},
      {"https://h/\"<>`{}|^", "https://h/%22%3C%3E%60%7B%7D|^"},
      {"https://h/%20%zz/%2F", "https://h/%20%zz/%2F"},  // escapes are never decoded nor re-escaped
      {"https://h/a/../b/./c", "https://h/a/../b/./c"},
      {"https://h/p?q=a b&r='x'\"<>`{}", "https://h/p?q=a%20b&r=%27x%27%22%3C%3E`{}"},
      {"https://h/p?a?b=/c", "https://h/p?a?b=/c"},
      {"https://h/p#frag ment", "https://h/p"},
      {"https://h?x y", "https://h?x%20y"},
      {"https://h", "https://h"},
      {"HTTPS://h/x\x01\x7F", "HTTPS://h/x%01%7F"},
  };
  for (const Case& c : cases) {
    auto encoded = encode_https_url(c.in);
    ASSERT_TRUE(encoded.ok()) << c.in;
    EXPECT_EQ(encoded.value(), c.out) << c.in;
  }
  // Refused: any scheme other than https, a missing or empty host, a single slash after the
  // scheme, user info, and a backslash before an @.
  for (const char* bad : {"http://h/", "https://", "https:///p", "https:/h", "file:///etc/passwd",
                          "https://api@elsewhere/x", "https://u:p@h/", "https://h\\@elsewhere/"}) {
    EXPECT_FALSE(encode_https_url(bad).ok()) << bad;
  }
}

TEST_F(HttpClientTest, SendsTheEncodedTargetAsIs) {
  ScriptedTlsServer server({ScriptStep::send("HTTP/1.1 204 No Content\r\n\r\n")});
  auto client = make_client();
  // The request line must show the same encoding on the wire: path and query encoded, fragment
  // gone, ../ and %41 sent as written.
  const HttpResponse response = get(*client, server.url("/a b/\xC3\xA9/../%41?q=x y'#frag"));
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.status, 204);
  ASSERT_EQ(server.raw_requests().size(), 1u);
  const std::string raw = server.raw_requests()[0];
  EXPECT_EQ(raw.substr(0, raw.find("\r\n")), "GET /a%20b/%C3%A9/../%41?q=x%20y%27 HTTP/1.1");
}

// ---- failures told apart ------------------------------------------------------------------------------

TEST_F(HttpClientTest, HandshakeThatNeverCompletesIsAConnectTimeout) {
  // The listener accepts TCP but never speaks TLS, so the handshake stalls.
  SilentListener listener;
  // Connect time-out 300 ms, total 60 s: only the connect one can end the exchange within the
  // 30-second bound checked below.
  auto client = make_client(timeouts(300, 60000));
  const auto start = Clock::now();
  const HttpResponse response = get(*client, listener.origin() + "/");
  EXPECT_EQ(response.error, HttpError::timeout) << response.error_detail;
  EXPECT_FALSE(response.headers_complete);
  // The connect time-out ended it, not the total one, however late on a loaded machine.
  EXPECT_LT(Clock::now() - start, 30s);
  // One connection only: the time-out is not followed by another attempt.
  EXPECT_EQ(listener.connection_count(), 1u);
}

TEST_F(HttpClientTest, RefusedPortIsANetworkFailure) {
  auto client = make_client();
  const HttpResponse response =
      get(*client, "https://127.0.0.1:" + std::to_string(test::refused_port()) + "/");
  EXPECT_EQ(response.error, HttpError::network) << response.error_detail;
}

TEST_F(HttpClientTest, TimeoutsAndFailuresAreClassifiedByWhetherTheHeadersArrived) {
  TlsServer server;
  const std::string body(4096, 'b');
  // The server's delays are 60 s, far longer than any total time-out below, so each case ends at
  // the client's time-out, or at the cut for /cut.
  server.answer("GET", "/slow-answer", CannedAnswer{.body = body, .delay = 60s});
  server.answer("GET", "/stall-after-headers", CannedAnswer{.body = body, .stall = 60s});
  server.answer("GET", "/cut", CannedAnswer{.body = body, .cut_after = 100});

  struct Case {
    std::string path;
    long total_ms;  // far below the server's delays
    HttpError error;
    bool headers_complete;
  };
  // Before the headers a time-out is timeout; after them it is body_timeout, and a connection
  // closed mid-body is body_failed.
  for (const Case& c : {// No headers within the time-out, whenever it runs out.
                        Case{"/slow-answer", 1500, HttpError::timeout, false},
                        // The time-out leaves the handshake and the headers several seconds.
                        Case{"/stall-after-headers", 5000, HttpError::body_timeout, true},
                        Case{"/cut", 60000, HttpError::body_failed, true}}) {
    // Connect time-out 30 s in each case, so only the total time-out or the server's behaviour
    // decides the outcome.
    auto client = make_client(timeouts(30000, c.total_ms));
    const HttpResponse response = get(*client, server.url(c.path));
    EXPECT_EQ(response.error, c.error) << c.path << ": " << response.error_detail;
    EXPECT_EQ(response.headers_complete, c.headers_complete) << c.path;
    // A status exists only once the headers have arrived.
    if (c.headers_complete) {
      EXPECT_EQ(response.status, 200) << c.path;
    }
  }
}

TEST_F(HttpClientTest, ScriptedCutsAfterTheHeadersAreBodyFailures) {
  // An abrupt close mid-body, with a length and with chunked transfer coding.
  for (const std::string& head :
       {std::string("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"),
        std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n")}) {
    // The server sends the head and part of the body, then closes: 3 of 10 declared bytes, or one
    // 3-byte chunk without the terminating zero-length chunk.
    ScriptedTlsServer server({ScriptStep::send(head), ScriptStep::close()});
    auto client = make_client();
    const HttpResponse response = get(*client, server.url("/"));
    EXPECT_EQ(response.error, HttpError::body_failed) << response.error_detail;
    // Bytes received before the close stay in the body.
    EXPECT_EQ(response.body, "abc");
  }
  // The same close before the blank line ends the headers is a network failure.
  ScriptedTlsServer early(
      {ScriptStep::send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"), ScriptStep::close()});
  auto client = make_client();
  // Without a complete header block the close counts as network, not body_failed.
  EXPECT_EQ(get(*client, early.url("/")).error, HttpError::network);
}

// ---- cancellation ---------------------------------------------------------------------------------------

TEST_F(HttpClientTest, CancellationEndsAnExchangeInFlight) {
  TlsServer server;
  // The server holds both exchanges and the time-out is longer still: only the cancellation can end them.
  server.answer("GET", "/never", CannedAnswer{.body = "x", .delay = 60s});
  server.answer("GET", "/stalled-body", CannedAnswer{.body = "xyz", .stall = 60s});
  auto client = make_client(timeouts(30000, 120000));
  for (const std::string path : {"/never", "/stalled-body"}) {
    HttpRequest request;
    request.url = server.url(path);
    request.cancel = CancelToken::create();
    // Atomic because the handler runs on the performing thread while the canceller thread reads
    // the flag.
    std::atomic<bool> saw_headers{false};
    HttpStreamHandler handler;
    handler.on_headers = [&](long, const std::vector<HttpHeader>&) {
      saw_headers = true;
      return true;
    };
    std::thread canceller([&] {
      // Once the exchange is in flight (the server saw the request, and for the stalled body the headers
      // were received), cancel.
      eventually([&] { return server.request_count() > 0 && (path == "/never" || saw_headers); });
      request.cancel->cancel();
    });
    // perform blocks here while the other thread cancels; the join follows so the thread does not
    // outlive the request and flag it refers to.
    const HttpResponse response = client->perform(request, &handler);
    canceller.join();
    EXPECT_EQ(response.error, HttpError::cancelled) << path;
  }
}

TEST_F(HttpClientTest, AlreadyCancelledTokenSendsNothing) {
  TlsServer server;
  server.answer("GET", "/", CannedAnswer{.body = "x"});
  auto client = make_client();
  HttpRequest request;
  request.url = server.url("/");
  request.cancel = CancelToken::create();
  request.cancel->cancel();
  EXPECT_EQ(client->perform(request).error, HttpError::cancelled);
  // An already-cancelled token means no connection is opened at all.
  EXPECT_EQ(server.connection_count(), 0u);
}

// ---- bodies -----------------------------------------------------------------------------------------------

TEST_F(HttpClientTest, BufferedBodyCap) {
  TlsServer server;
  const std::string body(100000, 'z');
  server.answer("GET", "/body", CannedAnswer{.body = body});
  // The same body streamed in pieces of at most 7000 bytes, so no Content-Length is sent: offsets
  // run 0, 7000, up to 98000, the last write carries 2000 bytes, and the call at offset 100000
  // finishes.
  server.on("GET", "/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
      if (offset < body.size()) {
        sink.write(body.data() + offset, std::min<std::size_t>(7000, body.size() - offset));
      } else {
        sink.done();
      }
      return true;
    });
  });
  auto client = make_client(hang_bound());
  struct Case {
    std::uint64_t cap;
    HttpError error;
  };
  for (const std::string path : {"/body", "/chunked"}) {
    // A cap equal to the body size passes while one byte less fails, so the cap is inclusive; the
    // status stays 200 on failure because the headers had arrived.
    for (const Case& c :
         {Case{body.size(), HttpError::none}, Case{body.size() - 1, HttpError::body_too_large},
          Case{0, HttpError::body_too_large}}) {
      HttpRequest request;
      request.url = server.url(path);
      request.max_body_bytes = c.cap;
      const HttpResponse response = client->perform(request);
      EXPECT_EQ(response.error, c.error) << path << " cap " << c.cap << ": " << response.error_detail;
      if (c.error == HttpError::none) {
        EXPECT_EQ(response.body, body);
      }
      EXPECT_EQ(response.status, 200);
    }
  }
}

TEST_F(HttpClientTest, StreamingDeliversHeadersOnceBeforeTheBodyInOrder) {
  TlsServer server;
  // 3 MiB plus 17 bytes, so the size is no round multiple of any buffer.
  const std::uint64_t size = 3 * 1024 * 1024 + 17;
  server.serve_pattern("/big", size);
  server.answer("GET", "/empty", CannedAnswer{.status = 204});
  auto client = make_client();

  std::vector<std::string> events;
  std::string received;
  HttpStreamHandler handler;
  handler.on_headers = [&](long status, const std::vector<HttpHeader>& headers) {
    // Records how many body bytes had been received when the headers came, which must be zero.
    events.push_back("headers " + std::to_string(status) + " " + std::to_string(received.size()));
    EXPECT_NE(find_header(headers, "content-length"), nullptr);
    return true;
  };
  handler.on_body = [&](std::string_view chunk) {
    // Consecutive body chunks collapse into one event, so the expected sequence shows the headers
    // once and before any body.
    if (events.empty() || events.back() != "body") events.push_back("body");
    received.append(chunk);
    return true;
  };
  HttpResponse response = get(*client, server.url("/big"), &handler);
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(events, (std::vector<std::string>{"headers 200 0", "body"}));
  EXPECT_EQ(response.body_bytes, size);
  EXPECT_TRUE(response.body.empty());  // streamed, not buffered
  ASSERT_EQ(received.size(), size);
  bool pattern_ok = true;
  for (std::uint64_t i = 0; i < size && pattern_ok; ++i)
    pattern_ok = received[i] == TlsServer::pattern_byte(i);
  EXPECT_TRUE(pattern_ok);
  EXPECT_EQ(TlsServer::pattern_sha256_hex(size), sha256_hex(received));

  events.clear();
  received.clear();
  // A 204 with no body: headers reported, on_body never called.
  response = get(*client, server.url("/empty"), &handler);
  EXPECT_EQ(response.error, HttpError::none);
  EXPECT_EQ(events, (std::vector<std::string>{"headers 204 0"}));

  // HEAD: the headers, never a body.
  events.clear();
  // HEAD on the big file reports its headers and delivers no body.
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.url("/big");
  response = client->perform(head, &handler);
  EXPECT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(events, (std::vector<std::string>{"headers 200 0"}));
  EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST_F(HttpClientTest, HandlersCanStopTheExchange) {
  TlsServer server;
  server.serve_pattern("/big", 8 * 1024 * 1024);
  server.answer("GET", "/stall", CannedAnswer{.body = "abc", .stall = 60s});
  auto client = make_client(timeouts(30000, 120000));

  HttpStreamHandler refuse_headers;
  refuse_headers.on_headers = [](long, const std::vector<HttpHeader>&) { return false; };
  std::size_t chunks = 0;
  // Returning ++chunks > 0 always continues, so any non-zero count would mean body data was
  // delivered after the headers were refused.
  refuse_headers.on_body = [&](std::string_view) { return ++chunks > 0; };
  HttpResponse response = get(*client, server.url("/big"), &refuse_headers);
  EXPECT_EQ(response.error, HttpError::aborted);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(chunks, 0u);

  HttpStreamHandler refuse_body;
  refuse_body.on_body = [](std::string_view) { return false; };
  response = get(*client, server.url("/big"), &refuse_body);
  EXPECT_EQ(response.error, HttpError::aborted);
  // Refused at the first chunk, so fewer than all 8 MiB arrived.
  EXPECT_LT(response.body_bytes, 8u * 1024 * 1024);

  // on_poll is asked while nothing arrives, so a stalled exchange can be stopped too.
  std::atomic<int> polls{0};
  HttpStreamHandler poller;
  // True on the first two calls and false on the third, so the count ends at exactly 3.
  poller.on_poll = [&] { return ++polls < 3; };
  response = get(*client, server.url("/stall"), &poller);  // the stall and the time-out are far away
  EXPECT_EQ(response.error, HttpError::aborted);
  EXPECT_EQ(polls.load(), 3);
}

TEST_F(HttpClientTest, RangeRequestsPassThroughAndEveryStatusReachesTheCaller) {
  TlsServer server;
  const std::uint64_t size = 200000;
  server.serve_pattern("/file", size);
  auto client = make_client();
  struct Case {
    std::string range;
    long status;
    std::uint64_t from;
  };
  // An open range from 150000 gives 206 with the last 50000 bytes; no range gives all 200000; a
  // range starting at the size gives 416, which reaches the caller as a response, not an error.
  for (const Case& c :
       {Case{"bytes=150000-", 206, 150000}, Case{"", 200, 0}, Case{"bytes=200000-", 416, size}}) {
    HttpRequest request;
    request.url = server.url("/file");
    // Both headers must reach the server as given.
    if (!c.range.empty()) request.headers = {{"Range", c.range}, {"If-Range", "\"abc\""}};
    const HttpResponse response = client->perform(request);
    ASSERT_EQ(response.error, HttpError::none) << c.range << ": " << response.error_detail;
    EXPECT_EQ(response.status, c.status) << c.range;
    if (c.status == 416) continue;
    ASSERT_EQ(response.body.size(), size - c.from) << c.range;
    // First and last byte prove the body starts at the requested offset and runs to the file's
    // end.
    EXPECT_EQ(response.body[0], TlsServer::pattern_byte(c.from));
    EXPECT_EQ(response.body.back(), TlsServer::pattern_byte(size - 1));
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=150000-");
  EXPECT_EQ(requests[0].header("If-Range"), "\"abc\"");
  EXPECT_FALSE(requests[1].has_header("Range"));
}

// ---- redirects --------------------------------------------------------------------------------------------

void add_redirect_chain(TlsServer& server, int length) {
  // Route /r/N: while N is below length, a 302 to /r/N+1; at N equal to length, "arrived";
  // substr(3) strips "/r/".
  server.on("GET", "/r/[0-9]+", [length](const httplib::Request& req, httplib::Response& res) {
    const int step = std::stoi(req.path.substr(3));
    if (step < length) {
      res.status = 302;
      res.set_header("Location", "/r/" + std::to_string(step + 1));
      res.set_content("moved", "text/plain");
    } else {
      res.set_content("arrived", "text/plain");
    }
  });
}

// Redirects are not followed by default: the 302 itself, with its Location and body, is the
// answer.
TEST_F(HttpClientTest, WithoutFollowingARedirectReachesTheCaller) {
  TlsServer server;
  add_redirect_chain(server, 3);
  auto client = make_client();
  const HttpResponse response = get(*client, server.url("/r/0"));
  EXPECT_EQ(response.error, HttpError::none);
  EXPECT_EQ(response.status, 302);
  ASSERT_NE(find_header(response.headers, "location"), nullptr);
  EXPECT_EQ(find_header(response.headers, "location")->value, "/r/1");
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(HttpClientTest, FollowsAtMostTenRedirects) {
  TlsServer server;
  // Length 11: from /r/1 it takes ten redirects to reach /r/11, from /r/0 eleven.
  add_redirect_chain(server, 11);
  HttpClientConfig config = hang_bound();
  config.follow_redirects = true;
  auto client = make_client(config);

  std::vector<long> statuses;
  HttpStreamHandler handler;
  handler.on_headers = [&](long status, const std::vector<HttpHeader>&) {
    statuses.push_back(status);
    return true;
  };
  std::string body;
  handler.on_body = [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  };
  HttpResponse response = get(*client, server.url("/r/1"), &handler);  // ten redirects, then the answer
  EXPECT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(statuses, std::vector<long>{200});  // the redirects' own headers and bodies never surface
  EXPECT_EQ(body, "arrived");
  EXPECT_EQ(find_header(response.headers, "Location"), nullptr);  // headers of the final answer only
  // Ten redirect requests plus the final one.
  EXPECT_EQ(server.request_count(), 11u);

  response = get(*client, server.url("/r/0"));  // eleven
  EXPECT_EQ(response.error, HttpError::too_many_redirects);
}

TEST_F(HttpClientTest, RedirectsStayOnHttps) {
  SilentListener plain;
  TlsServer server;
  server.on("GET", "/to-http", [&](const httplib::Request&, httplib::Response& res) {
    // The redirect points at a plain-http listener; it must fail without that listener ever seeing
    // a connection.
    res.set_redirect("http://127.0.0.1:" + std::to_string(plain.port()) + "/", 302);
  });
  HttpClientConfig config;
  config.follow_redirects = true;
  auto client = make_client(config);
  const HttpResponse response = get(*client, server.url("/to-http"));
  EXPECT_EQ(response.error, HttpError::network) << response.error_detail;
  EXPECT_EQ(plain.connection_count(), 0u);
}

// Authorization is removed when a redirect leads to another port, and kept when it stays on the
// same origin.
TEST_F(HttpClientTest, AuthorizationIsNeverSentToAnotherHost) {
  TlsServer origin;
  TlsServer other;  // another port on 127.0.0.1 is another origin
  other.answer("GET", "/landing", CannedAnswer{.body = "other"});
  origin.answer("GET", "/landing", CannedAnswer{.body = "same"});
  origin.on("GET", "/away", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(other.url("/landing"), 302);
  });
  origin.on("GET", "/near",
            [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/landing", 307); });
  HttpClientConfig config;
  config.follow_redirects = true;
  auto client = make_client(config);
  HttpRequest request;
  request.headers = {{"Authorization", "Bearer secret-token"}, {"X-Trace", "1"}};

  request.url = origin.url("/away");
  HttpResponse response = client->perform(request);
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].has_header("Authorization"));
  EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer secret-token");

  request.url = origin.url("/near");
  response = client->perform(request);
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.body, "same");
  // The 307 stays on the origin, so the header is still sent there.
  EXPECT_EQ(origin.requests().back().header("Authorization"), "Bearer secret-token");
}

// A 303 after a POST is followed with a GET that carries no body.
TEST_F(HttpClientTest, SeeOtherTurnsAPostIntoAGet) {
  TlsServer server;
  server.on("POST", "/submit",
            [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/result", 303); });
  server.answer("GET", "/result", CannedAnswer{.body = "done"});
  HttpClientConfig config;
  config.follow_redirects = true;
  auto client = make_client(config);
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/submit");
  request.body = "form";
  const HttpResponse response = client->perform(request);
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.body, "done");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
}

// ---- certificates -----------------------------------------------------------------------------------------

TEST_F(HttpClientTest, CertificatesAreVerified) {
  // A server whose certificate the test CA does not vouch for must fail the handshake before any
  // request.
  TlsServer untrusted(test::TlsIdentity::untrusted);
  untrusted.answer("GET", "/", CannedAnswer{.body = "x"});
  auto client = make_client();
  HttpResponse response = get(*client, untrusted.url("/"));
  EXPECT_EQ(response.error, HttpError::network) << response.error_detail;
  EXPECT_EQ(untrusted.request_count(), 0u);

  // The system store alone does not know the test CA.
  TlsServer trusted;
  trusted.answer("GET", "/", CannedAnswer{.body = "x"});
  // Empty config: no extra CA file, so only the system store is used.
  auto system_only = HttpClient::create({});
  ASSERT_TRUE(system_only.ok());
  EXPECT_EQ(get(*system_only.value(), trusted.url("/")).error, HttpError::network);
  // A name the certificate does not carry fails too (the certificate is for 127.0.0.1 only).
  EXPECT_EQ(get(*client, "https://localhost:" + std::to_string(trusted.port()) + "/").error,
            HttpError::network);
  // The test CA plus the certificate's own name: the request succeeds.
  EXPECT_EQ(get(*client, trusted.url("/")).error, HttpError::none);
}

// The native clients (the service, the long poll, the downloads and the updater all use this one) speak
// TLS 1.2 at least, also where the system's OpenSSL configuration would allow older versions. OpenSSL reads
// its configuration once, when the process starts it (before any test runs), so the case runs again in a
// child process of this test program under such a configuration.
TEST(NativeTlsFloor, VersionsBeforeTls12AreRefusedWhateverTheSystemAllows) {
  // The variable marks the child run: without it this test writes a permissive OpenSSL
  // configuration, runs itself again in a child via /proc/self/exe and expects exit 0.
  constexpr const char* kChild = "VELLORA_OLD_TLS_CHILD";
  if (std::getenv(kChild) == nullptr) {
    char folder[] = "/tmp/vellora-openssl-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string config = std::string(folder) + "/openssl.cnf";
    {
      std::ofstream out(config);
      // The configuration lowers the process default minimum to TLS 1.0 and the security level to
      // 0.
      out << "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = old\n[old]\n"
             "MinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
    }
    auto child = test::ChildProcess::spawn(
        {"/proc/self/exe",
         "--gtest_filter=NativeTlsFloor.VersionsBeforeTls12AreRefusedWhateverTheSystemAllows"},
        test::environment_with({{"OPENSSL_CONF", config}, {kChild, std::string("1")}}));
    ASSERT_TRUE(child);
    std::string output;
    // Reads the child's output until it ends, at most 10000 lines, each read waiting up to 120 s.
    for (int i = 0; i < 10000; ++i) {
      std::optional<std::string> line = child->read_line(120s);
      if (!line) break;
      output += *line + "\n";
    }
    // The child's verdict is its exit code; its output goes into the failure message.
    EXPECT_EQ(child->wait_exit(120s), 0) << output << child->stderr_text();
    ::unlink(config.c_str());
    ::rmdir(folder);
    // The parent stops here; the checks below run only in the child.
    return;
  }
  // The child: the configuration above allows TLS 1.0 and 1.1 to every client that leaves it at that.
  http_global_init();
  struct Case {
    int version;
    bool answered;
  };
  // Each server accepts one version only: 1.0 and 1.1 must be refused before any request, 1.2 and
  // 1.3 answered.
  const Case cases[] = {
      {TLS1_VERSION, false}, {TLS1_1_VERSION, false}, {TLS1_2_VERSION, true}, {TLS1_3_VERSION, true}};
  auto client = make_client(hang_bound());
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    TlsServer server;
    server.only_tls_version(c.version);
    server.answer("GET", "/x", CannedAnswer{.body = "ok"});
    HttpResponse response = get(*client, server.url("/x"));
    if (c.answered) {
      EXPECT_EQ(response.error, HttpError::none) << std::hex << c.version << ": " << response.error_detail;
      EXPECT_EQ(response.body, "ok");
    } else {
      EXPECT_EQ(response.error, HttpError::network) << std::hex << c.version << ": " << response.error_detail;
      EXPECT_EQ(server.request_count(), 0u) << std::hex << c.version;
    }
  }
}

// Both a missing file and a file holding a private key make creation fail.
TEST_F(HttpClientTest, UnreadableExtraCaFailsCreation) {
  HttpClientConfig config;
  config.extra_ca_file = test::test_ca().dir + "/missing.pem";
  EXPECT_FALSE(HttpClient::create(config).ok());
  config.extra_ca_file = test::test_ca().server_key_file;  // a key is not a certificate
  EXPECT_FALSE(HttpClient::create(config).ok());
}

// ---- bytes on the wire ------------------------------------------------------------------------------------

TEST_F(HttpClientTest, RequestHeadersGoOutInOrderWithNothingAdded) {
  ScriptedTlsServer server({ScriptStep::send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")});
  auto client = make_client();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::vector<HttpHeader> headers;
    std::string expected_lines;
  };
  // Headers go out in the caller's order with nothing added except Host first and Content-Length
  // after the caller's headers; an empty value goes out as "Empty:"; a POST without a body still
  // sends Content-Length: 0, while DELETE and GET without one send none; 2 MiB is 2097152 bytes.
  const std::vector<Case> cases = {
      {"POST",
       std::string(2 * 1024 * 1024, 'p'),  // big enough that libcurl would otherwise ask for 100-continue
       {{"Z-Last", "z"}, {"Authorization", "Bearer t"}, {"A-First", "a"}, {"Empty", ""}},
       host + "Z-Last: z\r\nAuthorization: Bearer t\r\nA-First: a\r\nEmpty:\r\nContent-Length: 2097152\r\n"},
      {"POST", std::nullopt, {}, host + "Content-Length: 0\r\n"},
      {"PATCH",
       std::string("{\"a\":1}"),
       {{"Content-Type", "application/json"}},
       host + "Content-Type: application/json\r\nContent-Length: 7\r\n"},
      {"DELETE", std::nullopt, {{"Idempotency-Key", "k1"}}, host + "Idempotency-Key: k1\r\n"},
      {"GET", std::nullopt, {{"Accept", "application/json"}}, host + "Accept: application/json\r\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    HttpRequest request;
    request.method = c.method;
    request.url = server.url("/x");
    request.body = c.body;
    request.headers = c.headers;
    const HttpResponse response = client->perform(request);
    ASSERT_EQ(response.error, HttpError::none) << c.method << ": " << response.error_detail;
    // Waits until the server has recorded this request before reading it.
    ASSERT_TRUE(server.wait_for_requests(i + 1, 30s));
    const std::string raw = server.raw_requests()[i];
    EXPECT_EQ(raw.substr(0, raw.find("\r\n")), c.method + " /x HTTP/1.1");
    EXPECT_EQ(header_lines(raw), c.expected_lines) << c.method;
    if (c.body) {
      // The body is everything after the blank line; the size is compared first, then the content
      // through EXPECT_TRUE so a mismatch does not print 2 MiB.
      const std::string sent = raw.substr(raw.find("\r\n\r\n") + 4);
      EXPECT_EQ(sent.size(), c.body->size()) << c.method;
      EXPECT_TRUE(sent == *c.body) << c.method;
    }
  }
}

TEST_F(HttpClientTest, UserAgentOnlyWhenConfigured) {
  ScriptedTlsServer server({ScriptStep::send("HTTP/1.1 204 No Content\r\n\r\n")});
  HttpClientConfig config;
  config.user_agent = "Vellora/1.8.1";
  auto client = make_client(config);
  ASSERT_EQ(get(*client, server.url("/")).error, HttpError::none);
  ASSERT_TRUE(server.wait_for_requests(1, 30s));
  // With user_agent set, exactly Host then User-Agent and no other header.
  EXPECT_EQ(header_lines(server.raw_requests()[0]),
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\nUser-Agent: Vellora/1.8.1\r\n");
}

TEST_F(HttpClientTest, InvalidRequestHeadersAreRefusedBeforeSending) {
  SilentListener listener;
  auto client = make_client();
  for (const HttpHeader& header :
       {HttpHeader{"X-Bad", "a\r\nInjected: 1"}, HttpHeader{"Bad Name", "v"}, HttpHeader{"", "v"}}) {
    HttpRequest request;
    request.url = listener.origin() + "/";
    request.headers = {header};
    EXPECT_EQ(client->perform(request).error, HttpError::unsupported_url) << header.name;
  }
  HttpRequest request;
  request.url = listener.origin() + "/";
  // A method containing a space is refused the same way.
  request.method = "GE T";
  EXPECT_EQ(client->perform(request).error, HttpError::unsupported_url);
  // Every refusal happened before a connection was opened.
  EXPECT_EQ(listener.connection_count(), 0u);
}

TEST_F(HttpClientTest, ResponseHeadersAreTrimmedKeptInOrderAndResetPerAnswer) {
  // An interim 100 answer precedes the final 404; its header must not appear among the response
  // headers.
  ScriptedTlsServer server({ScriptStep::send("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"),
                            ScriptStep::send("HTTP/1.1 404 Not Found\r\n"
                                             "X-Request-Id: \t  a\tb  \t\r\n"
                                             "X-Dup: first\r\n"
                                             "Retry-After:30\r\n"
                                             "x-dup: second\r\n"
                                             "X-Empty:   \r\n"
                                             "Content-Length: 4\r\n\r\n"
                                             "gone")});
  auto client = make_client();
  const HttpResponse response = get(*client, server.url("/"));
  ASSERT_EQ(response.error, HttpError::none) << response.error_detail;
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "gone");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const HttpHeader& header : response.headers) headers.emplace_back(header.name, header.value);
  // Values lose leading and trailing spaces and tabs but keep inner ones; names keep their case;
  // duplicates stay separate in arrival order; a value of only spaces becomes empty.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"X-Request-Id", "a\tb"}, {"X-Dup", "first"}, {"Retry-After", "30"},
      {"x-dup", "second"},      {"X-Empty", ""},    {"Content-Length", "4"}};
  EXPECT_EQ(headers, expected);
  // find_header matches names regardless of case and returns the first of duplicates.
  EXPECT_EQ(find_header(response.headers, "x-DUP")->value, "first");
}

// ---- sharing
// ------------------------------------------------------------------------------------------------

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  TlsServer server;
  server.on("GET", "/echo/[0-9]+", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.path, "text/plain");
  });
  auto client = make_client(hang_bound());
  // Sixteen threads share one client, each writing only its own response slot.
  constexpr int kThreads = 16;
  std::vector<std::thread> threads;
  std::vector<HttpResponse> responses(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] { responses[i] = get(*client, server.url("/echo/" + std::to_string(i))); });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(responses[i].error, HttpError::none) << responses[i].error_detail;
    // Each body echoes its own path, so answers crossed between threads would show.
    EXPECT_EQ(responses[i].body, "/echo/" + std::to_string(i));
  }
}

}  // namespace
}  // namespace vellora
