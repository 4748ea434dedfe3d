#include "net/title_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "config/settings.h"
#include "net/net_timeouts.h"
#include "support/console_capture.h"
#include "support/http_loopback_server.h"
#include "support/loopback_server.h"
#include "support/net_settings.h"
#include "support/stalled_listener.h"
#include "support/test_pki.h"
#include "support/trickle_server.h"

namespace tarnel::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(PercentEncodeTest, EscapesEveryByteOutsideTheUnreservedSet) {
    struct Case {
        std::string raw;
        std::string encoded;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"  two  spaces ", "%20%20two%20%20spaces%20"},
        {"a&b=c#d%e+f?g/h", "a%26b%3Dc%23d%25e%2Bf%3Fg%2Fh"},
        {"line\r\nHost: x", "line%0D%0AHost%3A%20x"},
        {"caf\xC3\xA9 \xFF", "caf%C3%A9%20%FF"},
        {std::string("nul\0end", 7), "nul%00end"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode(c.raw), c.encoded) << c.raw;
    }
}

TEST(TitleUpdateRequestTest, IsElevenPiecesWithEncodedValues) {
    const std::vector<std::string> expected = {
        "GET /admin.cgi?pass=",
        "p%40ss%20word",
        "&mode=updinfo&song=",
        "My%20Song%20%26%20You",
        "&url=",
        "http%3A%2F%2Fexample.org%2Fa%20b",
        " HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible; Tarnel v",
        "1.0.0",
        "/",
        "posix",
        ")\r\n\r\n"};
    EXPECT_EQ(title_update_request("p@ss word", "My Song & You", "http://example.org/a b"),
              expected);
}

class UpdateTitleTest : public ::testing::Test {
  protected:
    UpdateTitleTest() {
        server = "127.0.0.1";
        port = server_.port_text();
    }

    std::string log() const { return without_stamps(console_.text()); }

    ScopedNetSettings settings_;
    ConsoleCapture console_;
    LoopbackServer server_;
};

TEST_F(UpdateTitleTest, SendsTheRequestToTheBasePortAndLogsTheTitleOnOneLine) {
    password = "se&cret";
    const std::string title = "A b&c=d\r\nX-Injected: 1 \xC3\xA9";
    update_title(title, "http://x.org/p q");
    ASSERT_TRUE(server_.wait_for_admin_requests(1, milliseconds(5000)));
    EXPECT_EQ(server_.admin_requests()[0],
              "GET /admin.cgi?pass=se%26cret&mode=updinfo&song="
              "A%20b%26c%3Dd%0D%0AX-Injected%3A%201%20%C3%A9&url=http%3A%2F%2Fx.org%2Fp%20q"
              " HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible; Tarnel v1.0.0/posix)\r\n\r\n");
    // The request carries the title's bytes, percent-encoded; the log line, the title with its
    // line break replaced, so that it cannot forge a line of its own.
    EXPECT_EQ(log(), "\rTitle Updated (A b&c=d??X-Injected: 1 \xC3\xA9)\n");
    EXPECT_EQ(server_.connection_count(), 0u);  // nothing went to the source port
}

TEST_F(UpdateTitleTest, AnEmptyTitleAndUrlLeaveEmptyValues) {
    update_title("", "");
    update_title("", "");
    ASSERT_TRUE(server_.wait_for_admin_requests(2, milliseconds(5000)));
    const std::string expected =
        "GET /admin.cgi?pass=swapthis&mode=updinfo&song=&url= HTTP/1.0\r\n"
        "User-Agent: Mozilla/4.0(compatible; Tarnel v1.0.0/posix)\r\n\r\n";
    EXPECT_EQ(server_.admin_requests(), (std::vector<std::string>{expected, expected}));
    EXPECT_EQ(log(), "\rTitle Updated ()\nTitle Updated ()\n");
}

