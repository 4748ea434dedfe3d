// The real program streaming playlists to the loopback server: the bytes on the wire, their
// pacing, the title requests, the log and the status line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "nsv/nsv_format.h"
#include "support/loopback_listener.h"
#include "support/loopback_server.h"
#include "support/nsv_expected.h"
#include "support/nsv_writer.h"
#include "support/process.h"
#include "support/tarnel_run.h"

namespace tarnel::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// What the program sends for the files in order, each file as a whole, no subtitles.
std::string expected_wire(const std::vector<const NsvWriter*>& files) {
    NsvProcessState state;
    std::string wire;
    for (const NsvWriter* file : files) {
        wire += expected_stream(file->bytes(), {}, state).wire();
    }
    return wire;
}

// A sparse NSV file of count sync frames with an unset frame rate, each with the largest video and
// audio lengths (1,114,134 bytes a frame): the whole file is one second, yet it takes only a few
// kilobytes on disk. Returns false when it could not be written.
bool write_unset_rate_file(const std::string& path, int count) {
    const std::string prefix =
        std::string("NSVsVP62MP3 ") + le16(320) + le16(240) + std::string(3, '\0') +
        nsv::encode_frame_header(nsv::kMaxVideoLength, nsv::kMaxAudioLength, 0);
    const off_t frame =
        static_cast<off_t>(prefix.size()) + nsv::kMaxVideoLength + nsv::kMaxAudioLength;
    const Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() == -1) {
        return false;
    }
    for (off_t at = 0; at < count * frame; at += frame) {
        if (pwrite(file.get(), prefix.data(), prefix.size(), at) !=
            static_cast<ssize_t>(prefix.size())) {
            return false;
        }
    }
    return ftruncate(file.get(), count * frame) == 0;
}

size_t header_length(const LoopbackServer& server, size_t connection) {
    return server.bytes(connection).size() - server.stream_bytes(connection).size();
}

TEST(StreamingEndToEndTest, BasicPlaylistIsStreamedInOrderOneSecondPerTick) {
    LoopbackServer server;
    TarnelRun run(server);
    NsvWriter a;  // 75 frames at 30 fps: seconds of 30, 30 and 15 frames
    a.file_header("TITLE=\"Clip A\" URL=\"http://a.example/\"").frames(75, 0x1E, 200, 40, 30);
    NsvWriter b;  // no file header: 30 and 15 frames
    b.frames(45, 0x1E, 150, 30, 30);
    a.write(run.dir().file("a.nsv"));
    b.write(run.dir().file("media b.nsv"));
    run.configure();
    run.playlist("#Mode=basic\n" + run.dir().file("a.nsv") + "\nmedia b.nsv\n");
    run.start();

    const std::string wire = expected_wire({&a, &b, &a});
    ASSERT_TRUE(server.wait_for_stream_bytes(0, 1, seconds(10)));
    const size_t head = header_length(server, 0);
    ASSERT_TRUE(server.wait_for_bytes(0, head + wire.size(), seconds(15))) << run.log();
    EXPECT_EQ(server.stream_bytes(0).substr(0, wire.size()), wire);

    // Full seconds go out right after the ticks of the wall clock; a short last second is
    // followed at once by the next file.
    NsvProcessState fresh;
    const auto seconds_a = expected_stream(a.bytes(), {}, fresh).seconds;
    ASSERT_EQ(seconds_a.size(), 3u);
    const size_t a2 = head + seconds_a[0].wire.size();
    const size_t a3 = a2 + seconds_a[1].wire.size();
    const size_t b1 = a3 + seconds_a[2].wire.size();
    const auto t1 = arrival_of(server, 0, head);
    const auto t2 = arrival_of(server, 0, a2);
    const auto t3 = arrival_of(server, 0, a3);
    const auto t4 = arrival_of(server, 0, b1);
    EXPECT_GT(seconds_between(t1, t2), 0.0);
    EXPECT_LT(seconds_between(t1, t2), 1.3);
    EXPECT_GT(seconds_between(t2, t3), 0.7);
    EXPECT_LT(seconds_between(t2, t3), 1.3);
    EXPECT_LT(seconds_between(t3, t4), 0.5);

    ASSERT_TRUE(server.wait_for_admin_requests(3, seconds(5)));
    const auto requests = server.admin_requests();
    EXPECT_EQ(requests[0].rfind("GET /admin.cgi?pass=swapthis&mode=updinfo&song=Clip%20A&url="
                                "http%3A%2F%2Fa.example%2F HTTP/1.0\r\n",
                                0),
              0u)
        << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /admin.cgi?pass=swapthis&mode=updinfo&song=media%20b.nsv&url= "
                                "HTTP/1.0\r\n",
                                0),
              0u)
        << requests[1];
    EXPECT_EQ(requests[2], requests[0]);

    run.process().kill();
    const std::string log = run.log();
    EXPECT_NE(log.find("Playlist Pos Changed to: 1\n"
                       "Opened a.nsv successfully!\n"
                       "file has headers, they were skipped\n"
                       "Title Updated (Clip A)\n"
                       "Playlist Pos Changed to: 2\n"
                       "Opened media b.nsv successfully!\n"
                       "file has no headers\n"
                       "Title Updated (media b.nsv)\n"
                       "Playlist Pos Changed to: 1\n"),
              std::string::npos)
        << log;
    const std::string status = "Video: " + std::to_string(seconds_a[0].length / 128) +
                               "kbps, VP62 240x320 @30.00fps, Audio: MP3 ";
    EXPECT_NE(run.console().find("> " + status), std::string::npos) << run.console();
    EXPECT_EQ(log.find("Video: "), std::string::npos);  // status lines never reach the log
}

