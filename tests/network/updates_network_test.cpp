// The updater against a real HTTPS server on loopback: feed answers, the
// download and its signature, redirects, certificates, and the limits that
// end a silent, slow or endless answer. The limits are shortened here; the
// shell's own figures are in updates/http.hpp.
#include <gtest/gtest.h>

#include <chrono>

#include "app_folder.hpp"
#include "command.hpp"
#include "https_server.hpp"
#include "platform/headless/headless.hpp"
#include "release.hpp"
#include "release_key.hpp"
#include "temp_folder.hpp"
#include "updates/manifest.hpp"
#include "updates/minisign.hpp"
#include "updates/updater.hpp"

namespace orvane::updates {
namespace {

using namespace std::chrono_literals;
using testing::HttpsServer;
using testing::test_pki;

// Pinned to linux and x86_64, so the manifests built below match. The FeedAnswers error text shows
// what it holds and in which order: linux-x86_64-app first, then linux-x86_64.
const std::vector<std::string> LINUX_KEYS = platform_keys("linux", "x86_64");

// Each bound is small enough to be hit within a test: 1 s to connect, less than 1024 bytes a
// second across a 1 s window counts as stalled, 3 s for the whole request, and 1 MiB of body,
// which is the 1048576 quoted in the expected messages.
constexpr http::Limits FAST{
    .connect = 1000ms,
    .stall_window = 1s,
    .stall_bytes_per_second = 1024,
    .total = 3000ms,
    .max_body = 1024 * 1024,
};

// The same limits go to the feed and the download. The test CA has to be passed here because the
// loopback server's certificate does not chain to a system root;
// CertificatesAndHostNamesAreChecked removes it to show the refusal.
Network test_network(http::Limits limits = http::FEED_LIMITS) {
    return {.feed = limits, .download = limits, .extra_ca = test_pki().ca_pem};
}

// Builds what read_feed would have returned, so that download_release can be tested without a
// feed. The version matters even there: it is compared with the one named in the signature, and a
// signature for 1.4.1 is refused against the default 1.4.0.
Release release_at(std::string url, std::string signature, std::string version = "1.4.0") {
    Release release;
    release.version = std::move(version);
    release.url = std::move(url);
    release.signature = std::move(signature);
    return release;
}

// Url and signature sit under linux-x86_64-app, the first of LINUX_KEYS, and not at the top level
// as in the single form. The notes and pub_date are fixed because the release tool test expects
// both in the tool's output.
std::string platform_manifest(std::string_view version, std::string_view url,
                              std::string_view signature) {
    // In nlohmann::json a brace list becomes an object when each element is a pair starting with a
    // string, and an array otherwise. The nested braces around platforms therefore matter:
    // dropping one level changes the shape of the document.
    return nlohmann::json{
        {"version", version},
        {"notes", "Faster"},
        {"pub_date", "2025-01-31T12:00:00Z"},
        {"platforms", {{"linux-x86_64-app", {{"url", url}, {"signature", signature}}}}}}
        .dump();
}

// GoogleTest builds a new fixture for each test, so every test has its own server, key and empty
// request log. That is why the tests can compare request counts exactly. A test sets the answer
// with answer_feed, then calls the updater, whose requests are served by the handlers from SetUp.
class UpdatesNetwork : public ::testing::Test {
protected:
    // The feed answers with whatever the test sets last.
    void answer_feed(int status, std::string body) {
        // The handler reads the status and body on a server thread, so both change under one lock
        // and no request sees a new status with an old body.
        std::lock_guard lock(mutex_);
        feed_status_ = status;
        feed_body_ = std::move(body);
    }
    void SetUp() override {
        // This path is the one feed_address adds to the server's address, so updaters made by
        // updater() and updater_on() land here.
        server_.on_get("/releases/desktop/stable/latest.json",
                       [this](const httplib::Request&, httplib::Response& response) {
                           std::lock_guard lock(mutex_);
                           response.status = feed_status_;
                           // A 204 carries no body. Every other status sends the body, even an
                           // error, which lets the "500 with a manifest" case show that the status
                           // decides and not the content.
                           if (feed_status_ != 204) {
                               response.set_content(feed_body_, "application/json");
                           }
                       });
        // The handler reads archive_ when the request comes, so a test may replace the bytes after
        // SetUp. The mutex does not cover archive_: change it only before a request for it can be
        // running.
        server_.on_get("/app.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(archive_, "application/gzip");
        });
        server_.on_get("/missing.tar.gz", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<h1>Not here</h1>", "text/html");
        });
    }