TEST_F(UpdateTitleTest, AnUnreachableAdminPortIsLoggedAndNotThrown) {
    server_.close_admin();
    EXPECT_NO_THROW(update_title("Song", ""));
    EXPECT_EQ(log(), "\rError Updating Title(Could not bind to port.)\n");
}

TEST_F(UpdateTitleTest, AnAdminPortThatNeverCompletesTheConnectionIsGivenUpQuickly) {
    net_timeouts.title_update = milliseconds(300);
    const StalledListener stalled;
    port = std::to_string(stalled.port());
    const auto start = Clock::now();
    update_title("Song", "");
    const auto waited = Clock::now() - start;
    EXPECT_EQ(log(), "\rError Updating Title(Could not bind to port.)\n");
    EXPECT_GE(waited, milliseconds(250));
    EXPECT_LT(waited, milliseconds(5000));
}

TEST(MetadataRequestTest, EncodesTheMountAndTitleAndCarriesTheCredentials) {
    EXPECT_EQ(metadata_request("::1", 8000, "/live stream", "dj", "se:cret", "A & B=C\r\nX: y"),
              "GET /admin/metadata?mount=%2Flive%20stream&mode=updinfo&song="
              "A%20%26%20B%3DC%0D%0AX%3A%20y HTTP/1.0\r\n"
              "Host: [::1]:8000\r\n"
              "Authorization: Basic ZGo6c2U6Y3JldA==\r\n"
              "User-Agent: Tarnel/1.0.0 (posix)\r\n\r\n");
}

class IcecastTitleUpdateTest : public ::testing::Test {
  protected:
    std::string log() const { return logged_lines(console_.text()); }

    void update(const HttpScript& script, const HttpServerOptions& options = {}) {
        const HttpLoopbackServer admin(script, options);
        port = admin.port_text();
        update_title("Song & Dance", "http://ignored", {"/live", !options.certificate.empty()});
        requests_ = admin.exchanges();
    }

    ScopedNetSettings settings_;
    ConsoleCapture console_;
    std::vector<HttpLoopbackServer::Exchange> requests_;
};

TEST_F(IcecastTitleUpdateTest, ReadsTheAnswerAndLogsItsOutcome) {
    net_timeouts.title_update = milliseconds(1500);
    password = "hackme";
    struct Case {
        const char* name;
        HttpAnswer answer;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"200", HttpScript().metadata_answer, "Title Updated (Song & Dance)"},
        {"200 in pieces",
         {{"HTTP/1.0 2", "00 OK\r\nContent-Type: text/xml\r", "\n\r\n"}, true},
         "Title Updated (Song & Dance)"},
        {"401",
         {{"HTTP/1.0 401 Authentication Required\r\n\r\n"}, true},
         "Error Updating Title(Invalid Password)"},
        {"400",
         {{"HTTP/1.0 400 Bad Request\r\n\r\nSource does not exist"}, true},
         "Error Updating Title(Unexpected reply from the server.)"},
        {"garbage",
         {{"<html>\r\n\r\n"}, true},
         "Error Updating Title(Malformed reply from the server.)"},
        {"a NUL",
         {{std::string("HTTP/1.0 200 OK\0\r\n\r\n", 19)}, true},
         "Error Updating Title(Malformed reply from the server.)"},
        {"close", {{}, true}, "Error Updating Title(Could not read from socket.)"},
        {"silence", {{}, false}, "Error Updating Title(Could not read from socket.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console_.clear();
        HttpScript script;
        script.metadata_answer = c.answer;
        script.piece_gap = milliseconds(100);
        update(script);
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].head,
                  "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=Song%20%26%20Dance "
                  "HTTP/1.0\r\nHost: 127.0.0.1:" +
                      port +
                      "\r\nAuthorization: Basic c291cmNlOmhhY2ttZQ==\r\n"
                      "User-Agent: Tarnel/1.0.0 (posix)\r\n\r\n");
        // The last line (after the diagnostic line of a receive that failed, if any).
        const std::string expected = std::string(c.logged) + "\n";
        const std::string logged = log();
        EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), expected.size())),
                  expected);
    }
}