TEST(StreamingEndToEndTest, ObjectModeFollowsTheClockAndCarriesOutMarkers) {
    LoopbackServer server;
    TarnelRun run(server);
    // Files shorter than a second are sent without waiting, so the traversal runs at full speed.
    std::vector<NsvWriter> files(4);
    const char* names[] = {"r1.nsv", "r2.nsv", "j1.nsv", "j2.nsv"};
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].frames(5, 0x1E, 100 + static_cast<int>(i) * 10, 20);
        files[i].write(run.dir().file(names[i]));
    }
    run.configure();
    run.playlist(
        "#Mode=object\n#define rock\n#define jazz\n"
        "#list rock\nr1.nsv\ngone.nsv\nr2.nsv\n#\n"
        "#list jazz\nj1.nsv\n#reload\nj2.nsv\n#\n"
        "#clock:\nrock\njazz\n#\n");
    run.start();
    ASSERT_TRUE(run.wait_for_log("Opened r1.nsv", seconds(10), 2)) << run.log();
    // r1's second pass is sent after its "Opened" line, so its bytes are waited for before the
    // stop: on a busy machine the line can be seen before they reach the server.
    const std::string wire = expected_wire({&files[0], &files[2], &files[1], &files[3], &files[0]});
    EXPECT_TRUE(server.wait_for_stream_bytes(0, wire.size(), seconds(10))) << run.log();
    run.process().kill();
    EXPECT_EQ(server.stream_bytes(0).substr(0, wire.size()), wire);
    const std::string log = run.log();
    EXPECT_NE(log.find("Playlist Pos Changed to: 1, clock list pos 1 (rock)\nOpened r1.nsv"),
              std::string::npos);
    EXPECT_NE(log.find("Playlist Pos Changed to: 1, clock list pos 2 (jazz)\nOpened j1.nsv"),
              std::string::npos);
    EXPECT_NE(log.find("Playlist Pos Changed to: 2, clock list pos 1 (rock)\n"
                       "Unable to open gone.nsv\n"
                       "Playlist Pos Changed to: 3, clock list pos 1 (rock)\n"
                       "Opened r2.nsv"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Playlist Pos Changed to: 2, clock list pos 2 (jazz)\n"
                       "Loading Playlist list.plo\n"
                       "Playlist is in object mode\n"
                       "Loaded 2 Objects\nrock: 3 items\njazz: 3 items\nclock: 2 items\n"
                       "Playlist Pos Changed to: 3, clock list pos 2 (jazz)\n"
                       "Opened j2.nsv"),
              std::string::npos)
        << log;
}

TEST(StreamingEndToEndTest, ShuffleMarkersWithAndWithoutInterval) {
    LoopbackServer server;
    TarnelRun run(server);
    NsvWriter clip;
    clip.frames(5, 0x1E, 100, 20);
    for (const char* name : {"m1.nsv", "m2.nsv", "a1.nsv"}) {
        clip.write(run.dir().file(name));
    }
    run.configure();
    run.playlist(
        "#Mode=object\n#define mix\n#define again\n"
        "#list mix\nm1.nsv\nm2.nsv\n#shuffle 3600\n#\n"
        "#list again\na1.nsv\n#shuffle\n#\n"
        "#clock:\nmix\nagain\n#\n");
    run.start();
    ASSERT_TRUE(run.wait_for_log("again has been shuffled", seconds(10), 3)) << run.log();
    // The shuffle may put mix's marker last, so three turns of again do not always bring mix
    // back to it; once shuffled, mix keeps its order for the hour and meets the marker within
    // three of its turns.
    ASSERT_TRUE(run.wait_for_log("Shuffle Found, however we have to wait 3", seconds(10)))
        << run.log();
    run.process().kill();
    const std::string log = run.log();
    EXPECT_EQ(count_of(log, "mix has been shuffled"), 1u) << log;
    EXPECT_GE(count_of(log, "Shuffle Found, however we have to wait 3"), 1u) << log;
    EXPECT_GE(count_of(log, "Opened m1.nsv") + count_of(log, "Opened m2.nsv"), 3u) << log;
}

