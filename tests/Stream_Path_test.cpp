#include "host/tools/Stream_Path.h"

#include <gtest/gtest.h>

using namespace host;

namespace {

// What reports show of a path, or what is wrong with it.
std::string Parsed(const std::string &text)
{
    std::string error;
    const auto path = Parse_Stream_Path(text, error);
    return path ? Shown(*path) : error;
}

}  // namespace

TEST(Stream_Path, is_read_as_the_field_writes_it)
{
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"", "-"},
        {"-", "-"},
        {"data/day.rtcm3", "data/day.rtcm3"},
        {"C:\\data\\day.rtcm3", "C:\\data\\day.rtcm3"},
        {"12:30", "12:30"},
        {"FILE:///var/a@b", "/var/a@b"},
        {"serial://ttyS0", "serial://ttyS0:9600:8:n:1:off"},
        {"serial://COM7:115200", "serial://COM7:115200:8:n:1:off"},
        {"serial:///dev/pts/3:4800:7:E:2:RTS", "serial:///dev/pts/3:4800:7:e:2:rts"},
        {"serial://\\\\.\\COM10::5::2:", "serial://\\\\.\\COM10:9600:5:n:2:off"},
        {"tcpcli://rover.example:65535", "tcpcli://rover.example:65535"},
        {"tcpsvr://:2101", "tcpsvr://:2101"},
        {"tcpsvr://:0", "tcpsvr://:0"},
        {"ntrip://caster", "ntrip://caster:2101/"},
        {"Ntrip://caster:80/", "ntrip://caster:80/"},
        {"ntrip://me:secret@10.0.0.1:8080/A/B", "ntrip://10.0.0.1:8080/A/B"},
    };
    for (const auto &c : cases) EXPECT_EQ(Parsed(c.text), c.shown) << c.text;
}

TEST(Stream_Path, has_the_credentials_that_stand_before_the_last_at)
{
    const struct {
        const char *text, *user, *password;
    } cases[] = {
        {"ntrip://me:secret@h/M", "me", "secret"},
        {"ntrip://me@h/M", "me", ""},
        {"ntrip://me@home:a:b/c@d@h/M", "me@home", "a:b/c@d"},
        {"ntrip://me:@h", "me", ""},
    };
    for (const auto &c : cases) {
        std::string error;
        const auto path = Parse_Stream_Path(c.text, error);
        ASSERT_TRUE(path) << c.text << ": " << error;
        const auto &caster = std::get<Ntrip_Path>(*path);
        EXPECT_EQ(caster.credentials, std::pair(std::string(c.user), std::string(c.password)));
        EXPECT_EQ(caster.host, "h");
    }
}

TEST(Stream_Path, says_what_is_wrong_and_never_shows_a_password)
{
    const struct {
        const char *text, *error;
    } cases[] = {
        {"serial://", "there is no serial port"},
        {"serial://7:9600", "a number is not the name of a serial port"},
        {"serial://tty S0", "a blank"},
        {"serial://COM7:fast", "the baud rate must be a number from 1"},
        {"serial://COM7:0", "the baud rate"},
        {"serial://COM7:9600:9", "data bits must be a number from 5 to 8"},
        {"serial://COM7:9600:8:m", "parity must be n, e or o"},
        {"serial://COM7:9600:8:n:3", "stop bits"},
        {"serial://COM7:9600:8:n:1:xon", "flow control must be off or rts"},
        {"serial://COM7:9600:8:n:1:off:", "nothing follows the flow control"},
        {"tcpcli://host", "no port"},
        {"tcpcli://:2101", "there is no host"},
        {"tcpcli://host:65536", "the port must be a number from 1 to 65535"},
        {"tcpcli://host:-1", "the port"},
        {"tcpcli://[::1]:2101", "neither a name nor an IPv4 address"},
        {"tcpsvr://host:2101", "tcpsvr://:PORT"},
        {"tcpsvr://:", "the port"},
        {"file://", "no file name"},
        {"ntrip://", "there is no host"},
        {"ntrip://caster/two words", "in the mountpoint"},
        {"ntrip://:hush@caster", "there is no user"},
        {"ntrip://me:hush@/M", "there is no host"},
        {"ntrip://me:hush", "the port"},  // the host was left out
        {"ntrip://me:hush:2101/M", "neither a name"},
        {"ntrip:/me:hush@caster", "after ntrip comes ://"},
        {"ntrips://me:hush@caster", "begins with none of"},
        {"me:hush@caster:2101/M", "begins with none of"},
        {"tcpcli://me:hush@host:1", "credentials belong to ntrip://"},
        {"http://caster:2101/M", "begins with none of"},
    };
    for (const auto &c : cases) {
        EXPECT_NE(Parsed(c.text).find(c.error), std::string::npos) << c.text << ": " << Parsed(c.text);
        EXPECT_EQ(Parsed(c.text).find("hush"), std::string::npos) << c.text << ": " << Parsed(c.text);
    }
}

TEST(Stream_Path, shows_where_a_command_line_holds_credentials)
{
    EXPECT_EQ(Credentials_In("ntrip://me:a@b@caster/M"), "me:a@b");
    EXPECT_EQ(Credentials_In("--in=NTRIP:me:a@caster"), "me:a");
    EXPECT_EQ(Credentials_In("ntrip://caster/M"), "");
    EXPECT_EQ(Credentials_In("someone@home"), "");
}