    // For calling read_feed and download_release directly, without a shell. The current version
    // 0.1.11 is what offered versions are compared with, and it also appears in the expected user
    // agent. The result of parse_version is dereferenced unchecked, so the literal must stay a
    // valid version.
    Updater updater(Network network = test_network()) {
        return {.endpoint = feed_address(server_.url()),
                .current = *parse_version("0.1.11"),
                .pubkey = keys_.pubkey(),
                .platform_keys = LINUX_KEYS,
                .network = std::move(network)};
    }

    // The shell's updater with the feed on app_url, this fixture's key and
    // the test limits.
    Updater updater_on(const shell::App& app, std::string_view app_url) const {
        // Only the endpoint, key and network are replaced. The rest stays as configured_updater
        // derives it from the app's config, including the demand that a signature names its
        // version, which the installation test relies on.
        Updater updater = configured_updater(app.config());
        updater.endpoint = feed_address(app_url);
        updater.pubkey = keys_.pubkey();
        updater.network = test_network();
        return updater;
    }

    HttpsServer server_;
    testing::ReleaseKey keys_ = testing::ReleaseKey::make();
    // Not a real archive: download_release checks the signature over the bytes and does not unpack
    // them. The installation test puts a packed release here instead.
    std::string archive_ = "pretend this is a gzip-compressed tar archive";
    // Guards feed_status_ and feed_body_, which the test thread writes and the server reads.
    std::mutex mutex_;
    // Until a test calls answer_feed, the feed says there is no update.
    int feed_status_ = 204;
    std::string feed_body_;
};

std::string outcome(const Result<std::optional<Release>>& result) {
    if (!result) {
        return "error: " + result.error().message;
    }
    if (!*result) {
        return "no update";
    }
    return (*result)->version + " " + (*result)->url;
}

TEST_F(UpdatesNetwork, FeedAnswers) {
    const std::string app = server_.url("/app.tar.gz");
    // Reading the feed does not verify the signature; it only has to be present.
    // RedirectsAreFollowedOnlyToHttps gets its release with a signature of just "s".
    const std::string sig = keys_.signature(archive_);
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string expected;  // ends with "…" when only the start is fixed
    };
    // Some cases fix an order or a rule. With no entry for the platform the result is an error
    // even though 0.1.11 is the current version, so the version does not hide a faulty manifest.
    // Leading v's are dropped, turning vv0.2.0 into 0.2.0. Build metadata counts: 0.1.11+2 is
    // newer than 0.1.11, although semantic versioning gives the two equal precedence.
    const Case cases[] = {
        {"204", 204, "", "no update"},
        {"per platform", 200, platform_manifest("1.4.0", app, sig), "1.4.0 " + app},
        {"any 2xx", 201, platform_manifest("1.4.0", app, sig), "1.4.0 " + app},
        {"single form, name and vv", 200,
         nlohmann::json{{"name", "vv0.2.0"}, {"url", app}, {"signature", sig}}.dump(),
         "0.2.0 " + app},
        {"same version", 200, platform_manifest("0.1.11", app, sig), "no update"},
        {"older version", 200, platform_manifest("v0.1.10", app, sig), "no update"},
        {"build metadata breaks the tie", 200, platform_manifest("0.1.11+2", app, sig),
         "0.1.11+2 " + app},
        {"no entry for this platform, same version", 200,
         nlohmann::json{{"version", "0.1.11"},
                        {"platforms", {{"darwin-x86_64", {{"url", app}, {"signature", sig}}}}}}
             .dump(),
         R"(error: None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object)"},
        {"missing version", 200, nlohmann::json{{"url", app}, {"signature", sig}}.dump(),
         "error: missing field `version`"},
        {"bad pub_date", 200,
         nlohmann::json{
             {"version", "1.4.0"}, {"pub_date", "yesterday"}, {"url", app}, {"signature", sig}}
             .dump(),
         "error: invalid value for `pub_date`: …"},
        {"single form without url", 200,
         nlohmann::json{{"version", "1.4.0"}, {"signature", sig}}.dump(),
         "error: the `url` field was not set on the updater response"},
        {"single form without signature", 200,
         nlohmann::json{{"version", "1.4.0"}, {"url", app}}.dump(),
         "error: the `signature` field was not set on the updater response"},
        {"not JSON", 200, "<html>Bad gateway</html>", "error: error decoding response body: …"},
        {"404", 404, "{}", "error: Could not fetch a valid release JSON from the remote"},
        {"500 with a manifest", 500, platform_manifest("1.4.0", app, sig),
         "error: Could not fetch a valid release JSON from the remote"},
    };
    const Updater checker = updater();
    for (const auto& c : cases) {
        answer_feed(c.status, c.body);
        const std::string got = outcome(read_feed(checker));
        if (c.expected.ends_with("…")) {
            // The ellipsis is one character but several bytes (three in UTF-8), so its string size
            // is cut off, not 1. Cutting a single byte would leave part of the character in the
            // prefix and no message would match.
            const std::string start =
                c.expected.substr(0, c.expected.size() - std::string("…").size());
            EXPECT_TRUE(got.starts_with(start)) << c.what << ": " << got;
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
        }
    }
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(request.accept, "application/json");
        EXPECT_EQ(request.user_agent, "orvane-updater/0.1.11");
    }
    // One request for each case: neither an error status nor a bad body is retried.
    EXPECT_EQ(server_.requests().size(), std::size(cases));
}

