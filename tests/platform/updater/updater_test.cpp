/*
 * Takes the updater through its whole path (check, download, verify, install, restart) against a
 * local server that plays the update service. A test first posts a scenario to the server, then
 * makes an updater from the fixture's config, and follows the handle that check() gave through
 * download() and install(). The server is shared by the tests and reset for each one, while the
 * folder, the installed stub and the config are new each time. Two derived fixtures split the
 * tests by build, so those for self-update and those for its absence skip each other's builds.
 */
#include "base/base64.hpp"
#include "platform/fixture.hpp"
#include "platform/fs.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/updater.hpp"
#include "support/standin_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace nivora::platform::updater {
namespace {

using nivora::test::read_file;

using nivora::test::StandIn;
using nivora::test::StandInEnvironment;
using testing::TempDir;
using testing::wait_until;

// Registered during static initialisation, because the framework must know its environments before
// the tests run. It takes ownership of the object, so nothing here deletes it.
const auto* const standin_environment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

constexpr const char* MANIFEST_PATH = "/update/latest.json";

StandIn& standin()
{
    return StandInEnvironment::standin();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// What one download reported and answered.
struct Download {
    Result<void> result;
    std::vector<Json> events;

    // Adds up the sizes of the single chunks; the total equals the package size only if no chunk
    // was lost or reported twice.
    std::size_t progress_sum() const
    {
        std::size_t sum = 0;
        for (const auto& event : events)
            if (event["event"] == "Progress")
                sum += event["data"]["chunkLength"].get<std::size_t>();
        return sum;
    }
};

// The 0.1.0 stub installed as "nivora" in a temporary folder; the updater checks the stand-in.
class UpdaterFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears what an earlier test left in the shared server, including the request log that
        // some tests expect to be empty.
        standin().reset();
        std::filesystem::copy_file(NIVORA_STUB_V1, executable);
        std::filesystem::permissions(executable, std::filesystem::perms::owner_all);
        installed_bytes = read_file(executable);

        config.endpoint = standin().base_url() + MANIFEST_PATH;
        // The setting holds the whole key file encoded once more in Base64, not just the key line
        // inside it.
        config.pubkey = base64_encode(read_file(std::string(NIVORA_TEST_KEYS) + "/test.pub"));
        config.current_version = "0.1.0";
        // The server speaks plain HTTP on this machine, which the updater refuses without this
        // switch.
        config.allow_loopback_http = true;
        config.executable = executable;
    }
    void TearDown() override { set_rename_function(nullptr); }

    static std::shared_ptr<HttpClient> http()
    {
        // Made on first use and then shared by the updaters of all tests.
        static auto client = HttpClient::create();
        return client.value();
    }

    // Reads the config as it stands at the call, so a test changes its settings first and calls
    // this afterwards.
    std::unique_ptr<Updater> make() { return std::make_unique<Updater>(http(), config); }

    // An empty scenario asks for the server's defaults. The answer describes the package to be
    // served, such as its package_bytes.
    Json configure(const Json& scenario = Json::object())
    {
        return standin().control("POST", "/update/configure", scenario);
    }

    // Throws because the framework's ASSERT macros work only in functions that return void. The
    // first test covers a failed check, the second a check that succeeded and found nothing newer.
    UpdateInfo found(Updater& updater)
    {
        auto checked = updater.check();
        if (!checked) throw std::runtime_error("check failed: " + checked.error().message);
        if (!*checked) throw std::runtime_error("check found no update");
        return **checked;
    }

    // Collects the events in the order they were reported and returns them even when the download
    // fails, so tests can also look at what came before an error.
    Download download(Updater& updater, Updater::Rid rid)
    {
        std::vector<Json> events;
        auto result = updater.download(rid, [&](const Json& event) { events.push_back(event); });
        return Download{std::move(result), std::move(events)};
    }

    TempDir dir;
    std::filesystem::path executable = dir / "nivora";
    std::string installed_bytes;
    UpdaterConfig config;
};

