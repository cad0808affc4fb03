// The web request client against an HTTPS server in the test process, with a CA made for the
// test and full certificate validation.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "engine/FrameLoop.h"
#include "engine/Http.h"
#include "engine/Settings.h"
#include "web_process.h"
#include "web_test_ca.h"

namespace {

using engine::Http;
using engine::HttpBody;
using engine::HttpOutcome;
using engine::HttpRequest;
using engine::HttpResponse;
using hollowfen::test::MakeWebTestCa;
using hollowfen::test::WebTempDir;
using hollowfen::test::WebTestCa;

// An HTTPS server on a loopback port, running on its own thread.
class TestServer {
  public:
    // host picks the loopback address to listen on. keepAliveRequests is how many requests one
    // connection may carry before the server closes it.
    TestServer(const WebTestCa& ca, const std::string& host = "127.0.0.1",
               std::size_t keepAliveRequests = 5)
        : server_(ca.serverCert.c_str(), ca.serverKey.c_str()), host_(host) {
        // The routes are in place before the thread starts to listen, so no request can meet a
        // half-filled table.
        Routes();
        server_.set_keep_alive_timeout(1);  // idle connections would hold up the stop
        server_.set_keep_alive_max_count(keepAliveRequests);
        port_ = server_.bind_to_any_port(host);
        // Bound before the thread starts: early connections wait in the backlog.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop reaches only a listen loop that has begun: wait for it, or a stop sent before
        // the thread got there would be lost and the join would wait for good.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~TestServer() {
        {
            // Set under the mutex that the stalled handlers wait with. Without it a handler could
            // check the flag, miss the wake-up and sleep on to its time limit.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Stalled handlers are woken before the stop, or the join would wait until their seconds
        // have run out.
        wake_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string Url(const std::string& path) const {
        return "https://" + host_ + ":" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    // Filled in by the fixture once the second server has its port, and before the first request
    // is sent.
    std::string otherOrigin;  // where /elsewhere redirects to

  private:
    void Routes() {
        server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(Describe(req), "application/json");
        });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(Describe(req), "application/json");
        });
        // The client's port tells one connection from another. The flag says whether the TLS
        // handshake resumed an earlier session.
        server_.Get("/connection", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(nlohmann::json{{"port", req.remote_port},
                                           {"resumed", SSL_session_reused(req.ssl) == 1}}
                                .dump(),
                            "application/json");
        });
        // 0xE9 is an accented e in ISO-8859-1 but not valid UTF-8 on its own, so the text comes
        // out right only if the client heeds the character set.
        server_.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9", "text/plain; charset=ISO-8859-1");
        });
        // The same byte with the charset harder to find: after another parameter, with a capital
        // letter, in quotes and under an alias.
        server_.Get("/quoted-charset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("caf\xe9", "text/plain; format=flowed; Charset=\"latin1\"");
        });
        server_.Get("/bad-utf8", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok\xff\xfe", "text/plain; charset=utf-8");
        });
        // No charset is named, so the client has to fall back on a default. The two last bytes
        // begin a three-byte UTF-8 character that never ends.
        server_.Get("/bad-default", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("cut \xe3\x81", "text/plain");
        });
        // The suffix is an iconv option that drops undecodable bytes in silence. A client that
        // passed the name straight on would let the server switch off its checks.
        server_.Get("/odd-charset", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("text", "text/plain; charset=utf-8//IGNORE");
        });
        server_.Get("/bytes", [](const httplib::Request&, httplib::Response& res) {
            // The length is given because the text starts with a zero byte, which would otherwise
            // end it at once.
            res.set_content(std::string("\x00\xff\x01\xfe", 4), "application/octet-stream");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(5000, 'x'), "text/plain");
        });
        server_.Get("/missing-big", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content(std::string(5000, 'x'), "text/plain");
        });
        server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // A 204 reply may not carry a body.
            if (res.status != 204) res.set_content("status", "text/plain");
        });
        server_.Get(R"(/hops/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            // Counts down and then leaves for /echo, so /hops/2 makes three redirects: to 1, to 0
            // and to /echo.
            res.set_redirect(left > 0 ? "/hops/" + std::to_string(left - 1) : "/echo?arrived=1");
        });
        server_.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(otherOrigin + "/echo");
        });
        server_.Post(R"(/post-redirect/(\d+))",
                     [](const httplib::Request& req, httplib::Response& res) {
                         // Without a status set_redirect sends 302; here the path chooses it.
                         res.set_redirect("/echo", std::stoi(req.matches[1]));
                     });
        server_.Get(R"(/stall/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The wait gives up the mutex, so several requests can stall at once and the
            // destructor can still set the flag.
            wake_.wait_for(lock, std::chrono::seconds(std::stoi(req.matches[1])),
                           [this] { return stopping_; });
            res.set_content("late", "text/plain");
        });
    }

    // Returns the request as JSON for the tests to compare. The target is the raw one, still
    // escaped, and a header sent twice keeps only its last value.
    static std::string Describe(const httplib::Request& req) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : req.headers) {
            // The library adds these entries about the connection to the headers; the client never
            // sent them.
            if (name.rfind("REMOTE_", 0) == 0 || name.rfind("LOCAL_", 0) == 0) continue;
            headers[name] = value;
        }
        return nlohmann::json{{"method", req.method},
                              {"target", req.target},
                              {"body", req.body},
                              {"headers", headers}}
            .dump();
    }

    httplib::SSLServer server_;
    std::string host_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Guarded by mutex_ and set once, on the way down.
    bool stopping_ = false;
};

