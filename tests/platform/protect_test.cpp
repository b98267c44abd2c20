#include "platform/fixture.hpp"
#include "platform/protect.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace nivora::platform {
namespace {

using nivora::test::mode_of;
using nivora::test::read_file;

using testing::ScopedEnv;
using testing::TempDir;

// The key-file backend on a fresh $XDG_CONFIG_HOME.
class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override { forget_protect_keys(); }
    void TearDown() override { forget_protect_keys(); }

    std::filesystem::path key_file() const { return temp / "config/app.nivora.desktop/secret.key"; }

    std::string protected_under_another_key(const std::string& plain)
    {
        ScopedEnv other("XDG_CONFIG_HOME", (temp / "other-user").string());
        forget_protect_keys();
        auto stored = protect(plain);
        EXPECT_TRUE(stored);
        forget_protect_keys();
        return stored ? *stored : "";
    }

    TempDir temp;
    ScopedEnv keyring{"NIVORA_KEYRING", "file"};
    ScopedEnv config{"XDG_CONFIG_HOME", (temp / "config").string()};
};

TEST_F(ProtectTest, ValuesRoundTrip)
{
    const std::string values[] = {"", "session-token-123", std::string("nul\0inside", 10),
                                  "ação 🙂", std::string(10000, 'k')};
    for (const auto& plain : values) {
        SCOPED_TRACE(plain.substr(0, 20));
        auto stored = protect(plain);
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(stored->rfind("nvp1:f:", 0), 0u) << *stored;
        EXPECT_TRUE(is_protected(*stored));
        if (plain.size() > 3) {
            EXPECT_EQ(stored->find(plain), std::string::npos);
        }
        EXPECT_EQ(unprotect(*stored), plain);
    }
    EXPECT_NE(*protect("same"), *protect("same")); // a fresh nonce each time
}

TEST_F(ProtectTest, KeyFileIsPrivateAndOutlivesTheProcess)
{
    auto stored = protect("token");
    ASSERT_TRUE(stored);
    EXPECT_EQ(mode_of(key_file()), 0600u);
    EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(key_file()), 32u);
    auto key_bytes = read_file(key_file());

    forget_protect_keys(); // as a later run would start
    EXPECT_EQ(unprotect(*stored), "token");
    EXPECT_EQ(read_file(key_file()), key_bytes);
}

TEST_F(ProtectTest, ValuesWithoutTheMarkerArePlain)
{
    for (const char* plain :
         {"", "sk-ant-123", "nvp", "nvp:f:abc", "nvpx1:f:abc", "NVP1:f:abc", "nvp1"}) {
        SCOPED_TRACE(plain);
        EXPECT_FALSE(is_protected(plain));
        EXPECT_EQ(unprotect(plain), plain);
    }
    EXPECT_FALSE(std::filesystem::exists(key_file())); // reading plain values needs no key
}

TEST_F(ProtectTest, MarkedValuesThatCannotBeOpenedReadAsAbsent)
{
    auto foreign = protected_under_another_key("their token");
    auto good = *protect("mine");
    auto payload = good.substr(7);
    std::string flipped = good;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string stored;
    };
    const Case cases[] = {
        {"another user's key", foreign},
        {"corrupt base64", "nvp1:f:!!!not base64!!!"},
        {"shorter than a nonce and tag", "nvp1:f:AAAA"},
        {"changed ciphertext", flipped},
        {"later version", "nvp2:f:" + payload},
        {"unknown key source", "nvp1:x:" + payload},
        {"keyring source with the keyring switched off", "nvp1:k:" + payload},
        {"marker alone", "nvp1:f:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(is_protected(c.stored));
        EXPECT_EQ(unprotect(c.stored), std::nullopt);
    }
    EXPECT_EQ(unprotect(good), "mine");
}

TEST_F(ProtectTest, LostKeyFileMakesOldValuesAbsentAndANewKeyIsMade)
{
    auto stored = *protect("token");
    std::filesystem::remove(key_file());
    forget_protect_keys();

    EXPECT_EQ(unprotect(stored), std::nullopt);
    auto fresh = protect("new token");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(unprotect(*fresh), "new token");
}

TEST_F(ProtectTest, DamagedKeyFileIsKeptAndNothingIsProtected)
{
    std::filesystem::create_directories(key_file().parent_path());
    std::ofstream(key_file()) << "short";

    auto ready = protect_key_ready();
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().message, "the key file " + key_file().string() + " is damaged");
    EXPECT_FALSE(protect("token"));
    EXPECT_EQ(unprotect("nvp1:f:AAAA"), std::nullopt);
    EXPECT_EQ(unprotect("plain"), "plain");
    EXPECT_EQ(read_file(key_file()), "short");
}

TEST_F(ProtectTest, ConcurrentFirstUseAgreesOnOneKey)
{
    std::vector<std::string> stored(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < stored.size(); ++i)
        threads.emplace_back([&, i] { stored[i] = protect("v" + std::to_string(i)).value(); });
    for (auto& thread : threads)
        thread.join();

    forget_protect_keys();
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(unprotect(stored[i]), "v" + std::to_string(i));
}

// Runs only inside a private session bus with an unlocked keyring (see with_keyring.sh).
TEST(SecretService, KeyLivesInTheKeyringAndFileValuesStillOpen)
{
    if (!std::getenv("NIVORA_TEST_SECRET_SERVICE")) GTEST_SKIP() << "needs a Secret Service";
    TempDir temp;
    ScopedEnv config("XDG_CONFIG_HOME", (temp / "config").string());
    auto key_file = temp / "config/app.nivora.desktop/secret.key";

    std::string from_file;
    {
        ScopedEnv keyring("NIVORA_KEYRING", "file");
        forget_protect_keys();
        from_file = *protect("older value");
    }
    ScopedEnv keyring("NIVORA_KEYRING", std::nullopt);
    forget_protect_keys();
    ASSERT_TRUE(protect_key_ready()) << protect_key_ready().error().message;
    auto from_keyring = protect("token");
    ASSERT_TRUE(from_keyring);
    EXPECT_EQ(from_keyring->rfind("nvp1:k:", 0), 0u) << *from_keyring;

    forget_protect_keys();
    std::filesystem::remove(key_file); // the keyring's key does not depend on the file
    EXPECT_EQ(unprotect(*from_keyring), "token");
    EXPECT_EQ(unprotect(from_file), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(key_file)); // with a keyring no key file is made
    forget_protect_keys();
}

} // namespace
} // namespace nivora::platform