class UpdaterTest : public UpdaterFixture {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp, so neither the fixture's preparation nor the test body
        // runs. TearDown still does, and only clears the rename function.
        if (!self_update_built()) GTEST_SKIP() << "this build leaves self-update out";
        UpdaterFixture::SetUp();
    }
};

class WithoutSelfUpdate : public UpdaterFixture {
protected:
    void SetUp() override
    {
        if (self_update_built()) GTEST_SKIP() << "this build has self-update (NIVORA_SELF_UPDATE)";
        UpdaterFixture::SetUp();
    }
};

TEST_F(UpdaterTest, NoUpdateForAnEqualOrLowerVersionOrAMissingPlatform)
{
    const std::pair<const char*, Json> cases[] = {
        {"equal", {{"version", "0.1.0"}}},
        {"equal with a v", {{"version", "v0.1.0"}}},
        {"lower", {{"version", "0.0.9"}}},
        {"a pre-release of the running version", {{"version", "0.1.0-rc.1"}}},
        {"no entry for this platform", {{"missing_platform", true}}},
        {"status 204", {{"manifest_status", 204}}},
    };
    // One updater serves all rows, so the handle count at the end covers every check made.
    auto updater = make();
    for (const auto& [name, scenario] : cases) {
        SCOPED_TRACE(name);
        configure(scenario);
        auto checked = updater->check();
        ASSERT_TRUE(checked) << checked.error().message;
        EXPECT_FALSE(checked->has_value());
    }
    // A check that offers nothing must not leave a handle behind that nobody would close.
    EXPECT_EQ(updater->open_handles(), 0u);
}

TEST_F(UpdaterTest, ANewerVersionIsOfferedUnderAHandle)
{
    configure({{"version", "v0.2.0"}, {"notes", "Novidades."}});
    auto updater = make();
    auto info = found(*updater);
    // The manifest said "v0.2.0", and the offer carries the parsed form without the v. The
    // handle's number is not fixed, so it is taken from the answer itself.
    EXPECT_EQ(to_json(info), (Json{{"rid", info.rid},
                                   {"version", "0.2.0"},
                                   {"currentVersion", "0.1.0"},
                                   {"date", "2025-06-01T12:00:00Z"},
                                   {"body", "Novidades."}}));
    EXPECT_EQ(updater->open_handles(), 1u);
}

TEST_F(UpdaterTest, ABadManifestIsAnError)
{
    const std::tuple<const char*, Json, const char*> cases[] = {
        {"not JSON", {{"bad_json", true}}, "the update manifest is not valid JSON"},
        {"no version", {{"drop_field", "version"}}, "missing field `version`"},
        {"no notes", {{"drop_field", "notes"}}, "missing field `notes`"},
        {"no date", {{"drop_field", "pub_date"}}, "missing field `pub_date`"},
        {"no platforms", {{"drop_field", "platforms"}}, "missing field `platforms`"},
        {"not a version", {{"version", "0.2"}}, "not a semantic version"},
        {"status 404", {{"manifest_status", 404}}, "answered with status 404"},
        {"status 500", {{"manifest_status", 500}}, "answered with status 500"},
        {"package over http elsewhere",
         {{"package_url", "http://localhost:9/pkg"}},
         "the update package address must use https"},
    };
    // Loopback HTTP is allowed in this config, yet the row with a plain HTTP package address on
    // localhost is still refused.
    auto updater = make();
    for (const auto& [name, scenario, error] : cases) {
        SCOPED_TRACE(name);
        configure(scenario);
        auto checked = updater->check();
        ASSERT_FALSE(checked);
        EXPECT_TRUE(contains(checked.error().message, error)) << checked.error().message;
    }
    EXPECT_EQ(updater->open_handles(), 0u);
}

TEST_F(UpdaterTest, PlainHttpIsRefusedUnlessLoopbackIsAllowed)
{
    configure();
    config.allow_loopback_http = false;
    auto checked = make()->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, "the update manifest address must use https");
    // An empty log shows that the address was refused before anything was sent.
    EXPECT_TRUE(standin().requests_to(MANIFEST_PATH).empty());
}

