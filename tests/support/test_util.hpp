#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace nivora::test {

// Sanitizer builds run several times slower. A stress or volume test takes its full size where
// it measures something and, under the sanitizers, a size that still shows the fault.
// gcc defines __SANITIZE_ADDRESS__; clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool SANITIZED_BUILD = true;
#elif defined(__has_feature)
inline constexpr bool SANITIZED_BUILD = __has_feature(address_sanitizer);
#else
inline constexpr bool SANITIZED_BUILD = false;
#endif

template <typename T> constexpr T sized(T full, T sanitized)
{
    return SANITIZED_BUILD ? sanitized : full;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "nivora-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Sets (or, with nullopt or nullptr, unsets) an environment variable for one scope and puts
// the old value back. Only while no command runs: the environment is shared by every thread.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name))
    {
        if (const char* old = getenv(m_name.c_str())) m_old = old;
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(std::string name, const char* value)
        : ScopedEnv(std::move(name), value ? std::optional<std::string>(value) : std::nullopt)
    {
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// How long a wait for something that should happen may take before the test fails: a bound
// for a 2-core machine busy with other suites, under the sanitizers. A wait that passes ends
// as soon as its condition holds, so the bound costs nothing.
inline constexpr std::chrono::seconds WAIT_LIMIT{60};

// Polls `condition` until it holds or `limit` has passed; tests wait on this, never on sleeps.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = WAIT_LIMIT)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file's whole content; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file's permission bits; the test fails when the file is missing.
inline mode_t mode_of(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("no file at " + path.string());
    return info.st_mode & 07777;
}

} // namespace nivora::test
