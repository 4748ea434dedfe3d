#include "driver/icecast_source.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "driver/source_connection.h"
#include "net/http_reply.h"
#include "net/net_timeouts.h"
#include "net/socket_exception.h"
#include "support/console_capture.h"
#include "support/http_loopback_server.h"
#include "support/loopback_server.h"
#include "support/net_settings.h"
#include "support/socket_failure.h"
#include "support/test_pki.h"

namespace tarnel::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// "source:swapthis" in Base64.
constexpr const char* kDefaultCredentials = "Basic c291cmNlOnN3YXB0aGlz";

std::string default_put(const std::string& host_and_port) {
    return "PUT /live HTTP/1.1\r\n"
           "Host: " +
           host_and_port +
           "\r\n"
           "Authorization: " +
           kDefaultCredentials +
           "\r\n"
           "User-Agent: Tarnel/1.0.0 (posix)\r\n"
           "Content-Type: video/nsv\r\n"
           "Expect: 100-continue\r\n"
           "ice-name: Unnamed Server\r\n"
           "ice-genre: Unknown Genre\r\n"
           "ice-public: 1\r\n"
           "ice-bitrate: 0\r\n"
           "ice-url: https://example.org/tarnel\r\n"
           "\r\n";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line;
    }
    return all;
}

const char* const kDefaultLoginLog =
    "Connection Success\n"
    "icy-name:Unnamed Server ; icy-genre:Unknown Genre\n"
    "icy-pub:1 ; icy-br:0 ; icy-url:https://example.org/tarnel\n"
    "icy-irc:N/A ; icy-icq:N/A ; icy-aim:N/A\n";

TEST(IcecastSourceRequestTest, CarriesTheCredentialsAndTheStreamDetails) {
    const ScopedNetSettings settings;
    mount = "/live";
    EXPECT_EQ(icecast_source_request("PUT", "/live"), default_put("127.0.0.1:8000"));

    server = "stream.example.org";
    port = "8443";
    user = "dj";
    password = "p:ss wörd";
    streamname = "My  Stream";
    description = "About: it";
    genre = "";
    ispublic = "0";
    bitrate = "300";
    url = "";
    EXPECT_EQ(icecast_source_request("SOURCE", "/a b"),
              "SOURCE /a b HTTP/1.0\r\n"
              "Host: stream.example.org:8443\r\n"
              "Authorization: Basic ZGo6cDpzcyB3w7ZyZA==\r\n"
              "User-Agent: Tarnel/1.0.0 (posix)\r\n"
              "Content-Type: video/nsv\r\n"
              "ice-name: My  Stream\r\n"
              "ice-description: About: it\r\n"
              "ice-genre: \r\n"
              "ice-public: 0\r\n"
              "ice-bitrate: 300\r\n"
              "ice-url: \r\n"
              "\r\n");

    server = "::1";
    EXPECT_NE(icecast_source_request("PUT", "/x").find("\r\nHost: [::1]:8443\r\n"),
              std::string::npos);
}

TEST(IcecastSourceRequestTest, ControlCharactersInASettingCannotStartAHeaderOfTheirOwn) {
    const ScopedNetSettings settings;
    server = "host\x1b.example";
    streamname = "Radio\x1b[2J";
    description = "a\tb";
    genre = "\x7fPop";
    bitrate = "300\x01";
    url = "http://x.org/\x1b";
    const std::string head = icecast_source_request("PUT", "/live\x1b");
    EXPECT_EQ(head.substr(0, head.find("\r\nAuthorization")),
              "PUT /live? HTTP/1.1\r\nHost: host?.example:8000");
    EXPECT_EQ(head.substr(head.find("ice-name")),
              "ice-name: Radio?[2J\r\n"
              "ice-description: a?b\r\n"
              "ice-genre: ?Pop\r\n"
              "ice-public: 1\r\n"
              "ice-bitrate: 300?\r\n"
              "ice-url: http://x.org/?\r\n"
              "\r\n");
}

class OpenIcecastSourceTest : public ::testing::Test {
  protected:
    OpenIcecastSourceTest() { mount = "/live"; }

    void start(const HttpScript& script, const HttpServerOptions& options = {}) {
        server_ = std::make_unique<HttpLoopbackServer>(script, options);
        port = server_->port_text();
    }

    static std::string open_failure() {
        return failure_of([] { open_source(); });
    }

    std::string log() const { return logged_lines(console_.text()); }

