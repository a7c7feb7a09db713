// gnss_stream with signals, failing devices and serial lines: POSIX only.
#include "kernel/services/SendEMail.h"
#include "kernel/settings/Registry.h"

#include "tests/support/environment.h"
#include "tests/support/gnss_stream.h"
#include "tests/support/pty.h"
#include "tests/support/registry.h"

#include <csignal>
#include <sys/stat.h>

namespace {

class gnss_stream_on_posix : public gnss_stream {
protected:
    // A program that runs until it gets a signal.
    struct Endless {
        Started started;
        std::string pid_file;
        ~Endless() { Signal(SIGKILL); }

        std::string Pid() const { return Whole_File(pid_file); }
        void Signal(int signal) const
        {
            const bool runs = started.result.valid() && Pid().ends_with('\n');
            if (runs) kill(std::stoi(Pid()), signal);
        }
        Result Ended(int signal = SIGTERM)
        {
            Signal(signal);
            return started.result.get();
        }
        bool Says(const std::string &text) const
        {
            return Soon([&] { return Whole_File(started.err).find(text) != std::string::npos; });
        }
    };
    Endless Start_Endless(const std::string &arguments)
    {
        const std::string pid_file = folder / ("pid" + std::to_string(++count_));
        Started started = Start(arguments, "echo $$ > " + Quoted(pid_file) + "; exec ");
        EXPECT_TRUE(Soon([&] { return Whole_File(pid_file).ends_with('\n'); }));
        return {std::move(started), pid_file};
    }
    // A mail program that keeps its words and the headers of the e-mail.
    std::string Mail_Program()
    {
        const std::string name = folder.Write("sendmail", R"(#!/bin/sh
{ echo "words: $*"; sed '/^$/q'; } >> "$0.log"
)");
        std::filesystem::permissions(name, std::filesystem::perms::owner_all);
        return name;
    }
    std::string Mails() const { return Whole_File(folder / "sendmail.log"); }
    static std::string At(const Host &host) { return "tcpcli://127.0.0.1:" + std::to_string(host.Port()); }

private:
    int count_ = 0;
};

}  // namespace

TEST_F(gnss_stream_on_posix, ends_in_order_when_interrupted)
{
    for (const std::string signal : {"INT", "TERM"}) {
        const std::string copy = folder / signal;
        const Result result =
            Run("--frames --rate 50000 --record " + Quoted(copy) + " " + Quoted(Recording(week_change)),
                "timeout --foreground --preserve-status -s " + signal + " 0.7 ");
        const std::uint64_t bytes = result.totals.at("bytes read");
        EXPECT_TRUE(result.exit == 0 && bytes > 0 && bytes < 262144) << bytes << result.err;
        EXPECT_EQ(Whole_File(copy).size(), bytes);
    }
}

TEST_F(gnss_stream_on_posix, can_be_interrupted_while_reads_do_not_end)
{
    Endless waiting = Start_Endless("--status-interval 1 < /dev/ptmx");
    EXPECT_TRUE(waiting.Says("reading, 0 bytes"));
    const Result result = waiting.Ended();
    EXPECT_EQ(result.exit, 0);
    EXPECT_NE(result.err.find("Interrupted."), std::string::npos) << result.err;
}

TEST_F(gnss_stream_on_posix, ends_when_reads_fail)
{
    const Result result = Run("--frames /proc/self/mem");
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("/proc/self/mem\" cannot be read any further"), std::string::npos) << result.err;
}

TEST_F(gnss_stream_on_posix, tells_that_its_text_is_lost)
{
    const std::string recording = Quoted(Recording(clean));
    for (const std::string way : {"> /dev/full", ">&-"}) {
        SCOPED_TRACE(way);
        const std::string before = "f() { \"$@\" " + way + "; }; f ", copy = folder / way.substr(0, 2);
        const Result result = Run("--frames --record " + Quoted(copy) + " " + recording, before);
        EXPECT_EQ(result.exit, 1);
        EXPECT_NE(result.err.find("The text for standard output cannot be written"), std::string::npos) << result.err;
        EXPECT_TRUE(Whole_File(copy) == Whole_File(Recording(clean)));
        EXPECT_EQ(Run("--help", before).exit, 1);
    }
}

