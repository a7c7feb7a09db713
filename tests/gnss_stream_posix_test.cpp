// What gnss_stream does on signals, with devices that fail and with serial lines: POSIX only.
#include "tests/support/gnss_stream.h"
#include "tests/support/pty.h"

#include <csignal>

namespace {

const std::string zeros_to = "/dev/zero --status-interval 1 --out tcpcli://127.0.0.1:";

class gnss_stream_on_posix : public gnss_stream {
protected:
    ~gnss_stream_on_posix() override { Signal(SIGKILL); }

    // For programs that do not end by themselves.
    Started Start_Endless(const std::string &arguments)
    {
        std::filesystem::remove(folder / "pid");
        Started started = Start(arguments, "echo $$ > " + Quoted(folder / "pid") + "; exec ");
        EXPECT_TRUE(Soon([&] { return Whole_File(folder / "pid").ends_with('\n'); }));
        return started;
    }
    void Signal(int signal) const
    {
        const std::string pid = Whole_File(folder / "pid");
        if (!pid.empty()) kill(std::stoi(pid), signal);
    }
    Result Ended(Started &started, int signal = SIGTERM) const
    {
        Signal(signal);
        Result result = started.result.get();
        std::filesystem::remove(folder / "pid");
        return result;
    }
    bool Says(const Started &started, const std::string &text, int times = 1) const
    {
        return Soon([&] {
            const std::string said = Whole_File(started.err);
            int found = 0;
            for (std::size_t at = 0; (at = said.find(text, at)) != std::string::npos; ++at) ++found;
            return found >= times;
        });
    }
};

}  // namespace

TEST_F(gnss_stream_on_posix, ends_in_order_when_interrupted)
{
    for (const std::string signal : {"INT", "TERM"}) {
        const std::string copy = folder / signal;
        const Result result =
            Run("--frames --rate 50000 --record " + Quoted(copy) + " " + Quoted(Recording(week_change)),
                "timeout --foreground --preserve-status -s " + signal + " 0.7 ");
        EXPECT_EQ(result.exit, 0) << result.err;
        EXPECT_GT(result.totals.at("frames"), 0u);
        EXPECT_LT(result.totals.at("bytes read"), 262144u);
        EXPECT_EQ(Whole_File(copy).size(), result.totals.at("bytes read"));
    }
}

// The server repeats a failed read for ever.
TEST_F(gnss_stream_on_posix, can_be_interrupted_while_reads_fail)
{
    const Result result = Run("--frames /proc/self/mem", "timeout --foreground --preserve-status -k 10 -s INT 0.5 ");
    EXPECT_EQ(result.exit, 0);  // killed: 137
    EXPECT_NE(result.err.find("Interrupted."), std::string::npos) << result.err;
    EXPECT_EQ(result.totals.at("bytes read"), 0u);
}

TEST_F(gnss_stream_on_posix, says_when_the_recording_cannot_be_written)
{
    const Result result = Run(Quoted(Recording(clean)) + " --frames --record /dev/full");
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(result.messages, Counts_Of(clean));
    EXPECT_NE(result.err.find("Could not write to file /dev/full"), std::string::npos) << result.err;
}

TEST_F(gnss_stream_on_posix, loses_nothing_that_it_has_received)
{
    Host source = Host().Open(), sink = Host().Open();
    const std::string bytes = Pattern(1000000), copy = folder / "copy";  // no more than an output can hold
    Started relay = Start_Endless("tcpcli://127.0.0.1:" + std::to_string(source.Port()) + " --out " + Quoted(copy) +
                                  " --out tcpcli://127.0.0.1:" + std::to_string(sink.Port()) + " --status-interval 1");
    Peer to = sink.Accept(), from = source.Accept();
    ASSERT_TRUE(Says(relay, std::to_string(sink.Port()) + ": connected"));
    from.Say(bytes);
    std::string heard = to.Hear(1000);
    Signal(SIGTERM);
    heard += to.Hear(bytes.size());  // until the end
    EXPECT_TRUE(heard == bytes) << heard.size();
    EXPECT_EQ(relay.result.get().exit, 0) << Whole_File(relay.err);
    EXPECT_TRUE(Whole_File(copy) == bytes);
}

TEST_F(gnss_stream_on_posix, ends_although_a_peer_does_not_read)
{
    Host host = Host().Open();
    Started sender = Start_Endless(zeros_to + std::to_string(host.Port()));
    const Peer peer = host.Accept();
    ASSERT_TRUE(Says(sender, " 0 bytes/s, peer"));
    const Result result = Ended(sender);
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("does not take what is waiting for it"), std::string::npos) << result.err;
}