    ScopedNetSettings settings_;
    ConsoleCapture console_;
    std::unique_ptr<HttpLoopbackServer> server_;
};

TEST_F(OpenIcecastSourceTest, StreamsOnEveryAcceptingReply) {
    struct Case {
        const char* name;
        std::vector<HttpAnswer> answers;
        std::vector<std::string> methods;  // of the requests the server saw
    };
    const HttpAnswer icecast_25 = {
        {"HTTP/1.1 100 Continue\r\nServer: Icecast 2.5.0\r\nConnection: Close\r\n"
         "Allow: GET, SOURCE, PUT\r\nCache-Control: no-cache\r\n\r\n"},
        false};
    const std::vector<Case> cases = {
        {"100 Continue", {{{"HTTP/1.1 100 Continue\r\n\r\n"}, false}}, {"PUT"}},
        {"200", {{{"HTTP/1.0 200 OK\r\n\r\n"}, false}}, {"PUT"}},
        {"100 with a dozen headers", {icecast_25}, {"PUT"}},
        {"in pieces", {{{"HTTP/1.1 10", "0 Continue\r", "\n\r\n"}, false}}, {"PUT"}},
        {"405, then SOURCE",
         {{{"HTTP/1.0 405 Method Not Allowed\r\n\r\n"}, true},
          {{"HTTP/1.0 200 OK\r\n\r\n"}, false}},
         {"PUT", "SOURCE"}},
        {"501, then SOURCE",
         {{{"HTTP/1.0 501 Not Implemented\r\n\r\n"}, false}, {{"HTTP/1.0 200 OK\r\n\r\n"}, false}},
         {"PUT", "SOURCE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_.clear();
        HttpScript script;
        script.source_answers = c.answers;
        script.piece_gap = milliseconds(100);
        start(script);
        const size_t last = c.methods.size() - 1;
        {
            const SourceConnection connection = open_source();
            connection.swrite("NSVs", 4);
            ASSERT_TRUE(server_->wait_for_body(last, 4, milliseconds(5000)));
        }
        const std::vector<HttpLoopbackServer::Exchange> exchanges = server_->exchanges();
        ASSERT_EQ(exchanges.size(), c.methods.size());
        EXPECT_EQ(exchanges[0].head, default_put("127.0.0.1:" + server_->port_text()));
        for (size_t i = 0; i < c.methods.size(); ++i) {
            EXPECT_EQ(exchanges[i].head.substr(0, c.methods[i].size() + 7),
                      c.methods[i] + " /live ");
        }
        EXPECT_EQ(exchanges[last].body, "NSVs");
        EXPECT_EQ(log(), kDefaultLoginLog);
    }
}

TEST_F(OpenIcecastSourceTest, EachRefusalHasItsText) {
    net_timeouts.receive = milliseconds(400);
    struct Case {
        const char* name;
        std::vector<HttpAnswer> answers;
        const char* failure;
        size_t requests;
    };
    const std::vector<Case> cases = {
        {"401", {{{"HTTP/1.0 401 Authentication Required\r\n\r\n"}, true}}, "Invalid Password", 1},
        {"403",
         {{{"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\nMountpoint in use"}, true}},
         "The server refused the mount: it is in use or not allowed.",
         1},
        {"405 for both methods",
         {{{"HTTP/1.0 405 Method Not Allowed\r\n\r\n"}, true}},
         "The server takes neither PUT nor SOURCE for a source.",
         2},
        {"404",
         {{{"HTTP/1.0 404 File Not Found\r\n\r\n"}, true}},
         "Unexpected reply from the server.",
         1},
        {"garbage",
         {{{"ICY 401 Service Unavailable\r\n\r\n"}, false}},
         "Malformed reply from the server.",
         1},
        // Before, what followed the NUL was dropped, and the head waited for its end.
        {"a NUL in the head",
         {{{std::string("HTTP/1.1 100 Continue\0\r\n\r\n", 27)}, false}},
         "Malformed reply from the server.",
         1},
        {"close", {{{}, true}}, "Could not read from socket.", 1},
        {"close inside the head", {{{"HTTP/1.1 100 Con"}, true}}, "Could not read from socket.", 1},
        {"silence", {{{}, false}}, "Could not read from socket.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_.clear();
        HttpScript script;
        script.source_answers = c.answers;
        start(script);
        const auto begin = Clock::now();
        EXPECT_EQ(open_failure(), c.failure);
        EXPECT_LT(Clock::now() - begin, milliseconds(5000));
        EXPECT_EQ(server_->exchanges().size(), c.requests);
        EXPECT_EQ(console_.text().find("Connection Success"), std::string::npos);
    }
}

TEST(ReplyWhileStreamingTest, AnInterimReplyIsPassedOverAndAnyOtherEndsTheStream) {
    struct Case {
        const char* head;
        const char* failure;  // "" when the stream goes on
    };
    const Case cases[] = {
        {"HTTP/1.1 100 Continue\r\n\r\n", ""},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", ""},
        {"HTTP/1.1 401 Unauthorized\r\n\r\n", "Invalid Password"},
        {"HTTP/1.1 403 Forbidden\r\n\r\n",
         "The server refused the mount: it is in use or not allowed."},
        {"HTTP/1.1 500 Internal Server Error\r\nVia: proxy\r\n\r\n",
         "Unexpected reply from the server."},
        {"HTTP/1.0 200 OK\r\n\r\n", ""},  // Icecast 2.4's acceptance after its 100
        {"HTTP/1.1 405 Method Not Allowed\r\n\r\n", "Unexpected reply from the server."},
        {"ICY 401 Service Unavailable\r\n\r\n", "Malformed reply from the server."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of([&] { judge_reply_while_streaming(parse_http_reply(c.head)); }),
                  c.failure)
            << c.head;
    }
}

// A proxy's final status after "100 Continue" comes while the stream is being sent: the
// connection takes it without waiting, passes over another interim reply, and ends the stream
// with the final one's text; a close ends it as a failed send does.
TEST_F(OpenIcecastSourceTest, AFinalReplyWhileStreamingEndsTheStream) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // after the first "100 Continue"
        bool close;
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"401 after another 100",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n\r\n"},
         false,
         "Invalid Password"},
        {"500 in pieces",
         {"HTTP/1.1 500 Internal", " Server Error\r\n\r\n"},
         false,
         "Unexpected reply from the server."},
        {"close", {}, true, "Could not write to socket."},
        {"200 after the 100, as Icecast 2.4 answers", {"HTTP/1.0 200 OK\r\n\r\n"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpScript script;
        script.source_answers = {{{"HTTP/1.1 100 Continue\r\n\r\n"}, c.close}};
        for (const std::string& piece : c.pieces) {
            script.source_answers[0].pieces.push_back(piece);
        }
        script.piece_gap = milliseconds(150);
        start(script);
        SourceConnection connection = open_source();
        connection.swrite("NSVs", 4);
        std::string failure;
        // A stream that goes on is watched for a while after the last piece has come.
        const auto end = Clock::now() + milliseconds(*c.failure != '\0' ? 5000 : 1500);
        while (failure.empty() && Clock::now() < end) {
            pollfd entry{connection.descriptor(), POLLIN, 0};
            if (poll(&entry, 1, 100) == 1) {
                failure = failure_of([&] { connection.take_server_reply(); });
            }
        }
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(LegacySourceTest, WhatTheServerSendsWhileStreamingIsDroppedAndACloseEndsTheStream) {
    const ScopedNetSettings settings;
    const ConsoleCapture console;
    // The reply's last line comes late, while the stream is being sent.
    SourceScript script;
    script.behaviour = SourceBehaviour::kReplyInPieces;
    script.pieces = {"OK2\r\n", "icy-caps:11\r\n\r\n"};
    script.piece_gap = milliseconds(1500);  // well after the log-in's pause of 200 ms
    LoopbackServer loopback(script);
    port = loopback.port_text();
    SourceConnection connection = open_source();
    EXPECT_EQ(failure_of([&] { connection.take_server_reply(); }), "");  // nothing came yet
    pollfd late{connection.descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&late, 1, 5000), 1);
    EXPECT_EQ(failure_of([&] { connection.take_server_reply(); }), "");
    connection.swrite("NSV", 3);
    ASSERT_TRUE(loopback.wait_for_bytes(0, 3, milliseconds(5000)));
    loopback.drop_connections();
    std::string failure;
    const auto end = Clock::now() + milliseconds(5000);
    while (failure.empty() && Clock::now() < end) {
        pollfd entry{connection.descriptor(), POLLIN, 0};
        if (poll(&entry, 1, 100) == 1) {
            failure = failure_of([&] { connection.take_server_reply(); });
        }
    }
    EXPECT_EQ(failure, "Could not write to socket.");
}

TEST_F(OpenIcecastSourceTest, SilenceLastsUntilTheReceiveLimit) {
    net_timeouts.receive = milliseconds(700);
    HttpScript silent;
    silent.source_answers = {{{}, false}};
    start(silent);
    const auto begin = Clock::now();
    EXPECT_EQ(open_failure(), "Could not read from socket.");
    EXPECT_GE(Clock::now() - begin, milliseconds(650));
}

// The whole reply head must come within the receive limit: a server that sends it a byte at a
// time held the connection attempt (with no signal carried out and no status written) for up to
// 16 KiB times the limit. Over TLS the bytes of one record trickle in.
TEST_F(OpenIcecastSourceTest, AReplyHeadThatTricklesIsGivenUpAtTheReceiveLimit) {
    net_timeouts.receive = milliseconds(600);
    const TestPki pki;
    tls_ca_file = pki.ca_file();
    for (const bool use_tls : {false, true}) {
        SCOPED_TRACE(use_tls ? "TLS" : "plain");
        HttpScript trickle;
        trickle.source_answers = {
            {{"HTTP/1.1 100 Continue\r\nServer: Icecast 2.5.0\r\nConnection: Close\r\n\r\n"},
             false}};
        trickle.trickle = true;
        trickle.piece_gap = milliseconds(40);  // the head would take 2.7 s or more
        start(trickle, use_tls ? tls_server_options(pki.loopback_server()) : HttpServerOptions{});
        tls = use_tls;
        const auto begin = Clock::now();
        EXPECT_EQ(open_failure(), "Could not read from socket.");
        const auto waited = Clock::now() - begin;
        EXPECT_GE(waited, milliseconds(550));
        EXPECT_LT(waited, milliseconds(2000));
    }
}

// A NUL byte makes the reply malformed as soon as it comes, over either transport.
TEST_F(OpenIcecastSourceTest, ANulInTheReplyIsMalformedAtOnce) {
    net_timeouts.receive = milliseconds(3000);
    const TestPki pki;
    tls_ca_file = pki.ca_file();
    for (const bool use_tls : {false, true}) {
        SCOPED_TRACE(use_tls ? "TLS" : "plain");
        HttpScript script;
        script.source_answers = {{{std::string("HTTP/1.1 100\0 Continue\r\n\r\n", 26)}, false}};
        start(script, use_tls ? tls_server_options(pki.loopback_server()) : HttpServerOptions{});
        tls = use_tls;
        const auto begin = Clock::now();
        EXPECT_EQ(open_failure(), "Malformed reply from the server.");
        EXPECT_LT(Clock::now() - begin, milliseconds(1500));
    }
}

TEST_F(OpenIcecastSourceTest, TlsCarriesTheSameRequestAndStream) {
    const TestPki pki;
    const HttpServerOptions options = tls_server_options(pki.loopback_server());
    start({}, options);
    tls = true;
    tls_ca_file = pki.ca_file();
    {
        const SourceConnection connection = open_source();
        connection.swrite("NSVs", 4);
        ASSERT_TRUE(server_->wait_for_body(0, 4, milliseconds(5000)));
        connection.update_title("Song", "");
        ASSERT_TRUE(server_->wait_for_heads(2, milliseconds(5000)));
    }
    const auto exchanges = server_->exchanges();
    EXPECT_EQ(exchanges[0].head, default_put("127.0.0.1:" + server_->port_text()));
    EXPECT_EQ(exchanges[1].head.substr(0, 57),
              "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=Song ");
    EXPECT_EQ(log(), std::string(kDefaultLoginLog) + "Title Updated (Song)\n");
}

TEST_F(OpenIcecastSourceTest, ReachesAServerOnIpv6Loopback) {
    HttpServerOptions options;
    options.ipv6 = true;
    start({}, options);
    server = "::1";
    {
        const SourceConnection connection = open_source();
        connection.swrite("NSVs", 4);
        ASSERT_TRUE(server_->wait_for_body(0, 4, milliseconds(5000)));
    }
    EXPECT_EQ(server_->exchanges()[0].head, default_put("[::1]:" + server_->port_text()));
}

TEST(LegacySourceTest, ReachesAServerOnIpv6Loopback) {
    const ScopedNetSettings settings;
    const ConsoleCapture console;
    LoopbackServer loopback({}, true);
    server = "::1";
    port = loopback.port_text();
    {
        const SourceConnection connection = open_source();
        connection.swrite("NSV", 3);
        connection.update_title("Song", "");
        // The log-in's bytes come first on the connection: the wait is for the stream's own.
        ASSERT_TRUE(loopback.wait_for_stream_bytes(0, 3, milliseconds(5000)));
        ASSERT_TRUE(loopback.wait_for_admin_requests(1, milliseconds(5000)));
    }
    EXPECT_EQ(loopback.stream_bytes(0), "NSV");
    EXPECT_EQ(loopback.bytes(0).substr(0, 10), "swapthis\r\n");
    EXPECT_EQ(loopback.admin_requests()[0].substr(0, 20), "GET /admin.cgi?pass=");
}

TEST(LegacySourceTest, TlsCarriesTheLegacyLogInAndTitleUpdateUnchanged) {
    const ScopedNetSettings settings;
    const ConsoleCapture console;
    net_timeouts.early_reply = milliseconds(200);
    const TestPki pki;
    const HttpServerOptions options = tls_server_options(pki.loopback_server());
    // A TLS stand-in that answers once it has the header block (up to its empty line).
    HttpScript script;
    script.source_answers = {{{"OK2\r\nicy-caps:11\r\n\r\n"}, false}};
    const HttpLoopbackServer tls_server(script, options);
    tls = true;
    tls_ca_file = pki.ca_file();
    port = std::to_string(tls_server.port() - 1);  // the source goes to port + 1
    {
        const SourceConnection connection = open_source();
        connection.swrite("NSV", 3);
        ASSERT_TRUE(tls_server.wait_for_body(0, 3, milliseconds(5000)));
    }
    const std::string header_block = joined(source_header_lines());
    EXPECT_EQ(tls_server.exchanges()[0].head, "swapthis\r\n" + header_block);
    EXPECT_EQ(tls_server.exchanges()[0].body, "NSV");

    port = tls_server.port_text();
    update_title("A Song", "", current_server_route());
    ASSERT_TRUE(tls_server.wait_for_heads(2, milliseconds(5000)));
    EXPECT_EQ(tls_server.exchanges()[1].head,
              "GET /admin.cgi?pass=swapthis&mode=updinfo&song=A%20Song&url= HTTP/1.0\r\n"
              "User-Agent: Mozilla/4.0(compatible; Tarnel v1.0.0/posix)\r\n\r\n");
}

// The legacy log-in reply is one receive, but over TLS one receive takes a whole record: the
// record must come within the receive limit however its bytes trickle in.
TEST(LegacySourceTest, ALogInReplyThatTricklesOverTlsIsGivenUpAtTheReceiveLimit) {
    const ScopedNetSettings settings;
    const ConsoleCapture console;
    net_timeouts.early_reply = milliseconds(200);
    net_timeouts.receive = milliseconds(600);
    const TestPki pki;
    HttpScript script;  // answers once it has the header block
    script.source_answers = {{{"OK2\r\nicy-caps:11\r\n\r\n"}, false}};
    script.trickle = true;
    script.piece_gap = milliseconds(40);  // the record would take 1.7 s or more
    const HttpLoopbackServer tls_server(script, tls_server_options(pki.loopback_server()));
    tls = true;
    tls_ca_file = pki.ca_file();
    port = std::to_string(tls_server.port() - 1);  // the source goes to port + 1
    const auto begin = Clock::now();
    EXPECT_EQ(failure_of([] { open_source(); }), "Could not read from socket.");
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, milliseconds(750));  // the early wait and the receive limit
    EXPECT_LT(waited, milliseconds(1600));
}

// A legacy source port reads a password line: one that closes on a line it cannot take fails the
// handshake, one that waits for the line's end times it out.
TEST(LegacySourceTest, TlsOnALegacyPortWithoutTlsFailsTheHandshake) {
    const ScopedNetSettings settings;
    const ConsoleCapture console;
    net_timeouts.connect = milliseconds(600);
    tls = true;
    SourceScript closes;
    closes.behaviour = SourceBehaviour::kCloseAtOnce;
    SourceScript waits;
    waits.behaviour = SourceBehaviour::kNeverAnswer;
    const std::vector<std::pair<SourceScript, const char*>> cases = {
        {closes, "TLS: handshake failed; the server may not speak TLS on this port."},
        {waits, "TLS: handshake timed out; the server did not complete it in time."},
    };
    for (const auto& [script, failure] : cases) {
        LoopbackServer loopback(script);
        port = loopback.port_text();
        EXPECT_EQ(failure_of([] { open_source(); }), failure);
    }
}

}  // namespace
}  // namespace tarnel::test