// A build without an address used to report a failed fetch, which reads as a network fault.
TEST_F(UpdaterTest, ABuildWithoutAnEndpointSaysSoAndAsksNothing)
{
    configure();
    config.endpoint.clear();
    // Tried with and without a key, so that the missing address is what gets reported even when
    // the key is missing too.
    for (std::string pubkey : {config.pubkey, std::string()}) {
        config.pubkey = pubkey;
        auto checked = make()->check();
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, NO_ENDPOINT);
    }
    EXPECT_TRUE(standin().requests_to(MANIFEST_PATH).empty());
}

TEST_F(UpdaterTest, AManifestThatStallsEndsAtTheCheckLimit)
{
    configure({{"stall_manifest", true}});
    auto updater = make();
    // Passes its own short limit, so the stalled answer ends the test quickly.
    auto checked = updater->check(1000);
    ASSERT_FALSE(checked);
    EXPECT_TRUE(contains(checked.error().message, "the update manifest timed out"))
        << checked.error().message;
}

TEST_F(UpdaterTest, DownloadReportsStartedProgressAndFinished)
{
    struct Case {
        const char* name;
        Json scenario;
        bool length_known;
    };
    const Case cases[] = {
        {"Content-Length", {{"transfer", "length"}}, true},
        {"chunked", {{"transfer", "chunked"}, {"chunk_bytes", 4096}}, false},
        {"legacy signature", {{"legacy", true}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected size comes from the server's answer, so the test does not depend on a fixed
        // package.
        const auto size = configure(c.scenario)["package_bytes"].get<std::size_t>();
        auto updater = make();
        auto got = download(*updater, found(*updater).rid);
        ASSERT_TRUE(got.result) << got.result.error().message;

        // The least a download can report here: Started, one Progress and Finished.
        ASSERT_GE(got.events.size(), 3u);
        // A chunked answer does not announce its size, so contentLength is null there and a number
        // otherwise.
        EXPECT_EQ(got.events.front(),
                  (Json{{"event", "Started"},
                        {"data", {{"contentLength", c.length_known ? Json(size) : Json()}}}}));
        // Leaves out the first and last event: with five events it looks at indexes 1 to 3.
        for (std::size_t i = 1; i + 1 < got.events.size(); ++i)
            EXPECT_EQ(got.events[i]["event"], "Progress") << got.events[i];
        EXPECT_EQ(got.events.back(), (Json{{"event", "Finished"}}));
        EXPECT_EQ(got.progress_sum(), size);
    }
}

TEST_F(UpdaterTest, EveryTamperedPackageIsRefusedAndNothingIsKept)
{
    const std::tuple<const char*, Json, const char*> cases[] = {
        {"a flipped byte", {{"tamper", "flip_byte"}}, "does not match its signature"},
        {"a flipped byte, legacy form",
         {{"tamper", "flip_byte"}, {"legacy", true}},
         "does not match its signature"},
        {"another key", {{"tamper", "other_key"}}, "signed with another key"},
        {"an edited trusted comment", {{"tamper", "edit_comment"}}, "was altered"},
        // Fault fix: an older, validly signed package offered under a newer number.
        {"signed as another version", {{"signed_version", "0.1.5"}}, "does not name version 0.2.0"},
        {"package status 404", {{"package_status", 404}}, "status 404"},
    };
    for (const auto& [name, scenario, error] : cases) {
        SCOPED_TRACE(name);
        configure(scenario);
        // A refused download uses up its handle, so each row starts with a new updater and a new
        // check.
        auto updater = make();
        auto rid = found(*updater).rid;
        auto got = download(*updater, rid);
        ASSERT_FALSE(got.result);
        EXPECT_TRUE(contains(got.result.error().message, error)) << got.result.error().message;
        // Started and Progress may be reported before the package is found to be bad, but Finished
        // must stand for a verified one.
        for (const auto& event : got.events)
            EXPECT_NE(event["event"], "Finished");
        EXPECT_EQ(updater->open_handles(), 0u);
        // The handle is gone, so the refused bytes cannot be installed through it.
        EXPECT_FALSE(updater->install(rid));
        EXPECT_EQ(read_file(executable), installed_bytes);
    }
}

TEST_F(UpdaterTest, ADownloadThatStallsEndsAtTheIdleLimit)
{
    // Set before make(), and short so that both stalled transfers end soon.
    config.idle_timeout_ms = 1000;
    for (const char* transfer : {"length", "chunked"}) {
        SCOPED_TRACE(transfer);
        configure({{"stall_package", true}, {"transfer", transfer}});
        auto updater = make();
        auto got = download(*updater, found(*updater).rid);
        ASSERT_FALSE(got.result);
        EXPECT_TRUE(contains(got.result.error().message, "the update package timed out"))
            << got.result.error().message;
        EXPECT_EQ(updater->open_handles(), 0u);
    }
}

TEST_F(UpdaterTest, APackageOverTheCapIsRefused)
{
    // The cap is 102400 bytes. Both transfers are tried because one announces its size in advance,
    // while the other shows it only as the bytes arrive.
    config.max_package_bytes = 100 * 1024;
    for (const char* transfer : {"length", "chunked"}) {
        SCOPED_TRACE(transfer);
        configure({{"transfer", transfer}});
        auto updater = make();
        auto got = download(*updater, found(*updater).rid);
        ASSERT_FALSE(got.result);
        EXPECT_TRUE(contains(got.result.error().message, "the update package is too large"))
            << got.result.error().message;
        EXPECT_EQ(updater->open_handles(), 0u);
    }
}

TEST_F(UpdaterTest, ClosingAHandleEndsItsDownload)
{
    // The stalled package keeps the download running until the handle is closed; otherwise it
    // could finish first.
    configure({{"stall_package", true}, {"transfer", "chunked"}});
    auto updater = make();
    auto rid = found(*updater).rid;
    // Guards started and result, which the download thread writes while this thread polls.
    std::mutex mutex;
    bool started = false;
    std::optional<Result<void>> result;
    std::thread downloading([&] {
        auto done = updater->download(rid, [&](const Json& event) {
            std::lock_guard lock(mutex);
            started = started || event["event"] == "Started";
        });
        std::lock_guard lock(mutex);
        result = std::move(done);
    });
    // Waits for the Started event, so that close() meets a download under way and not one still to
    // begin.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return started;
    }));
    EXPECT_TRUE(updater->close(rid));
    // After the join the thread is finished, so result is set and can be read without the lock.
    downloading.join();
    ASSERT_FALSE(*result);
    EXPECT_TRUE(contains(result->error().message, "closed")) << result->error().message;
    // The first close used up the handle, so the second finds nothing and says so.
    EXPECT_FALSE(updater->close(rid));
    EXPECT_EQ(updater->open_handles(), 0u);
}