// The whole sequence against a real app folder: the feed, the download, the
// signature and the installation, which the shell finds from the executable
// it recorded at start.
TEST_F(UpdatesNetwork, InstallsTheVerifiedReleaseOverTheApp) {
    testing::TempFolder folder;
    const auto app = testing::make_app(folder, "apps/Orvane", "0.1.11");
    const auto release_app = testing::make_app(folder, "release/Orvane", "1.4.0");
    ASSERT_TRUE(release::pack(release_app, folder / "app.tar.gz", config::build::IDENTIFIER));
    // Replaced before the first request, and signed below from these same bytes.
    archive_ = testing::read_file(folder / "app.tar.gz");
    const auto released = testing::snapshot(release_app);
    const auto installed = testing::snapshot(app);

    auto config = config::materialise();
    ASSERT_TRUE(config);
    // The app folder to replace is found from this path, so it must point into the folder made
    // above and not at the test program.
    config->executable = app / "orvane";
    headless::Shell app_shell(shell::Builder{}, std::move(*config));

    // A signature that does not match: nothing is written, nothing is left.
    answer_feed(200, platform_manifest("1.4.0", server_.url("/app.tar.gz"),
                                       keys_.signature(archive_ + "!")));
    auto update = run_update(app_shell.app(), updater_on(app_shell.app(), server_.url()));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message, "The signature verification failed");
    EXPECT_EQ(testing::snapshot(app), installed);
    // The listing of the parent folder would show a staging folder or lock file left beside the
    // app.
    EXPECT_EQ(testing::names_in(folder / "apps"), std::vector<std::string>{"Orvane"});

    // A good signature that names no version, as every build but a Debug
    // one that says otherwise requires: it could be an old release
    // announced as a new one.
    answer_feed(200, platform_manifest("9.9.9", server_.url("/app.tar.gz"),
                                       keys_.signature(archive_, "file:app")));
    update = run_update(app_shell.app(), updater_on(app_shell.app(), server_.url()));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message,
              "the update's signature does not name its version, and this build installs only "
              "releases signed with their version (announced: 9.9.9)");
    EXPECT_EQ(testing::snapshot(app), installed);
    EXPECT_EQ(testing::names_in(folder / "apps"), std::vector<std::string>{"Orvane"});

    // The feed says v1.4.0 and the signature 1.4.0. They agree because the leading v is dropped
    // before the comparison, and the outcome and the record carry 1.4.0.
    answer_feed(200, platform_manifest("v1.4.0", server_.url("/app.tar.gz"),
                                       keys_.signature(archive_, "file:app\tversion:1.4.0")));
    update = run_update(app_shell.app(), updater_on(app_shell.app(), server_.url()));
    ASSERT_TRUE(update) << update.error().message;
    EXPECT_EQ(*update, Outcome{Installed{"1.4.0"}});
    // The release as packed, and the record of the release it came from.
    EXPECT_EQ(testing::read_file(app / "installed-release"), "1.4.0\n");
    // The record is written by the installation and is not in the packed release, so it is taken
    // out before the folder is compared with the release's snapshot.
    auto unrecorded = testing::snapshot(app);
    unrecorded.erase("installed-release");
    EXPECT_EQ(unrecorded, released);
    EXPECT_EQ(testing::names_in(folder / "apps"),
              (std::vector<std::string>{".Orvane.install-lock", "Orvane"}));

    const auto requests = server_.requests();
    // Each of the three runs asked for the feed and then the archive, the refused ones too, since
    // a signature is checked against downloaded bytes. Entries 4 and 5 therefore belong to the run
    // that installed.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[4].path, "/releases/desktop/stable/latest.json");
    EXPECT_EQ(requests[5].path, "/app.tar.gz");
    EXPECT_EQ(requests[5].accept, "application/octet-stream");
    EXPECT_EQ(requests[5].user_agent, requests[4].user_agent);

    // The same announced release again, while the running program still
    // reports its old version (as a program that reports another version
    // than its feed's does for good): never installed twice. Nor anything
    // older, nor anything not newer than the running version.
    for (const char* announced : {"1.4.0", "1.3.9", "0.1.11"}) {
        // The signature "x" could not verify, so a run that went on to the download would end in
        // an error and not in NothingNewer.
        answer_feed(200, platform_manifest(announced, server_.url("/app.tar.gz"), "x"));
        update = run_update(app_shell.app(), updater_on(app_shell.app(), server_.url()));
        ASSERT_TRUE(update) << update.error().message;
        EXPECT_EQ(*update, Outcome{NothingNewer{}}) << announced;
    }
    // The 6 requests from before and one feed request for each of the 3 announced versions; a
    // download would raise the count.
    EXPECT_EQ(server_.requests().size(), 9u) << "the feed only";
}