// The title update's limit bounds the whole of it: an answer that trickles in is given up with
// the update, plain or in TLS.
TEST_F(IcecastTitleUpdateTest, AnAnswerThatTricklesIsGivenUpAtTheTitleUpdateLimit) {
    net_timeouts.title_update = milliseconds(800);
    const TestPki pki;
    tls_ca_file = pki.ca_file();
    for (const bool use_tls : {false, true}) {
        SCOPED_TRACE(use_tls ? "TLS" : "plain");
        console_.clear();
        HttpScript script;
        script.trickle = true;
        script.piece_gap = milliseconds(40);  // the answer would take 6 s or more
        const auto begin = Clock::now();
        update(script, use_tls ? tls_server_options(pki.loopback_server()) : HttpServerOptions{});
        EXPECT_LT(Clock::now() - begin, milliseconds(2500));
        const std::string expected = "Error Updating Title(Could not read from socket.)\n";
        const std::string logged = log();
        EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), expected.size())),
                  expected);
    }
}

// A frozen server accepts the connection (its system does) and never answers: the handshake
// times out, which is not a server that does not speak TLS.
TEST_F(IcecastTitleUpdateTest, AFrozenServerTimesTheHandshakeOut) {
    net_timeouts.title_update = milliseconds(500);
    const TestPki pki;
    tls_ca_file = pki.ca_file();
    const TrickleServer frozen("", milliseconds(0));
    port = frozen.port_text();
    for (const char* mount_name : {"", "/live"}) {
        SCOPED_TRACE(mount_name);
        console_.clear();
        update_title("Song", "", {mount_name, true});
        const std::string expected =
            "Error Updating Title(TLS: handshake timed out; the server did not complete it in "
            "time.)\n";
        const std::string logged = log();
        EXPECT_EQ(logged.substr(logged.size() - std::min(logged.size(), expected.size())),
                  expected);
    }
}

TEST_F(IcecastTitleUpdateTest, GoesOverTlsWhenTheRouteSaysSo) {
    const TestPki pki;
    const HttpServerOptions options = tls_server_options(pki.loopback_server());
    tls_ca_file = pki.ca_file();
    update({}, options);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].head.substr(0, 26), "GET /admin/metadata?mount=");
    EXPECT_EQ(log(), "Title Updated (Song & Dance)\n");

    // A certificate that does not verify is the title update's failure, not the stream's.
    console_.clear();
    tls_ca_file = "";
    update({}, options);
    EXPECT_EQ(log(), "Error Updating Title(TLS: the server's certificate is not trusted.)\n");
}

// The legacy request's answer is never read. Over TLS the connection must still not be closed
// with the server's session tickets unread: the system then resets it and drops what the server
// has not taken yet, here most of a long title that a busy server reads late.
TEST_F(IcecastTitleUpdateTest, ALegacyUpdateOverTlsReachesABusyServerWhole) {
    const TestPki pki;
    HttpServerOptions options = tls_server_options(pki.loopback_server());
    options.read_delay = milliseconds(300);
    options.receive_buffer = 4096;
    tls_ca_file = pki.ca_file();
    const HttpLoopbackServer admin({}, options);
    port = admin.port_text();
    const std::string title(60000, 'x');
    update_title(title, "", {"", true});
    ASSERT_TRUE(admin.wait_for_heads(1, milliseconds(3000))) << log().substr(0, 200);
    EXPECT_EQ(admin.exchanges()[0].head,
              "GET /admin.cgi?pass=swapthis&mode=updinfo&song=" + title +
                  "&url= HTTP/1.0\r\nUser-Agent: Mozilla/4.0(compatible; Tarnel "
                  "v1.0.0/posix)\r\n\r\n");
    EXPECT_EQ(log(), "Title Updated (" + title + ")\n");
}

}  // namespace
}  // namespace tarnel::test