class HttpClientTest : public ::testing::Test {
  protected:
    // Certificates and servers are made once for the whole suite. The second CA signs nothing that
    // the servers use; it is there to be the wrong one.
    static void SetUpTestSuite() {
        dir_ = new WebTempDir();
        ca_ = new WebTestCa(MakeWebTestCa(dir_->path(), "trusted"));
        other_ = new WebTestCa(MakeWebTestCa(dir_->path(), "untrusted"));
        server_ = new TestServer(*ca_);
        second_ = new TestServer(*ca_);
        // Only the port differs from the first server, which is enough to make another origin.
        server_->otherOrigin = "https://127.0.0.1:" + std::to_string(second_->port());
    }
    static void TearDownTestSuite() {
        // The servers go first, then the CAs, and last the directory that holds their files.
        delete second_;
        delete server_;
        delete other_;
        delete ca_;
        delete dir_;
    }
    // The settings are shared by the process, so the trusted CA is set anew before each test. A
    // test that changed it can call this to get it back.
    void SetUp() override {
        engine::Settings settings;
        settings.SetValue(engine::Settings::kCaBundle, ca_->caCert.string());
        engine::Settings::Set(settings);
    }
    void TearDown() override {
        // Every request is released, whatever its outcome.
        EXPECT_EQ(Http::Running(), 0u);
    }

    // Sends and drives frames on the wall clock until the reply is in.
    HttpResponse Fetch(HttpRequest request, double maxSeconds = 30) {
        // Start returns before the reply is there. The request moves on only while the loop runs
        // frames, so a plain wait here would never end.
        auto done = Http::Start(std::move(request));
        EXPECT_TRUE(loop_.RunRealTimeUntil([&] { return done.IsCompleted(); }, maxSeconds));
        HttpResponse out;
        // The result is read by awaiting it. The source is already completed, so the coroutine
        // runs to its end within the call and out is filled before it is returned. Source and
        // target are parameters and not captures, because the lambda object is gone after this
        // statement.
        auto task = [](engine::CompletionSource<HttpResponse> d,
                       HttpResponse& r) -> engine::Task<void> { r = co_await d; }(done, out);
        // Had the loop timed out above, the coroutine would be suspended here and out still empty.
        EXPECT_TRUE(task.IsCompleted());
        return out;
    }
    // Ten seconds for the request is less than the thirty Fetch waits, so a silent server shows as
    // an outcome and not as a failed wait.
    static HttpRequest Get(const std::string& url, HttpBody body = HttpBody::Text) {
        HttpRequest r;
        r.url = url;
        r.timeoutSeconds = 10;
        r.body = body;
        return r;
    }

