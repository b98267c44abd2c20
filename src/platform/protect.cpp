/*
 * Encrypts strings with a secret key held in the desktop keyring or, failing that, in a key file,
 * and decrypts them again. The first use fetches the keys under one lock and caches them, failure
 * included, until forget_protect_keys clears the cache. Sealing prefers the keyring key and puts a
 * marker in front that names the key's source; opening follows that marker and never tries the
 * other key. Both copy the key out under the lock and do the cipher work after releasing it.
 */
#include "platform/protect.hpp"

#include "base/guarded.hpp"
#include "base/unique_fd.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/uuid.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nivora::platform {

namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// These prefixes are stored with the values, so changing one makes existing values unreadable.
// Both must keep the same length, because unprotect strips either by the size of MARKER_FILE.
constexpr std::string_view MARKER_KEYRING = "nvp1:k:";
constexpr std::string_view MARKER_FILE = "nvp1:f:";
constexpr const char* KEY_FILE_NAME = "secret.key";
// The lookup finds the entry by this attribute and its value; with either changed, the stored key
// would count as missing and a new one would be made.
constexpr const char* KEYRING_ATTRIBUTE = "purpose";
constexpr const char* KEYRING_PURPOSE = "protect-key";
constexpr const char* KEYRING_LABEL = "Nivora protection key";

// `fetched` is set even when no key was found, so a failure is remembered rather than retried on
// each call. Both keys can be present at once.
struct Keys {
    bool fetched = false;
    std::optional<Key> keyring;
    std::optional<Key> file;
    std::string error; // why neither key is there
};

Guarded<Keys>& keys()
{
    static Guarded<Keys> instance;
    return instance;
}