TEST_F(gnss_stream_on_posix, is_not_held_up_by_a_pipe_that_nobody_reads)
{
    const std::string pipe = folder / "pipe", input = Quoted(Recording(clean)), copy = folder / "copy";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const Result nobody = Run(input + " --wait 1 --out " + Quoted(pipe));
    EXPECT_EQ(nobody.exit, 1);
    EXPECT_NE(nobody.err.find(" bytes are lost"), std::string::npos) << nobody.err;
    Endless waiting = Start_Endless("--wait 60 --out " + Quoted(pipe) + " --status-interval 1 " + input);
    EXPECT_TRUE(waiting.Says("waiting for a reader"));
    EXPECT_EQ(waiting.Ended().exit, 0);
    const Result read =
        Run(input + " --wait 30 --out " + Quoted(pipe), "cat " + Quoted(pipe) + " > " + Quoted(copy) + " & ");
    EXPECT_EQ(read.exit, 0) << read.err;
    EXPECT_TRUE(Soon([&] { return Whole_File(copy) == Whole_File(Recording(clean)); }));
    for (const std::string &arguments : {Quoted(pipe), "--list " + Quoted(pipe), input + " --record " + Quoted(pipe)})
        EXPECT_EQ(Run(arguments).exit, 4) << arguments;
}