    engine::FrameLoop loop_;
    static WebTempDir* dir_;
    static WebTestCa* ca_;
    static WebTestCa* other_;
    static TestServer* server_;
    static TestServer* second_;
};

WebTempDir* HttpClientTest::dir_ = nullptr;
WebTestCa* HttpClientTest::ca_ = nullptr;
WebTestCa* HttpClientTest::other_ = nullptr;
TestServer* HttpClientTest::server_ = nullptr;
TestServer* HttpClientTest::second_ = nullptr;

TEST_F(HttpClientTest, OutcomesOfReplies) {
    struct Case {
        const char* path;
        HttpBody body;
        // The limit is inclusive: a reply of 5000 bytes passes a cap of 5000 and fails one of
        // 4999, and then nothing of it is handed over.
        std::size_t cap;
        HttpOutcome outcome;
        long status;
        std::string error;  // empty: no error text
        std::string reply;
    };
    // The error for undecodable text names the character set as the server spelled it, or UTF-8
    // when it gave none. A character set that isn't known keeps the body too. Status and outcome
    // are separate: a reply with 200 can still be a processing error.
    const Case cases[] = {
        {"/latin1", HttpBody::Text, 1000, HttpOutcome::Success, 200, "", "caf\xc3\xa9"},
        {"/quoted-charset", HttpBody::Text, 1000, HttpOutcome::Success, 200, "", "caf\xc3\xa9"},
        {"/bytes", HttpBody::Bytes, 1000, HttpOutcome::Success, 200, "",
         std::string("\x00\xff\x01\xfe", 4)},
        // Undecodable text goes on as received.
        {"/bad-utf8", HttpBody::Text, 1000, HttpOutcome::DataProcessingError, 200,
         "The reply does not decode as utf-8", "ok\xff\xfe"},
        {"/bad-default", HttpBody::Text, 1000, HttpOutcome::DataProcessingError, 200,
         "The reply does not decode as UTF-8", "cut \xe3\x81"},
        {"/odd-charset", HttpBody::Text, 1000, HttpOutcome::DataProcessingError, 200,
         "Unsupported character set in the reply: utf-8//IGNORE", "text"},
        // The same bytes are fine when nobody decodes them.
        {"/bad-utf8", HttpBody::Bytes, 1000, HttpOutcome::Success, 200, "", "ok\xff\xfe"},
        {"/big", HttpBody::Text, 4999, HttpOutcome::DataProcessingError, 200,
         "The reply is larger than 4999 bytes", ""},
        {"/big", HttpBody::Text, 5000, HttpOutcome::Success, 200, "", std::string(5000, 'x')},
        // An error status wins over the size of its body.
        {"/missing-big", HttpBody::Text, 10, HttpOutcome::ProtocolError, 404,
         "HTTP/1.1 404 Not Found", ""},
        {"/status/500", HttpBody::Text, 1000, HttpOutcome::ProtocolError, 500,
         "HTTP/1.1 500 Internal Server Error", ""},
        {"/status/204", HttpBody::Text, 1000, HttpOutcome::Success, 204, "", ""},
        {"/nowhere", HttpBody::Text, 1000, HttpOutcome::ProtocolError, 404,
         "HTTP/1.1 404 Not Found", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request = Get(server_->Url(c.path), c.body);
        // The cap is set per request, so neighbouring rows can use the same path with different
        // limits.
        request.maxBodyBytes = c.cap;
        HttpResponse r = Fetch(request);
        EXPECT_EQ(r.outcome, c.outcome) << engine::HttpOutcomeName(r.outcome) << " " << r.error;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.error, c.error);
        // For an error status the body isn't part of what the table promises, so it is left out of
        // the comparison.
        if (c.outcome != HttpOutcome::ProtocolError) {
            EXPECT_EQ(r.body, c.reply);
        }
    }
}