std::string to_base64(const unsigned char* data, std::size_t size)
{
    // The macro's length includes the terminating NUL: a 32-byte key needs 45 characters here and
    // leaves 44 after the resize.
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

std::optional<std::vector<unsigned char>> from_base64(std::string_view text)
{
    // Four characters carry three bytes, and the extra 3 covers the rounding down: 44 characters
    // reserve 36 bytes for a 32-byte key.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t size = 0;
    // With no end pointer passed, sodium rejects text it cannot parse to its end, so trailing
    // characters make the whole value fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

// --- Secret Service ---

const SecretSchema* keyring_schema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = APP_ID;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {KEYRING_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // A null name ends the attribute list.
        s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

bool keyring_allowed()
{
    // Only the exact value "file" turns the keyring off; other values have no effect.
    if (const char* choice = std::getenv("NIVORA_KEYRING");
        choice && std::string_view(choice) == "file")
        return false;
    // Without a session bus, GDBus would try to autolaunch one and leave it running.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && *bus) return true;
    // With no address set, the bus may still listen at its usual place in the runtime folder, so a
    // socket there is enough.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        struct stat info {};
        auto socket = std::filesystem::path(runtime) / "bus";
        return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    return false;
}

// libsecret is loaded at the first use of the keyring, not at start: it pulls in GIO and a dozen
// libraries with it, and a start with the key file (no session bus, or NIVORA_KEYRING=file)
// never asks the keyring. GLib's error type comes with it.
struct Secret {
    decltype(&secret_password_lookup_sync) lookup_sync;
    decltype(&secret_password_store_sync) store_sync;
    decltype(&secret_password_free) password_free;
    decltype(&g_error_free) error_free;
};

Result<Secret> load_secret()
{
    auto library = TRY(SharedLibrary::open("libsecret-1.so.0"));
    Secret secret{};
    library.bind(secret.lookup_sync, "secret_password_lookup_sync");
    library.bind(secret.store_sync, "secret_password_store_sync");
    library.bind(secret.password_free, "secret_password_free");
    library.bind(secret.error_free, "g_error_free");
    TRY(library.bound());
    return secret;
}

// Loaded once per process; an error counts as a keyring that does not answer.
const Result<Secret>& secret_library()
{
    // Never destroyed: a worker may still protect a value while the process exits.
    static const auto* loaded = new Result<Secret>(load_secret());
    return *loaded;
}

// secret_password_free wipes the text before releasing it, which an ordinary free would not do.
struct SecretText {
    const Secret* secret;
    void operator()(gchar* text) const noexcept { secret->password_free(text); }
};

struct SecretError {
    const Secret* secret;
    void operator()(GError* error) const noexcept { secret->error_free(error); }
};

// Missing is the only answer that lets keyring_key make a new key. Unavailable must stay apart
// from it, or a keyring that merely failed to answer could have its key replaced.
enum class Lookup { Found, Missing, Unavailable };

// Writes `key` only when it answers Found. The call can block on the service, and it runs while
// the caller holds the key lock.
Lookup keyring_lookup(const Secret& library, Key& key)
{
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, SecretText> secret(library.lookup_sync(keyring_schema(), nullptr,
                                                                  &raw_error, KEYRING_ATTRIBUTE,
                                                                  KEYRING_PURPOSE, nullptr),
                                              SecretText{&library});
    std::unique_ptr<GError, SecretError> error(raw_error, SecretError{&library});
    // A null secret comes back both on failure and when nothing matches, so the error has to be
    // tested first.
    if (error) return Lookup::Unavailable;
    if (!secret) return Lookup::Missing;
    auto bytes = from_base64(secret.get());
    // A damaged entry is never overwritten: values protected under it may still be recovered.
    if (!bytes || bytes->size() != key.size()) return Lookup::Unavailable;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    sodium_memzero(bytes->data(), bytes->size());
    return Lookup::Found;
}

// An empty result sends fetch to the key file, whatever the reason was.
std::optional<Key> keyring_key()
{
    const auto& loaded = secret_library();
    if (!loaded) return std::nullopt;
    const Secret& library = *loaded;
    Key key{};
    switch (keyring_lookup(library, key)) {
    case Lookup::Found:
        return key;
    case Lookup::Unavailable:
        return std::nullopt;
    case Lookup::Missing:
        break;
    }
    fill_random(key);
    // The keyring entry is a NUL-terminated string, and raw key bytes may contain zeros, so the
    // key is stored as base64.
    auto text = to_base64(key.data(), key.size());
    GError* raw_error = nullptr;
    gboolean stored =
        library.store_sync(keyring_schema(), SECRET_COLLECTION_DEFAULT, KEYRING_LABEL, text.c_str(),
                           nullptr, &raw_error, KEYRING_ATTRIBUTE, KEYRING_PURPOSE, nullptr);
    std::unique_ptr<GError, SecretError> error(raw_error, SecretError{&library});
    sodium_memzero(text.data(), text.size());
    if (!stored || error) return std::nullopt;
    // Read back: when two copies start at once, the one the keyring kept wins for both.
    if (keyring_lookup(library, key) != Lookup::Found) return std::nullopt;
    return key;
}

// --- key file ---

Result<Key> read_key_file(const std::filesystem::path& path)
{
    // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return Error{"could not read the key file " + path.string() + ": " + os_error_text(errno)};
    Key key{};
    struct stat info {};
    // The size must match exactly, so a truncated file and one with extra bytes both count as
    // damaged.
    const bool whole = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                       info.st_size == static_cast<off_t>(key.size()) &&
                       ::read(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // A damaged file is left alone: replacing it would lose every value protected under it.
    if (!whole) return Error{"the key file " + path.string() + " is damaged"};
    return key;
}

// The key is written in full to a temporary file and flushed before it gets its final name, so a
// reader of that name does not meet a half-written key.
Result<Key> create_key_file(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    auto fail = [&](int error_number) {
        return Error{"could not create the key file " + path.string() + ": " +
                     os_error_text(error_number)};
    };
    if (auto made = create_private_dir(folder); !made)
        return Error{"could not create the key file " + path.string() + ": " +
                     made.error().message};

    Key key{};
    fill_random(key);
    // The random suffix keeps copies that start together apart, and the shared folder matters
    // because a hard link cannot cross file systems.
    auto temporary = folder / (std::string(KEY_FILE_NAME) + ".tmp-" + uuid_v4());
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return fail(errno);
    int failure = 0;
    if (::fchmod(fd.get(), 0600) != 0 ||
        ::write(fd.get(), key.data(), key.size()) != static_cast<ssize_t>(key.size()) ||
        ::fsync(fd.get()) != 0)
        failure = errno ? errno : EIO;
    // The descriptor is released first so that its owner does not close it again. close can report
    // a late write error, which must stop the file from being published.
    if (::close(fd.release()) != 0 && failure == 0) failure = errno;
    // link() publishes the finished file under its name only if no other copy got there first.
    if (failure == 0 && ::link(temporary.c_str(), path.c_str()) != 0) failure = errno;
    ::unlink(temporary.c_str());
    // Another copy published its key first, so that key is used and the one made here is dropped.
    if (failure == EEXIST) return read_key_file(path);
    if (failure != 0) return fail(failure);

    // Flushing the folder makes the new name last through a crash. It is best effort, as the key
    // itself is already in place.
    if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return key;
}

Result<Key> file_key(bool create)
{
    auto folder = config_dir();
    if (!folder) return Error{"could not find the key file: " + folder.error().message};
    auto path = *folder / KEY_FILE_NAME;
    struct stat info {};
    // A new key is made only when the name is certainly absent. lstat also sees a dangling link,
    // and any other error goes to read_key_file, which reports it.
    if (::lstat(path.c_str(), &info) == 0 || errno != ENOENT || !create) return read_key_file(path);
    return create_key_file(*folder, path);
}

void fetch(Keys& state)
{
    state = Keys{};
    state.fetched = true;
    // sodium_init answers 1 when it has already run and -1 on failure, so 0 and above both mean
    // ready. The static keeps the first answer for the whole process.
    static const bool sodium_ready = sodium_init() >= 0;
    if (!sodium_ready) {
        state.error = "could not start the protection library";
        return;
    }
    if (keyring_allowed()) state.keyring = keyring_key();
    // With the keyring in use the file is only read, for values protected before it answered.
    auto from_file = file_key(/*create=*/!state.keyring);
    // With a keyring key at hand, a missing or unreadable file is no error; it only leaves values
    // marked as file-protected unopenable.
    if (from_file)
        state.file = *from_file;
    else if (!state.keyring)
        state.error = from_file.error().message;
}

// The reference points into the guarded state, so use it only while the caller's lock is held.
Keys& fetched(Guarded<Keys>::Lock& lock)
{
    if (!lock->fetched) fetch(*lock);
    return *lock;
}

} // namespace

Result<std::filesystem::path> key_file_path()
{
    return TRY(config_dir()) / KEY_FILE_NAME;
}

// Either key is enough. The first call does the whole fetch, so it may wait for the keyring and
// may create a key.
Result<void> protect_key_ready()
{
    auto lock = keys().lock();
    auto& state = fetched(lock);
    if (!state.keyring && !state.file) return Error{state.error};
    return {};
}

Result<std::string> protect(std::string_view plain)
{
    Key key{};
    std::string_view marker;
    {
        auto lock = keys().lock();
        auto& state = fetched(lock);
        if (state.keyring) {
            key = *state.keyring;
            marker = MARKER_KEYRING;
        } else if (state.file) {
            key = *state.file;
            marker = MARKER_FILE;
        } else {
            return Error{state.error};
        }
    }
    // Layout: 24 bytes of nonce, 16 of authentication tag, then the ciphertext. For "hello" that
    // is 45 bytes, or 60 base64 characters, and 67 with the marker.
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      plain.size());
    // The nonce must be new for each value, since repeating one under the same key breaks the
    // cipher's secrecy. It also makes equal texts come out different.
    fill_random(std::span(sealed.data(), crypto_secretbox_NONCEBYTES));
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          sealed.data(), key.data());
    sodium_memzero(key.data(), key.size());
    return std::string(marker) + to_base64(sealed.data(), sealed.size());
}

// Any version number is accepted, so "nvp2:x" counts as protected and unprotect refuses it instead
// of returning it as plain text. "nvp:" has no digit and does not count.
bool is_protected(std::string_view stored)
{
    // "nvp" + version digits + ":"
    if (stored.substr(0, 3) != "nvp") return false;
    std::size_t i = 3;
    while (i < stored.size() && stored[i] >= '0' && stored[i] <= '9')
        ++i;
    return i > 3 && i < stored.size() && stored[i] == ':';
}

std::optional<std::string> unprotect(std::string_view stored)
{
    // A value without the prefix is taken as stored in plain form and returned unchanged; an empty
    // result is kept for protected values that cannot be opened.
    if (!is_protected(stored)) return std::string(stored);

    bool from_keyring = stored.substr(0, MARKER_KEYRING.size()) == MARKER_KEYRING;
    bool from_file = stored.substr(0, MARKER_FILE.size()) == MARKER_FILE;
    if (!from_keyring && !from_file) return std::nullopt; // a later version or an unknown source

    Key key{};
    {
        auto lock = keys().lock();
        auto& state = fetched(lock);
        const auto& source = from_keyring ? state.keyring : state.file;
        if (!source) return std::nullopt;
        key = *source;
    }
    auto sealed = from_base64(stored.substr(MARKER_FILE.size()));
    std::optional<std::string> plain;
    // Without this check a short input would wrap the unsigned subtraction below. Exactly 40 bytes
    // is valid and opens to an empty string.
    if (sealed && sealed->size() >= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        std::string opened(sealed->size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                           '\0');
        // The tag is verified before anything is decrypted, so altered data or a different key
        // gives an empty result, not garbage.
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                       sealed->data() + crypto_secretbox_NONCEBYTES,
                                       sealed->size() - crypto_secretbox_NONCEBYTES, sealed->data(),
                                       key.data()) == 0)
            plain = std::move(opened);
    }
    sodium_memzero(key.data(), key.size());
    return plain;
}

// The next call that needs a key fetches again, which also gives an earlier failure another try.
void forget_protect_keys()
{
    auto lock = keys().lock();
    *lock = Keys{};
}

} // namespace nivora::platform