// With any number of descriptors: all bytes arrive, or the exit status shows that they did not.
TEST_F(gnss_stream_on_posix, never_calls_it_a_success_when_the_system_has_run_out)
{
    const std::string bytes = Pattern(5000), file = Quoted(folder.Write("bytes", bytes));
    int whole = 0;
    for (int descriptors = 12; descriptors <= 32; descriptors += descriptors < 24 ? 1 : 4) {
        SCOPED_TRACE(descriptors);
        Host host = Host().Open();
        platform::Event over;
        auto heard = std::async(std::launch::async, [&] {
            Peer peer = host.Accept(over);
            return peer ? peer.Hear(bytes.size()) : "";
        });
        const Result result = Run(file + " --wait 1 --linger 1 --reconnect 1 --out " + At(host),
                                  "ulimit -n " + std::to_string(descriptors) + "; timeout 20 ");
        over.set();
        const bool all_arrived = heard.get() == bytes;
        EXPECT_EQ(result.exit == 0, all_arrived) << result.err;
        whole += all_arrived;
    }
    EXPECT_GT(whole, 0);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // sanitizers need more memory

TEST_F(gnss_stream_on_posix, says_that_there_is_no_thread)
{
    const std::string file = Quoted(Recording(clean)), copy = Quoted(folder / "copy");
    // Stacks of 3 GB in a space of 1 GB.
    const std::string limits = "ulimit -s 3000000; ulimit -v 1000000; timeout 20 ";
    for (const std::string &arguments : {file + " --out -", "- --out " + copy + " < " + file, file + " --out " + copy,
                                         file + " --out tcpsvr://:0", "tcpcli://127.0.0.1:1 --out " + copy}) {
        const Result result = Run(arguments, limits);
        EXPECT_EQ(result.exit, 4) << arguments << result.err;
        EXPECT_NE(result.err.find("No thread could be had for "), std::string::npos) << result.err;
    }
}

#endif

TEST_F(gnss_stream_on_posix, loses_nothing_that_it_has_received)
{
    Host source = Host().Open(), sink = Host().Open();
    const std::string bytes = Pattern(1000000), copy = folder / "copy";  // as much as an output's queue can hold
    Endless relay =
        Start_Endless(At(source) + " --out " + Quoted(copy) + " --out " + At(sink) + " --status-interval 1");
    Peer to = sink.Accept(), from = source.Accept();
    ASSERT_TRUE(relay.Says(std::to_string(sink.Port()) + ": connected"));
    from.Say(bytes);
    std::string heard = to.Hear(1000);
    relay.Signal(SIGTERM);
    heard += to.Hear(bytes.size());  // until the end
    EXPECT_TRUE(heard == bytes) << heard.size();
    EXPECT_EQ(relay.started.result.get().exit, 0) << Whole_File(relay.started.err);
    EXPECT_TRUE(Whole_File(copy) == bytes);
}

TEST_F(gnss_stream_on_posix, hands_on_all_that_it_has_read_of_standard_input)
{
    Host sink = Host().Open();
    const std::string name = folder.Write("big", "");
    std::filesystem::resize_file(name, std::uintmax_t{1} << 33);
    const int file = open(name.c_str(), O_RDONLY);  // the program shares its position
    Endless sender = Start_Endless("--out " + At(sink) + " <&" + std::to_string(file));
    Peer to = sink.Accept();
    std::size_t heard = to.Hear(1000).size();
    sender.Signal(SIGTERM);
    for (std::string block; !(block = to.Hear(65536)).empty();) heard += block.size();
    EXPECT_EQ(sender.started.result.get().exit, 0) << Whole_File(sender.started.err);
    EXPECT_EQ(static_cast<std::size_t>(lseek(file, 0, SEEK_CUR)), heard);
    close(file);
}

TEST_F(gnss_stream_on_posix, ends_although_a_peer_does_not_read_and_at_once_at_a_second_signal)
{
    Host host = Host().Open();
    const std::string big = folder.Write("big", "");
    std::filesystem::resize_file(big, std::uintmax_t{1} << 33);
    const std::string zeros = Quoted(big) + " --status-interval 1 --linger 1 --out " + At(host);
    Endless once = Start_Endless(zeros), twice = Start_Endless(zeros);
    const Peer one = host.Accept(), another = host.Accept();
    ASSERT_TRUE(once.Says(" 0 bytes/s, peer") && twice.Says(" 0 bytes/s, peer"));
    once.Signal(SIGTERM);
    twice.Signal(SIGINT);
    platform::sleep_ms(200);            // so that the first signal is handled
    EXPECT_EQ(twice.Ended().exit, -1);  // killed
    const Result result = once.started.result.get();
    EXPECT_EQ(result.exit, 1);
    EXPECT_NE(result.err.find("does not take what is waiting for it"), std::string::npos) << result.err;
}

TEST_F(gnss_stream_on_posix, goes_on_when_one_output_fails_and_ends_when_all_do)
{
    Host host = Host().Open();
    const std::string full = folder / "full", record = folder / "record", limit = "ulimit -f 16; ";  // of 512 bytes
    Started one = Start(Quoted(Recording(clean)) + " --frames --record " + Quoted(record) + " --out " + Quoted(full) +
                            " --out " + At(host),
                        limit);
    EXPECT_TRUE(host.Accept().Hear(1 << 20) == Whole_File(Recording(clean)));
    const Result result = one.result.get();
    EXPECT_EQ(result.exit, 1);
    EXPECT_EQ(result.messages, Counts_Of(clean));
    EXPECT_EQ(Whole_File(full).size() + Whole_File(record).size(), 2u * 8192);
    const std::string big = folder.Write("big", "");
    std::filesystem::resize_file(big, std::uintmax_t{1} << 33);
    const Result all = Run(Quoted(big) + " --out " + Quoted(full), limit);
    EXPECT_EQ(all.exit, 1);
    EXPECT_NE(all.err.find("Could not write to file " + full), std::string::npos) << all.err;
}

TEST_F(gnss_stream_on_posix, shows_no_credentials_in_the_list_of_processes)
{
    const Environment_Setting password("GNSS_STREAM_PASSWORD", "hush");
    for (const char *way : {"--in=ntrip://secretary:hush@127.0.0.1:1/M", "--user secretary --in=ntrip://127.0.0.1:1/M",
                            "--user=secretary --in=ntrip://127.0.0.1:1/M"}) {
        Endless client = Start_Endless(way);
        EXPECT_TRUE(client.Says("Waiting for host"));
        const std::string arguments = Whole_File("/proc/" + std::to_string(std::stoi(client.Pid())) + "/cmdline");
        EXPECT_NE(arguments.find("127.0.0.1:1/M"), std::string::npos) << arguments;
        for (const char *secret : {"hush", "secretary"}) EXPECT_EQ(arguments.find(secret), std::string::npos) << way;
        EXPECT_EQ(client.Ended().exit, 0);
    }
}

TEST_F(gnss_stream_on_posix, writes_to_a_serial_line_to_the_last_byte)
{
    const Pty port;
    const std::string bytes = Pattern(200000), file = Quoted(folder.Write("bytes", bytes));
    Endless writer = Start_Endless(file + " --out serial://" + port.Name() + ":57600:7:e:2");
    const std::string heard = port.Receive(bytes.size());
    EXPECT_TRUE(heard == bytes) << heard.size() << Whole_File(writer.started.err);
    const termios line = port.Line();
    EXPECT_EQ(cfgetospeed(&line), speed_t{B57600});
    EXPECT_TRUE(line.c_cflag & CSTOPB);  // a pseudo-terminal has no other bits and no parity
    EXPECT_EQ(writer.started.result.get().exit, 0);
}

TEST_F(gnss_stream_on_posix, mails_silence_and_outages)
{
    const Environment_Setting setting("GNSS_KERNEL_SENDMAIL", Mail_Program());
    {
        const Own_Registry own;
        kernel::Registry::SetExePath("gnss_stream");
        kernel::SendEmail *const mail = kernel::SendEmail::Construct();
        mail->Set_Sender("Station 7", "replaced@example.org");
        mail->Add_To("alice@example.org");
        mail->Add_BCC("eve@example.org");
        EXPECT_TRUE(mail->WriteToRegistry("Mail"));
        kernel::Object::Destruct(mail);

        const std::string down = "tcpcli://127.0.0.1:" + std::to_string(test::Listener().address.port);
        Endless run =
            Start_Endless("--in tcpsvr://:0 --out " + down + " --mail-after 0.03 --mail-from station@example.org");
        const std::string head = "words: -i -f station@example.org alice@example.org eve@example.org\n"
                                 "From: Station 7\n <station@example.org>\nTo: alice@example.org\nSubject: ";
        for (const std::string &cause : {"output 1 " + down + " is down", std::string("input tcpsvr://:0 is silent")}) {
            const std::string wanted = head + "gnss_stream: " + cause + "\n";
            EXPECT_TRUE(Soon([&] { return Mails().find(wanted) != std::string::npos; })) << wanted << Mails();
        }
        EXPECT_EQ(run.Ended().exit, 0);
    }
    const Own_Registry empty;
    const Result nobody = Run("- --frames --mail-after 5", ": | ");
    EXPECT_EQ(nobody.exit, 4);
    EXPECT_NE(nobody.err.find("Nobody is to get e-mails"), std::string::npos) << nobody.err;
    for (const char *const wrong : {"--mail-to -t", "--mail-to \"a b\"", "--mail-to 'a;b'", "--mail-from a@b",
                                    "--mail-to a --mail-after 0", "--mail-to a --mail-from \"\""})
        EXPECT_EQ(Run(wrong, ": | ").exit, 2) << wrong;

    folder.Write("sendmail", "#!/bin/sh\nexit 75\n");
    Endless failing = Start_Endless("--in tcpsvr://:0 --frames --mail-to alice --mail-after 0.01");
    EXPECT_TRUE(failing.Says("Error: mail: Call of MAPISendMail failed: One or more unspecified errors"));
    EXPECT_TRUE(failing.Says("sendmail ended with status 75"));
    EXPECT_EQ(failing.Ended().exit, 0);  // a lost e-mail is no fault of the stream
}

// The program ends with the only output: the e-mail goes out all the same. The parent leaves SIGCHLD ignored, so that
// nobody would know that.
TEST_F(gnss_stream_on_posix, mails_a_full_disk)
{
    const std::string small = folder / "small";
    std::filesystem::create_directory(small);
    const std::string mount =
        "unshare -rm sh -c 'mount -t tmpfs -o size=64k none " + small + " && exec env --ignore-signal=CHLD \"$@\"' sh ";
    if (std::system((mount + "true 2> /dev/null").c_str()) != 0) GTEST_SKIP() << "This machine permits no small disk.";
    const Environment_Setting setting("GNSS_KERNEL_SENDMAIL", Mail_Program());
    const std::string options = " --mail-to alice@example.org --mail-to bob@example.org";
    const Result result = Run(Quoted(Recording(week_change)) + " --out " + small + "/copy" + options, mount);
    EXPECT_EQ(result.exit, 1) << result.err;
    EXPECT_NE(result.err.find("/copy: the disk is full"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("mail:"), std::string::npos) << result.err;
    EXPECT_EQ(Mails().find("words: -i alice@example.org bob@example.org\nTo: alice@example.org,\n bob@example.org\n"
                           "Subject: gnss_stream: the disk is full\n"),
              0u)
        << Mails();
}