TEST(StreamingEndToEndTest, ALostConnectionWithoutReconnectionEndsTheRun) {
    LoopbackServer server;
    TarnelRun run(server);
    NsvWriter clip;
    clip.frames(300, 0x1E, 400, 40, 30);  // ten seconds
    clip.write(run.dir().file("long.nsv"));
    run.configure();
    run.playlist("#Mode=basic\nlong.nsv\n");
    run.start();
    ASSERT_TRUE(server.wait_for_bytes(0, 20000, seconds(10)));
    server.drop_connections();
    EXPECT_EQ(run.process().wait(15000), 1);
    const std::string log = run.log();
    const std::string last = "Error: Could not write to socket.\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST(StreamingEndToEndTest, NothingPlayableIsRetriedWithoutFillingTheLog) {
    LoopbackServer server;
    TarnelRun run(server);
    run.configure();
    run.playlist("#Mode=basic\nmissing1.nsv\nmissing2.nsv\n");
    run.start();
    ASSERT_TRUE(run.wait_for_log("Nothing in the playlist could be played", seconds(10)));
    // Several more passes, about one a second: the same failures are not logged again.
    std::this_thread::sleep_for(seconds(3));
    run.process().kill();
    EXPECT_EQ(count_of(run.log(), "Unable to open missing1.nsv"), 1u) << run.log();
    EXPECT_EQ(count_of(run.log(), "Unable to open missing2.nsv"), 1u) << run.log();
    EXPECT_EQ(count_of(run.log(), "Nothing in the playlist could be played"), 1u) << run.log();
}

// A file whose frame rate is unset is one second from its start to its end. A second larger than
// real media can have, or one whose buffer cannot be allocated, is not sent: the rest of the file
// is skipped with a log line that names it, and the next entry streams as usual.
TEST(StreamingEndToEndTest, ASecondTooLargeToSendSkipsTheRestOfItsFile) {
    struct Case {
        int frames;                         // of 1,114,134 bytes each
        std::vector<std::string> launcher;  // limits for the program
        std::string logged;
    };
    const Case cases[] = {
        {128,
         {},
         "Skipping the rest of huge.nsv: a second of 142609152 bytes is more than real media can "
         "have (141495018); is its frame rate unset?"},
        // 111 MB is a size real media can have, but not under a 100 MB address space. The
        // sanitizers need far more address space than that for themselves.
        {100,
         {"prlimit", "--as=100000000"},
         "Skipping the rest of huge.nsv: no memory for a second of 111413400 bytes"},
    };
    for (const Case& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        if (!c.launcher.empty()) {
            continue;
        }
#endif
        SCOPED_TRACE(c.logged);
        LoopbackServer server;
        TarnelRun run(server);
        ASSERT_TRUE(write_unset_rate_file(run.dir().file("huge.nsv"), c.frames));
        NsvWriter next;
        next.frames(45, 0x1E, 150, 30, 30);
        next.write(run.dir().file("next.nsv"));
        run.configure("RealTime=no\n");
        run.playlist("#Mode=basic\nhuge.nsv\nnext.nsv\n");
        run.start(c.launcher);

        const std::string wire = expected_wire({&next});
        ASSERT_TRUE(run.wait_for_log("Opened next.nsv", seconds(10))) << run.console();
        ASSERT_TRUE(server.wait_for_stream_bytes(0, 1, seconds(10)));
        ASSERT_TRUE(server.wait_for_bytes(0, header_length(server, 0) + wire.size(), seconds(10)));
        EXPECT_TRUE(run.process().running()) << run.console();
        run.process().kill();
        // Compared whole, not printed: a failure here has megabytes of the large file in front.
        EXPECT_TRUE(server.stream_bytes(0).compare(0, wire.size(), wire) == 0)
            << "the stream does not start with next.nsv";
        const std::string log = run.log();
        EXPECT_NE(log.find("Title Updated (huge.nsv)\n" + c.logged + "\n"), std::string::npos)
            << log;
    }
}

}  // namespace
}  // namespace tarnel::test