TEST_F(UpdaterTest, ANewDownloadFreesTheOldOne)
{
    configure();
    auto updater = make();
    auto first = found(*updater).rid;
    ASSERT_TRUE(download(*updater, first).result);
    auto second = found(*updater).rid;
    ASSERT_TRUE(download(*updater, second).result);

    // Two downloads succeeded but one handle is left: the second download dropped the first
    // package, and the lines below show which handle survived.
    EXPECT_EQ(updater->open_handles(), 1u);
    EXPECT_FALSE(updater->install(first));
    EXPECT_FALSE(updater->close(first));
    EXPECT_TRUE(updater->close(second));
    EXPECT_EQ(updater->open_handles(), 0u);
}

TEST_F(UpdaterTest, InstallThenRestartRunsTheNewVersion)
{
    configure({{"package_path", NIVORA_STUB_V2}});
    auto updater = make();
    auto rid = found(*updater).rid;
    // Installing before downloading is refused, but the handle stays usable, as the download on
    // the next line shows.
    EXPECT_TRUE(contains(updater->install(rid).error().message, "no verified download"));
    ASSERT_TRUE(download(*updater, rid).result);

    auto installed = updater->install(rid);
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(executable), read_file(NIVORA_STUB_V2));
    struct stat status {};
    ASSERT_EQ(::stat(executable.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);

    const auto marker = dir / "marker";
    // Starts the path the updater itself reports, so the test follows the same file that install()
    // replaced.
    auto started = restart(updater->executable(), {"nivora", "--automation"},
                           {"NIVORA_STUB_MARKER=" + marker.string()});
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
    // Only the marker variable is passed, so the stub's tag is empty and its line is blank; that
    // gives the second newline at the end.
    EXPECT_EQ(read_file(marker), "0.2.0\n--automation\n\n");
}

