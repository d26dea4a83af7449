#include "transport/ftp_address.h"

#include <gtest/gtest.h>

namespace {

struct AddressCase {
    const char* typed;
    int portBox;
    FtpTransport transport;
    const char* host;
    int port;
};

const AddressCase addressCases[] = {
    {"example.com", 21, FtpTransport::Plain, "example.com", 21},
    {"example.com", 0, FtpTransport::Plain, "example.com", 21},
    {"example.com", 2121, FtpTransport::Plain, "example.com", 2121},
    {"ftp://example.com", 21, FtpTransport::Plain, "example.com", 21},
    {"FTPES://example.com", 21, FtpTransport::ExplicitTls, "example.com", 21},
    {"ftps://example.com", 21, FtpTransport::ImplicitTls, "example.com", 990},
    {"ftps://example.com", 2990, FtpTransport::ImplicitTls, "example.com", 2990},
    {"sftp://example.com", 21, FtpTransport::Sftp, "example.com", 22},
    {"sftp://example.com/", 21, FtpTransport::Sftp, "example.com", 22},
    {"sftp://example.com:2222", 21, FtpTransport::Sftp, "example.com", 2222},
    {"sftp://example.com:2222", 2200, FtpTransport::Sftp, "example.com", 2222},
    {"sftp://example.com", 2200, FtpTransport::Sftp, "example.com", 2200},
    {"sftp://[::1]:2222", 21, FtpTransport::Sftp, "::1", 2222},
    {"::1", 21, FtpTransport::Plain, "::1", 21}, // a bare text is taken whole
    // One colon without a scheme is host and port, as with a scheme.
    {"127.0.0.1:3315", 21, FtpTransport::Plain, "127.0.0.1", 3315},
    {"ftp.example.com:2121", 2200, FtpTransport::Plain, "ftp.example.com", 2121},
    {" example.com\t", 21, FtpTransport::Plain, "example.com", 21},
    {"[::1]", 21, FtpTransport::Plain, "::1", 21},
};

class AddressForms : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressForms, GiveTransportHostAndPort) {
    const AddressCase& c = GetParam();
    const auto parsed = parseFtpAddress(c.typed, c.portBox);
    ASSERT_TRUE(std::holds_alternative<FtpAddress>(parsed)) << std::get<std::string>(parsed);
    const auto& address = std::get<FtpAddress>(parsed);
    EXPECT_EQ(address.transport, c.transport);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Typed, AddressForms, testing::ValuesIn(addressCases));

struct BadAddress {
    const char* typed;
    int portBox;
    const char* reasonPart;
};

const BadAddress badAddresses[] = {
    {"http://example.com", 21, "unknown scheme \"http://\""},
    {"sftp://", 21, "no host"},
    {"sftp://example.com:0", 21, "out of range"},
    {"sftp://example.com:65536", 21, "out of range"},
    {"sftp://example.com:22x", 21, "out of range"},
    {"example.com", 70000, "out of range"},
    {"example.com", -1, "out of range"},
    {"ftps://example.com/www", 21, "path after the host"},
    {"127.0.0.1:", 21, "out of range"},
    {"127.0.0.1:33x", 21, "out of range"},
    {":3315", 21, "no host"},
    {"   ", 21, "no host"},
    {"ftp.example .com", 21, "holds a blank"},
};

class BadAddresses : public testing::TestWithParam<BadAddress> {};

TEST_P(BadAddresses, AreRefusedWithTheReason) {
    const auto parsed = parseFtpAddress(GetParam().typed, GetParam().portBox);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find(GetParam().reasonPart), std::string::npos)
        << std::get<std::string>(parsed);
}

INSTANTIATE_TEST_SUITE_P(Typed, BadAddresses, testing::ValuesIn(badAddresses));

} // namespace
