#include "host/gnss_stream/Stream_Path.h"

#include <gtest/gtest.h>

using namespace host;

namespace {

// The path as reports show it, or the error.
std::string Parsed(const std::string &text)
{
    std::string error;
    const auto path = Parse_Stream_Path(text, error);
    return path ? Shown(*path) : error;
}

}  // namespace

TEST(Stream_Path, is_read_as_the_field_writes_it)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", "-"},
        {"data/day.rtcm3", "data/day.rtcm3"},
        {"C:\\data\\day.rtcm3", "C:\\data\\day.rtcm3"},
        {"FILE:///var/a@b", "/var/a@b"},
        {"file://day.bin::TMT", "day.bin::tmt"},
        {"day.bin::+3600::tmt::x0.1", "day.bin::tmt::x0.1::+3600"},
        {"day.bin::tmt::x1e3::+0.25", "day.bin::tmt::x1000::+0.25"},
        {"serial://ttyS0", "serial://ttyS0:9600:8:n:1:off"},
        {"serial:///dev/pts/3:4800:7:E:2:RTS", "serial:///dev/pts/3:4800:7:e:2:rts"},
        {"serial://\\\\.\\COM10::5::2:", "serial://\\\\.\\COM10:9600:5:n:2:off"},
        {"tcpcli://rover.example:65535", "tcpcli://rover.example:65535"},
        {"tcpsvr://:0", "tcpsvr://:0"},
        {"pipe://rover", "pipe://rover"},
        {"PIPE://\\\\.\\pipe\\rover?Server", "pipe://\\\\.\\pipe\\rover?server"},
        {"ntrip://caster", "ntrip://caster:2101/"},
        {"Ntrip://caster:80/", "ntrip://caster:80/"},
        {"ntrip://me:secret@10.0.0.1:8080/A/B", "ntrip://10.0.0.1:8080/A/B"},
    };
    for (const auto &[text, shown] : cases) EXPECT_EQ(Parsed(text), shown) << text;
}

TEST(Stream_Path, has_the_credentials_that_stand_before_the_last_at)
{
    using Credentials = std::pair<std::string, std::string>;
    const std::pair<const char *, Credentials> cases[] = {{"ntrip://me:secret@h/M", {"me", "secret"}},
                                                          {"ntrip://me@h/M", {"me", ""}},
                                                          {"ntrip://me@home:a:b/c@d@h/M", {"me@home", "a:b/c@d"}}};
    for (const auto &[text, credentials] : cases) {
        std::string error;
        const auto caster = std::get<Ntrip_Path>(Parse_Stream_Path(text, error).value());
        EXPECT_EQ(caster.credentials, credentials);
        EXPECT_EQ(caster.host, "h");
    }
}

TEST(Stream_Path, says_what_is_wrong_and_never_shows_a_password)
{
    const std::pair<const char *, const char *> cases[] = {
        {"::tmt", "there is no file name"},
        {"day.bin::", "comes one of tmt"},
        {"day.bin::tmt::tmt", "each once"},
        {"day.bin::tmt::x1::x2", "each once"},
        {"day.bin::x10::+5", "::tmt is missing"},
        {"day.bin::tmt::x0.09", "the speed after ::x must be a number from 0.1 to 1000"},
        {"day.bin::tmt::xnan", "the speed"},
        {"day.bin::tmt::x10 ", "the speed"},
        {"day.bin::tmt::+-5", "the start after ::+ must be"},
        {"serial://", "there is no serial port"},
        {"serial://7:9600", "a number is not the name of a serial port"},
        {"serial://COM7:fast", "the baud rate must be a number from 1"},
        {"serial://COM7:9600:9", "data bits must be a number from 5 to 8"},
        {"serial://COM7:9600:8:n:1:off:", "nothing follows the flow control"},
        {"pipe://?server", "there is no name of a pipe"},
        {"pipe://rover?client", "comes ?server or nothing"},
        {"tcpcli://host", "no port"},
        {"tcpcli://host:65536", "the port must be a number from 1 to 65535"},
        {"tcpcli://[::1]:2101", "neither a name nor an IPv4 address"},
        {"tcpsvr://host:2101", "tcpsvr://:PORT"},
        {"ntrip://caster/two words", "in the mountpoint"},
        {"ntrip://:hush@caster", "there is no user"},
        {"ntrip://me:hush@/M", "there is no host"},
        {"ntrip://me:hush", "the port"},  // there is no host
        {"ntrip:/me:hush@caster", "after ntrip comes ://"},
        {"me:hush@caster:2101/M", "begins with none of"},
        {"tcpcli://me:hush@host:1", "credentials belong to ntrip://"},
    };
    for (const auto &[text, error] : cases) {
        EXPECT_NE(Parsed(text).find(error), std::string::npos) << text << ": " << Parsed(text);
        EXPECT_EQ(Parsed(text).find("hush"), std::string::npos) << text << ": " << Parsed(text);
    }
}

TEST(Stream_Path, shows_where_a_command_line_holds_credentials)
{
    EXPECT_EQ(Credentials_In("ntrip://me:a@b@caster/M"), "me:a@b");
    EXPECT_EQ(Credentials_In("--in=NTRIP:me:a@caster"), "me:a");
    EXPECT_EQ(Credentials_In("ntrip://caster/M"), "");
    EXPECT_EQ(Credentials_In("someone@home"), "");
}