TEST_F(HttpClientTest, ProcessingFailureOfTheRequestIsADataProcessingError) {
    HttpRequest request = Get(server_->Url("/latin1"));
    std::string seen;
    // Called with the decoded text and not with the raw bytes. The captured string is a local of
    // the test, which is fine because Fetch returns only after the reply is in.
    request.process = [&](const std::string& body) {
        seen = body;
        throw std::runtime_error("not what was expected");
    };
    HttpResponse r = Fetch(request);
    EXPECT_EQ(seen, "caf\xc3\xa9");
    EXPECT_EQ(r.outcome, HttpOutcome::DataProcessingError);
    // The text of the exception becomes the error as it stands, and the status of the reply is
    // kept beside it.
    EXPECT_EQ(r.error, "not what was expected");
    EXPECT_EQ(r.status, 200);
}

TEST_F(HttpClientTest, FormIsSentInOrderAsAnUrlEncodedForm) {
    HttpRequest request = Get(server_->Url("/echo"));
    request.method = "POST";
    // The names are not in alphabetical order, so a client that sorted them would fail. The values
    // hold the characters that have a meaning in a form.
    request.form = {{"zeta", "a b&c=d"}, {"alpha", "\xc3\xa9+%"}, {"empty", ""}};
    HttpResponse r = Fetch(request);
    ASSERT_EQ(r.outcome, HttpOutcome::Success) << r.error;
    auto echo = nlohmann::json::parse(r.body);
    EXPECT_EQ(echo["method"], "POST");
    // A space becomes a plus sign, so a real plus has to become %2B. The accented letter is
    // escaped byte by byte, and a field without a value keeps its equals sign.
    EXPECT_EQ(echo["body"], "zeta=a+b%26c%3Dd&alpha=%C3%A9%2B%25&empty=");
    EXPECT_EQ(echo["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // The client must not add these two headers by itself. Waiting for an answer to Expect would
    // cost a round trip before the body is sent.
    EXPECT_FALSE(echo["headers"].contains("Expect"));
    EXPECT_FALSE(echo["headers"].contains("User-Agent"));
}

TEST_F(HttpClientTest, EscapedComponentsArriveIntact) {
    // Unlike in a form, a space becomes %20 here. The slash is escaped too, so the function is for
    // one component and not for a whole path.
    EXPECT_EQ(Http::EscapeComponent("a&b c#d?e/f%g~h"), "a%26b%20c%23d%3Fe%2Ff%25g~h");
    HttpResponse r = Fetch(Get(server_->Url("/echo?v=" + Http::EscapeComponent("a&b c"))));
    ASSERT_EQ(r.outcome, HttpOutcome::Success) << r.error;
    // The raw target is compared, to see that the value is neither decoded nor escaped a second
    // time on the way.
    EXPECT_EQ(nlohmann::json::parse(r.body)["target"], "/echo?v=a%26b%20c");
}

TEST_F(HttpClientTest, RedirectsStayWithinTheOriginAndAreFew) {
    // Three redirects are followed, and url then holds the last address and not the one asked for.
    HttpResponse followed = Fetch(Get(server_->Url("/hops/2")));
    ASSERT_EQ(followed.outcome, HttpOutcome::Success) << followed.error;
    EXPECT_EQ(nlohmann::json::parse(followed.body)["target"], "/echo?arrived=1");
    EXPECT_EQ(followed.url, server_->Url("/echo?arrived=1"));

    // One redirect more than above, so three is the limit.
    HttpResponse tooMany = Fetch(Get(server_->Url("/hops/3")));
    EXPECT_EQ(tooMany.outcome, HttpOutcome::ConnectionError);
    EXPECT_EQ(tooMany.error, "Too many redirects");
    // A request given up on has status 0, even though the server did answer with redirects.
    EXPECT_EQ(tooMany.status, 0);

    // Same host, other port: another origin.
    HttpResponse away = Fetch(Get(server_->Url("/elsewhere")));
    EXPECT_EQ(away.outcome, HttpOutcome::ConnectionError);
    EXPECT_EQ(away.error, "A redirect to another origin was refused");

    struct Case {
        int status;
        const char* method;
        const char* body;
    };
    // 307 and 308 repeat the POST with its form. 302 and 303 turn it into a GET, and the form must
    // be dropped along with the method.
    for (Case c : {Case{307, "POST", "k=v"}, Case{308, "POST", "k=v"}, Case{303, "GET", ""},
                   Case{302, "GET", ""}}) {
        SCOPED_TRACE(c.status);
        HttpRequest post = Get(server_->Url("/post-redirect/" + std::to_string(c.status)));
        post.method = "POST";
        post.form = {{"k", "v"}};
        HttpResponse r = Fetch(post);
        ASSERT_EQ(r.outcome, HttpOutcome::Success) << r.error;
        auto echo = nlohmann::json::parse(r.body);
        EXPECT_EQ(echo["method"], c.method);
        EXPECT_EQ(echo["body"], c.body);
    }
}

TEST_F(HttpClientTest, CertificatesAreAlwaysChecked) {
    // The server's certificate from a CA the client does not trust.
    engine::Settings settings;
    settings.SetValue(engine::Settings::kCaBundle, other_->caCert.string());
    // The new CA has to count from the next request on, also for a server that other tests may
    // have reached under the old one.
    engine::Settings::Set(settings);
    HttpResponse untrusted = Fetch(Get(server_->Url("/echo")));
    EXPECT_EQ(untrusted.outcome, HttpOutcome::ConnectionError);
    // No reply was taken, so there is neither a status nor a body to read.
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;
    EXPECT_TRUE(untrusted.body.empty());

    // A trusted certificate for another host: the certificate names 127.0.0.1, not 127.0.0.2.
    SetUp();
    TestServer misnamed(*ca_, "127.0.0.2");
    HttpResponse wrongHost = Fetch(Get(misnamed.Url("/echo")));
    EXPECT_EQ(wrongHost.outcome, HttpOutcome::ConnectionError);
    // The error must not tell which host was asked for.
    EXPECT_EQ(wrongHost.error.find("127.0.0.2"), std::string::npos) << wrongHost.error;
}

TEST_F(HttpClientTest, ConnectionErrorsNeverQuoteTheAddress) {
    // Nothing listens on this port, so the connection is refused at once and no time-out is
    // needed.
    int port = hollowfen::test::WebFreeLoopbackPort();
    HttpResponse r =
        Fetch(Get("https://127.0.0.1:" + std::to_string(port) + "/api?loginId=secret-login"));
    EXPECT_EQ(r.outcome, HttpOutcome::ConnectionError);
    // The comparison is exact: a host, a port or the login id from the query behind the message
    // would fail it.
    EXPECT_EQ(r.error, "Couldn't connect to server");
}

TEST_F(HttpClientTest, TimeOutEndsARequestWhileFramesRun) {
    // Several at once: two stalled past their time-out, one answered.
    HttpRequest stalled = Get(server_->Url("/stall/4"));
    // One second against a stall of four, so the time-out comes well before the late answer.
    stalled.timeoutSeconds = 1;
    auto first = Http::Start(stalled);
    // The same request is started twice; each start has its own result.
    auto second = Http::Start(stalled);
    auto quick = Http::Start(Get(server_->Url("/echo")));
    // All three count as running as soon as Start returns, before a frame has run.
    EXPECT_EQ(Http::Running(), 3u);
    int frames = 0;
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop_.RunRealTimeUntil(
        [&] {
            ++frames;
            return first.IsCompleted() && second.IsCompleted() && quick.IsCompleted();
        },
        30));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // A little under the full second, to allow for coarse timers. It shows that the stalled
    // requests were not given up early.
    EXPECT_GE(seconds, 0.9);
    EXPECT_GT(frames, 10);  // the frame loop went on while the requests ran

    HttpResponse a, b, c;
    // The lambda is a temporary, and the coroutine uses its captures. That works only because the
    // three sources are completed and nothing suspends, which the check below confirms.
    auto collect = [&]() -> engine::Task<void> {
        a = co_await first;
        b = co_await second;
        c = co_await quick;
    }();
    ASSERT_TRUE(collect.IsCompleted());
    EXPECT_EQ(a.outcome, HttpOutcome::ConnectionError);
    EXPECT_EQ(a.error, "Timeout was reached");
    EXPECT_EQ(b.outcome, HttpOutcome::ConnectionError);
    // The two time-outs must not take the request beside them down.
    EXPECT_EQ(c.outcome, HttpOutcome::Success);
}

TEST_F(HttpClientTest, ConnectionsAndTlsSessionsAreReused) {
    struct Case {
        std::size_t keepAliveRequests;
        std::size_t connections;
    };
    // Kept connections carry the next requests; where the server closes each after one
    // request, every new connection after the first resumes the TLS session.
    for (const Case c : {Case{100, 1}, Case{1, 4}}) {
        SCOPED_TRACE(c.keepAliveRequests);
        // A new server for each case, so that the first request finds neither a kept connection
        // nor a session to resume.
        TestServer server(*ca_, "127.0.0.1", c.keepAliveRequests);
        std::set<int> ports;
        // One after the other: requests sent at the same time would need several connections even
        // if these are kept.
        for (int i = 0; i < 4; ++i) {
            HttpResponse r = Fetch(Get(server.Url("/connection")));
            ASSERT_EQ(r.outcome, HttpOutcome::Success) << r.error;
            auto answer = nlohmann::json::parse(r.body);
            // A port not seen before means a new connection.
            const bool fresh = ports.insert(answer.at("port").get<int>()).second;
            if (fresh) {
                // The very first handshake has nothing to resume; a new connection made at i = 1,
                // 2 or 3 must resume.
                EXPECT_EQ(answer.at("resumed").get<bool>(), i > 0) << i;
            }
        }
        EXPECT_EQ(ports.size(), c.connections);
    }
}

TEST_F(HttpClientTest, AwaitingFromATaskResumesInAFrame) {
    bool finished = false;
    std::string text;
    // The lambda has a name because the coroutine is suspended and goes on reading its captures,
    // so the object has to live until the end.
    auto body = [&]() -> engine::Task<void> {
        HttpResponse r = co_await Http::Send(Get(server_->Url("/latin1")));
        text = r.body;
        // A request started from a continuation runs as well.
        HttpResponse again = co_await Http::Send(Get(server_->Url("/latin1")));
        text += again.body;
        finished = true;
    };
    auto task = body();
    // The call returns at the first await. Even a quick reply may only be handed over in a frame,
    // never inside the call that sends.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(loop_.RunRealTimeUntil([&] { return finished; }, 30));
    EXPECT_EQ(text,
              "caf\xc3\xa9"
              "caf\xc3\xa9");
}

TEST_F(HttpClientTest, RequestsThatCannotStartThrow) {
    HttpRequest bad = Get("not an address");
    // Start throws in the caller and leaves no request behind, which TearDown checks through the
    // running count.
    EXPECT_THROW(Http::Start(bad), std::invalid_argument);
    HttpRequest put = Get(server_->Url("/echo"));
    // The address is good here, so the method is what Start refuses.
    put.method = "PUT";
    EXPECT_THROW(Http::Start(put), std::invalid_argument);
    // Only web addresses: another scheme is refused by the transfer itself.
    HttpResponse r = Fetch(Get("ftp://127.0.0.1:1/file"));
    EXPECT_EQ(r.outcome, HttpOutcome::ConnectionError);
    EXPECT_EQ(r.error, "Unsupported protocol");

    // Start refuses a call from a thread other than the one that runs the frames. The exception is
    // carried out by hand, because one that leaves a thread's function ends the process.
    std::exception_ptr fromThread;
    std::thread other([&] {
        try {
            Http::Start(Get(server_->Url("/echo")));
        } catch (...) {
            fromThread = std::current_exception();
        }
    });
    // The pointer is written on the other thread, so it may be read only after the join.
    other.join();
    EXPECT_TRUE(fromThread != nullptr);
    // A failed start fails the awaiting task instead.
    auto task = Http::Send(bad);
    // Send itself doesn't throw. The task is already completed without a frame, and the exception
    // waits in it until the result is taken.
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_THROW(task.GetResult(), std::invalid_argument);
}

}  // namespace