TEST_F(gnss_stream_on_posix, ends_at_once_at_a_second_signal)
{
    Host host = Host().Open();
    Started sender = Start_Endless(zeros_to + std::to_string(host.Port()));
    const Peer peer = host.Accept();
    ASSERT_TRUE(Says(sender, " 0 bytes/s, peer"));
    Signal(SIGINT);
    platform::sleep_ms(200);            // the first is under way
    EXPECT_EQ(Ended(sender).exit, -1);  // killed
}

TEST_F(gnss_stream_on_posix, ends_although_a_read_of_standard_input_does_not)
{
    Started waiting = Start_Endless("--status-interval 1 < /dev/ptmx");
    ASSERT_TRUE(Says(waiting, "reading, 0 bytes"));
    EXPECT_EQ(Ended(waiting).exit, 0);
}

TEST_F(gnss_stream_on_posix, goes_on_when_one_output_fails_and_ends_when_all_do)
{
    const std::string copy = folder / "copy", file = Quoted(Recording(clean));
    const Result one = Run(file + " --out /dev/full --out " + Quoted(copy));
    EXPECT_EQ(one.exit, 1);
    EXPECT_TRUE(Whole_File(copy) == Whole_File(Recording(clean)));
    const Result all = Run("/dev/zero --out /dev/full");
    EXPECT_EQ(all.exit, 1);
    EXPECT_NE(all.err.find("Could not write to file /dev/full"), std::string::npos) << all.err;
}

TEST_F(gnss_stream_on_posix, shows_no_credentials_in_the_list_of_processes)
{
    Started client = Start_Endless("--in=ntrip://secretary:hush@127.0.0.1:1/M");
    EXPECT_TRUE(Says(client, "Waiting for host"));
    const std::string pid = Whole_File(folder / "pid");
    const std::string arguments = Whole_File("/proc/" + pid.substr(0, pid.size() - 1) + "/cmdline");
    EXPECT_NE(arguments.find("@127.0.0.1:1/M"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("hush"), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find("secretary"), std::string::npos) << arguments;
    EXPECT_EQ(Ended(client).exit, 0);
}

TEST_F(gnss_stream_on_posix, reads_a_serial_line_that_goes_away_and_comes_back)
{
    const std::string copy = folder / "copy", port = folder / "port";
    Pty first, second;
    std::filesystem::create_symlink(first.Name(), port);
    Started reader = Start_Endless("serial://" + port + ":115200 --out " + Quoted(copy) + " --status-interval 1");
    ASSERT_TRUE(Says(reader, "input serial://" + port + ":115200:8:n:1:off: open"));
    ASSERT_TRUE(first.Send("before, "));
    ASSERT_TRUE(Soon([&] { return Whole_File(copy) == "before, "; }));
    std::filesystem::remove(port);
    first.Unplug();
    ASSERT_TRUE(Says(reader, "has gone"));
    platform::sleep_ms(2500);  // some tries fail
    std::filesystem::create_symlink(second.Name(), port);
    ASSERT_TRUE(Says(reader, "is back"));
    ASSERT_TRUE(second.Send("after"));
    EXPECT_TRUE(Soon([&] { return Whole_File(copy) == "before, after"; })) << Whole_File(copy);
    const Result result = Ended(reader);
    EXPECT_EQ(result.exit, 0);
    EXPECT_EQ(result.err.find("has gone"), result.err.rfind("has gone")) << result.err;
}

TEST_F(gnss_stream_on_posix, writes_to_a_serial_line_to_the_last_byte)
{
    const Pty port;
    const std::string bytes = Pattern(200000), file = Quoted(folder.Write("bytes", bytes));
    Started writer = Start_Endless(file + " --out serial://" + port.Name() + ":57600:7:e:2");
    const std::string heard = port.Receive(bytes.size());
    EXPECT_TRUE(heard == bytes) << heard.size() << Whole_File(writer.err);
    const termios line = port.Line();
    EXPECT_EQ(cfgetospeed(&line), speed_t{B57600});
    EXPECT_TRUE(line.c_cflag & CSTOPB);  // a pseudo-terminal has no other bits and no parity
    EXPECT_EQ(writer.result.get().exit, 0) << Whole_File(writer.err);
}
