#pragma once
// A certificate authority made for one test run, and a server certificate it signs for
// "localhost" and 127.0.0.1, written as PEM files.
#include <filesystem>
#include <string>

namespace hollowfen::test {

struct WebTestCa {
    std::filesystem::path caCert;      // the CA a client trusts
    std::filesystem::path serverCert;  // the server's certificate
    std::filesystem::path serverKey;   // and its private key
};

// Writes <name>-ca.pem, <name>-server.pem and <name>-server-key.pem into `dir`.
WebTestCa MakeWebTestCa(const std::filesystem::path& dir, const std::string& name = "test");

}  // namespace hollowfen::test