// A program that runs from a build folder, or whose location is not known,
// has no installed app to replace: the sequence ends before any request.
TEST_F(UpdatesNetwork, AFolderWithoutTheMarkerIsNeverUpdated) {
    // A newer version is on offer, so the refusals below cannot come from having nothing to
    // install.
    answer_feed(200, platform_manifest("1.4.0", server_.url("/app.tar.gz"), "x"));
    testing::TempFolder folder;
    // This folder does have a marker file, but one naming another app. The content of the marker
    // must match; its presence is not enough.
    const auto foreign = folder.write("other/orvane", "#!/bin/sh\n");
    folder.write("other/" + std::string(MARKER_FILE), "com.example.Other\n");
    for (const std::filesystem::path& executable :
         {std::filesystem::read_symlink("/proc/self/exe"), std::filesystem::path(), foreign}) {
        auto config = config::materialise();
        ASSERT_TRUE(config);
        config->executable = executable;
        headless::Shell app_shell(shell::Builder{}, std::move(*config));
        auto update = run_update(app_shell.app(), updater_on(app_shell.app(), server_.url()));
        ASSERT_FALSE(update) << executable;
        EXPECT_EQ(update.error().message, "Failed to determine updater package extract path.");
    }
    // Checked after all three runs: the app folder is settled before the feed is asked.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdatesNetwork, AppUrlThatIsNotHttpsSendsNothing) {
    auto config = config::materialise();
    ASSERT_TRUE(config);
    headless::Shell app_shell(shell::Builder{}, std::move(*config));
    // The port is the real server's, but the scheme is refused before anything is sent.
    auto update = run_update(
        app_shell.app(),
        updater_on(app_shell.app(), "http://localhost:" + std::to_string(server_.port())));
    ASSERT_FALSE(update);
    EXPECT_EQ(update.error().message,
              "The configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdatesNetwork, DownloadFailures) {
    const std::string app = server_.url("/app.tar.gz");
    // A second key pair. Minisign signatures carry the id of their key, so this one is reported as
    // a different key and not as a failed verification.
    const auto other = testing::ReleaseKey::make();
    struct Case {
        const char* what;
        Release release;
        std::string error;
    };
    // Each case changes one thing from the accepted release at the end of the test. For "signed
    // for another version" the bytes do verify and only the signed version differs. In "not
    // base64" the letters n, o and t are valid base64 characters, so the first bad one is the
    // space at offset 3.
    const Case cases[] = {
        {"404", release_at(server_.url("/missing.tar.gz"), keys_.signature(archive_)),
         "Download request failed with status: 404 Not Found"},
        {"tampered archive", release_at(app, keys_.signature(archive_ + "!")),
         "The signature verification failed"},
        {"another key", release_at(app, other.signature(archive_)),
         "The signature was created with a different key than the one provided"},
        {"signed for another version", release_at(app, keys_.signature(archive_, "version:1.4.1")),
         "The update was signed for version 1.4.1 but the update endpoint announced version 1.4.0. "
         "The endpoint response may have been tampered with to force installing a different "
         "release."},
        {"signature not base64", release_at(app, "not base64"),
         "the signature is not valid base64: invalid character at offset 3"},
        {"plain http archive",
         release_at("http://localhost:" + std::to_string(server_.port()) + "/app.tar.gz",
                    keys_.signature(archive_)),
         "Request to http://localhost:" + std::to_string(server_.port()) +
             "/app.tar.gz failed: only https addresses are allowed"},
    };
    const Updater downloader = updater();
    for (const auto& c : cases) {
        auto archive = download_release(downloader, c.release);
        ASSERT_FALSE(archive) << c.what;
        EXPECT_EQ(archive.error().message, c.error) << c.what;
    }
    // The unchanged release is accepted, so the refusals above come from what each case altered.
    EXPECT_TRUE(download_release(downloader, release_at(app, keys_.signature(archive_))));
}

TEST_F(UpdatesNetwork, RedirectsAreFollowedOnlyToHttps) {
    server_.on_get("/moved.json", [this](const httplib::Request&, httplib::Response& response) {
        // The body of a redirect that is followed is never read.
        response.set_redirect(feed_address(server_.url()), 302);
        response.set_content("moved", "text/plain");
    });
    // A 301 here and a 302 above. The target path is the feed's own, so only the scheme can be the
    // reason for refusing it.
    server_.on_get("/downgraded.json",
                   [this](const httplib::Request&, httplib::Response& response) {
                       response.set_redirect("http://localhost:" + std::to_string(server_.port()) +
                                                 "/releases/desktop/stable/latest.json",
                                             301);
                   });
    answer_feed(200, platform_manifest("1.4.0", server_.url("/app.tar.gz"), "s"));
    Updater moved = updater();
    moved.endpoint = server_.url("/moved.json");
    EXPECT_EQ(outcome(read_feed(moved)), "1.4.0 " + server_.url("/app.tar.gz"));

    Updater downgraded = updater();
    downgraded.endpoint = server_.url("/downgraded.json");
    // The message gives both the address asked for and the refused target.
    EXPECT_EQ(outcome(read_feed(downgraded)),
              "error: Request to " + server_.url("/downgraded.json") +
                  " failed: refused a redirect to an address that is not https: http://localhost:" +
                  std::to_string(server_.port()) + "/releases/desktop/stable/latest.json");
}

TEST_F(UpdatesNetwork, CertificatesAndHostNamesAreChecked) {
    // If a connection were wrongly accepted, the result would be "no update", which neither check
    // below matches.
    answer_feed(204, "");
    Network system_only = test_network();
    // Leaves only the system's roots, which do not include the test CA.
    system_only.extra_ca.reset();
    const std::string untrusted = outcome(read_feed(updater(system_only)));
    EXPECT_TRUE(untrusted.starts_with("error: Request to " + feed_address(server_.url()) +
                                      " failed: SSL certificate problem"))
        << untrusted;

    Updater by_address = updater();
    // The CA is trusted here, so only the host name can fail: the server is reached by an address
    // its certificate does not cover. The path /x has no handler and needs none, because the
    // handshake ends first.
    by_address.endpoint = "https://127.0.0.1:" + std::to_string(server_.port()) + "/x";
    const std::string mismatch = outcome(read_feed(by_address));
    EXPECT_NE(mismatch.find("'127.0.0.1'"), std::string::npos) << mismatch;
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdatesNetwork, LimitsEndSilentSlowAndEndlessAnswers) {
    testing::SilentServer silent;
    server_.never_answer("/silent.json");
    // One byte a second is far under the floor of 1024, so the stall limit ends it although data
    // keeps coming.
    server_.stream("/drip.json", "x", 1000ms);  // a byte a second
    server_.stream("/endless.tar.gz", std::string(64 * 1024, 'x'), 0ms);
    // 4096 bytes every 100 ms is about 40 KiB a second, some forty times the stall floor. In the 3
    // s allowed that makes about 120 KiB, far below the body limit.
    server_.stream("/trickle.tar.gz", std::string(4096, 'x'), 100ms);  // steady, never ends
    server_.on_get("/huge.tar.gz", [](const httplib::Request&, httplib::Response& response) {
        // Announces 1 TiB as its length, so it is known to be too large before the body arrives.
        // The streamed answer above announces nothing and has to be counted as it comes: 16 blocks
        // of 64 KiB make exactly 1 MiB, and the next one passes the limit.
        response.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                                      [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                          static const std::string block(64 * 1024, 'x');
                                          return sink.write(block.data(), block.size());
                                      });
    });

    http::Limits roomy = FAST;
    roomy.max_body = std::size_t{1} << 30;
    // The trickle is never too slow, but on a loaded machine its first bytes
    // can come more than a second after the request: only the total limit
    // may end it.
    roomy.stall_window = 5s;
    struct Case {
        const char* what;
        std::string url;
        http::Limits limits;
        std::string error;  // a part of the message
    };
    // In the first case the TCP connection succeeds and the TLS handshake hangs, so the connect
    // limit has to cover the handshake as well. The stall and total limits give different texts,
    // which shows which of them ended a request.
    const Case cases[] = {
        {"accepts and never completes TLS",
         "https://localhost:" + std::to_string(silent.port()) + "/", FAST,
         "SSL connection timeout"},
        {"never answers", server_.url("/silent.json"), FAST, "Operation too slow"},
        {"a byte a second", server_.url("/drip.json"), FAST, "Operation too slow"},
        {"endless body", server_.url("/endless.tar.gz"), FAST,
         "the answer is larger than the limit of 1048576 bytes"},
        {"announced too large", server_.url("/huge.tar.gz"), FAST,
         "the answer is larger than the limit of 1048576 bytes"},
        {"steady but endless", server_.url("/trickle.tar.gz"), roomy, "Operation timed out after"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        // Called directly and not through an Updater, so that each case can bring its own limits
        // and url.
        auto response = http::get(
            {.url = c.url, .accept = "*/*", .limits = c.limits, .extra_ca = test_pki().ca_pem},
            ErrorKind::Download);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(response) << c.what;
        EXPECT_NE(response.error().message.find(c.error), std::string::npos)
            << c.what << ": " << response.error().message;
        // Each limit is at most 3 s here; anything near 10 s means one did not hold.
        EXPECT_LT(took, 10s) << c.what;
    }
}

// The release tool reads a feed through the same code, with the same texts.
testing::CommandResult run_tool(std::vector<std::string> args) {
    // args is taken by value, so putting the program's path in front leaves the caller's list
    // unchanged.
    args.insert(args.begin(), ORVANE_RELEASE_TOOL);
    return testing::run_command(args);
}

TEST_F(UpdatesNetwork, ReleaseToolChecksAFeedAsTheShellDoes) {
    testing::TempFolder folder;
    // The tool runs as a separate process and reads the key and the CA from files.
    const auto pub = folder.write("release.pub", keys_.public_text);
    const auto ca = folder.write("ca.pem", test_pki().ca_pem);
    // Another test step replaces an argument by position: index 6 is the value after --os. Keep
    // the order, or change that index too.
    const std::vector<std::string> base = {"check-feed", "--feed",   feed_address(server_.url()),
                                           "--current",  "0.1.11",   "--os",
                                           "linux",      "--arch",   "x86_64",
                                           "--ca",       ca.string()};
    // Returns a copy with the extra arguments, so base stays the same for later runs.
    const auto with = [&](std::vector<std::string> more) {
        auto args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };

    answer_feed(200,
                platform_manifest("v1.4.0", server_.url("/app.tar.gz"), keys_.signature(archive_)));
    // With --public the tool also downloads the archive and verifies it, which adds the last
    // output line. The fixture's archive_ has 45 bytes, so that line reads "archive: 45 bytes,
    // signature verified".
    auto run = run_tool(with({"--public", pub.string()}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "version: 1.4.0\nurl: " + server_.url("/app.tar.gz") +
                           "\npub_date: 2025-01-31T12:00:00Z\nnotes: Faster\narchive: " +
                           std::to_string(archive_.size()) + " bytes, signature verified\n");

    // No update is a success for the tool: status 0 and a line on standard output.
    answer_feed(204, "");
    run = run_tool(base);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "no update\n");

    // The feed is valid and the key is right, but other bytes were signed, so the failure comes
    // from checking the download.
    answer_feed(200,
                platform_manifest("1.4.0", server_.url("/app.tar.gz"), keys_.signature("other")));
    run = run_tool(with({"--public", pub.string()}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "The signature verification failed\n");

    answer_feed(503, "");
    run = run_tool(base);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Could not fetch a valid release JSON from the remote\n");

    // Another platform's keys.
    answer_feed(200, platform_manifest("1.4.0", server_.url("/app.tar.gz"), "s"));
    auto args = base;
    // Replaces linux, the value of --os. The manifest holds only linux-x86_64-app, so neither
    // darwin key is found.
    args[6] = "darwin";
    run = run_tool(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were "
              "found in the response `platforms` object\n");
}

}  // namespace
}  // namespace orvane::updates
