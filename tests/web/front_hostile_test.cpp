// The nginx front, started with the generated configuration, against a client that holds many
// streams, and what its access log keeps.
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "hub_test_support.h"
#include "web_servers.h"

namespace {

using hollowfen::test::MakeWebTestCa;
using hollowfen::test::RawHubStream;
using hollowfen::test::WebFrontUnderTest;
using hollowfen::test::WebReadFile;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;

// curl's answer status for a URL ("000" when it got none), from the given source address.
std::string CurlStatus(const WebTestCa& ca, const std::string& url,
                       const std::string& from = "127.0.0.1") {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 --cacert '" +
                                ca.caCert.string() + "' --interface " + from + " '" + url + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 64> buffer{};
        while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
        pclose(pipe);
    }
    return out;
}

class FrontHostileTest : public ::testing::Test {
  protected:
    void SetUp() override { ca_ = MakeWebTestCa(dir_.path()); }
    WebTempDir dir_;
    WebTestCa ca_;
};

TEST_F(FrontHostileTest, StreamsOfOneAddressAreBounded) {
    WebFrontUnderTest front(dir_.path(), ca_, /*withRoomServer=*/true);
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = WebReadFile(ca_.caCert);
    // Ten connections (a channel each), 300 room streams over them: within the 32 streams one
    // connection may carry, past the 256 one address may hold.
    std::vector<std::shared_ptr<grpc::Channel>> channels;
    for (int i = 0; i < 10; ++i) {
        grpc::ChannelArguments args;
        args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        args.SetInt("hollowfen.channel", i);  // keeps the channels apart
        channels.push_back(
            grpc::CreateCustomChannel(front.HostPort(), grpc::SslCredentials(tls), args));
    }
    std::vector<std::unique_ptr<RawHubStream>> streams;
    int open = 0;
    for (int i = 0; i < 300; ++i) {
        streams.push_back(std::make_unique<RawHubStream>(channels[i % 10]));
        // The room server sends a heartbeat at once; a refused stream ends without one.
        if (streams.back()->Started() && streams.back()->Read(std::chrono::seconds(10))) ++open;
    }
    EXPECT_LE(open, 256);
    EXPECT_GE(open, 150);
    // Another address is served meanwhile.
    EXPECT_EQ(CurlStatus(ca_, front.BaseUrl() + "/api/v1.0/version", "127.0.0.2"), "200");
}

TEST_F(FrontHostileTest, AccessLogKeepsNoQueryString) {
    WebFrontUnderTest front(dir_.path(), ca_, /*withRoomServer=*/false);
    EXPECT_EQ(CurlStatus(ca_, front.BaseUrl() +
                                  "/api/v1.0/unity/authinfo?token=tok-SECRET1&secret=sec-SECRET2"),
              "401");
    EXPECT_EQ(CurlStatus(ca_, front.BaseUrl() + "/api/v1.0/unity/logout?loginId=line-SECRET3"),
              "200");
    front.nginx().Stop();  // the log is written out
    const std::string log = WebReadFile(front.prefix() / "access.log");
    EXPECT_NE(log.find("\"GET /api/v1.0/unity/authinfo HTTP/"), std::string::npos) << log;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

}  // namespace