TEST_F(UpdaterTest, AFailedInstallKeepsTheExecutableAndThePackage)
{
    configure({{"package_path", NIVORA_STUB_V2}});
    auto updater = make();
    auto rid = found(*updater).rid;
    ASSERT_TRUE(download(*updater, rid).result);

    // Captures nothing, so the lambda converts to the plain function pointer that the setter
    // takes.
    set_rename_function([](const char*, const char*) {
        errno = EACCES;
        return -1;
    });
    auto installed = updater->install(rid);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(contains(installed.error().message, "Permission denied"))
        << installed.error().message;
    EXPECT_EQ(read_file(executable), installed_bytes);

    set_rename_function(nullptr);
    installed = updater->install(rid); // the verified package stayed for another try
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(read_file(executable), read_file(NIVORA_STUB_V2));
}

TEST_F(UpdaterTest, AKeyThatIsNotAMinisignKeyIsAnError)
{
    configure();
    const std::string key_file = read_file(std::string(NIVORA_TEST_KEYS) + "/test.pub");
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"cut short", config.pubkey.substr(0, 100)},
        {"not Base64", std::string(152, '!')},
        {"a key line only", base64_encode(key_file.substr(key_file.find('\n') + 1))},
    };
    // Pins the length of a whole key, on which two rows rely: 100 characters is a cut one, and 152
    // exclamation marks have the right length but no valid Base64.
    EXPECT_EQ(config.pubkey.size(), 152u);
    for (const auto& [name, pubkey] : cases) {
        SCOPED_TRACE(name);
        config.pubkey = pubkey;
        auto checked = make()->check();
        ASSERT_FALSE(checked);
        EXPECT_TRUE(contains(checked.error().message, "key")) << checked.error().message;
    }
}

TEST_F(WithoutSelfUpdate, CheckNeverOffersAnUpdate)
{
    // Far above the running 0.1.0, so the version itself cannot be the reason that nothing is
    // offered.
    configure({{"version", "9.0.0"}});
    auto checked = make()->check();
    // A build without self-update answers with success and no offer, not with an error.
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->has_value());
    EXPECT_TRUE(standin().requests_to(MANIFEST_PATH).empty());
}

// Only a test build lets the environment redirect the updater, and only it allows plain http.
TEST(ReleaseConfig, TakesOverridesFromTheEnvironmentOnlyInATestBuild)
{
    testing::ScopedEnv endpoint("NIVORA_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json");
    testing::ScopedEnv pubkey("NIVORA_UPDATE_PUBKEY", "b3ZlcnJpZGU=");
    auto config = release_config("0.1.0");
    EXPECT_EQ(config.current_version, "0.1.0");
    // The switch for plain HTTP tells the two kinds of build apart: where it is on, both overrides
    // must be taken, and where it is off, neither.
    if (config.allow_loopback_http) {
        EXPECT_EQ(config.endpoint, "http://127.0.0.1:9/latest.json");
        EXPECT_EQ(config.pubkey, "b3ZlcnJpZGU=");
    } else {
        EXPECT_NE(config.endpoint, "http://127.0.0.1:9/latest.json");
        EXPECT_NE(config.pubkey, "b3ZlcnJpZGU=");
    }
}

} // namespace
} // namespace nivora::platform::updater
