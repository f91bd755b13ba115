/*
 * Makes update packages and signatures in memory and serves them over HTTP on the loopback
 * address. A test can build an archive with TarBuilder, sign it with SigningKey, and hand the
 * bytes and the release to UpdateFeedServer. One request handler answers both the feed and the
 * packages from fields that the setters change under a shared mutex, so a test can change the
 * answers while the server runs. The constructor returns once the server is accepting, and the
 * destructor first frees held requests and then joins the thread.
 */
#include "fakes/update_feed.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <condition_variable>
#include <cstring>
#include <stdexcept>

namespace tovelin::fakes {

namespace {

    std::string base64(void const* data, std::size_t length)
    {
        std::string out(sodium_base64_encoded_len(length, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), static_cast<unsigned char const*>(data), length, sodium_base64_VARIANT_ORIGINAL);
        // The length from libsodium includes the closing NUL, which has to go: 3 bytes need a
        // buffer of 5 and leave 4 characters.
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    std::string base64(std::string_view text)
    {
        return base64(text.data(), text.size());
    }

} // namespace

// sodium_init() answers 1 when the library is already set up, so only a negative result is an
// error. The key id is random and not derived from the key.
SigningKey::SigningKey()
{
    if (sodium_init() < 0)
        throw std::runtime_error("sodium_init failed");
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
}

std::string SigningKey::public_key_setting() const
{
    // The raw key is 2 + 8 + 32 = 42 bytes: algorithm tag, key id, public key.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<char const*>(m_key_id.data()), m_key_id.size());
    raw.append(reinterpret_cast<char const*>(m_public.data()), m_public.size());
    // The key id is shown as minisign shows it: the little-endian number in hexadecimal.
    std::string id;
    // Tests before it decrements, so the unsigned index runs from 7 down to 0 without wrapping.
    // Bytes 01 02 ... 08 print as 0807060504030201.
    for (std::size_t i = m_key_id.size(); i-- > 0;)
        id += fmt::format("{:02X}", m_key_id[i]);
    auto file = fmt::format("untrusted comment: minisign public key {}\n{}\n", id, base64(raw));
    // This is the second round of base64: the key line inside the file is already encoded by
    // itself.
    return base64(file);
}

// Signs twice: first the content or its hash, then that signature together with the trusted
// comment. Changing the trusted comment alone therefore breaks the second signature.
std::string SigningKey::sign(std::string_view content, bool prehashed, std::string const& trusted_comment) const
{
    std::array<unsigned char, crypto_sign_BYTES> signature {};
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<unsigned char const*>(content.data()), content.size(), nullptr, 0);
        crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), m_secret.data());
    } else {
        crypto_sign_detached(
            signature.data(), nullptr, reinterpret_cast<unsigned char const*>(content.data()), content.size(), m_secret.data());
    }
    // The tag tells the verifier which branch above was taken, so the two must agree. With the key
    // id and signature the line holds 2 + 8 + 64 = 74 bytes.
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<char const*>(m_key_id.data()), m_key_id.size());
    line.append(reinterpret_cast<char const*>(signature.data()), signature.size());

    std::string global_message(reinterpret_cast<char const*>(signature.data()), signature.size());
    global_message += trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global {};
    crypto_sign_detached(
        global.data(), nullptr, reinterpret_cast<unsigned char const*>(global_message.data()), global_message.size(), m_secret.data());

    // The words "trusted comment: " are written to the file but are not among the signed bytes.
    auto file = fmt::format("untrusted comment: signature from test key\n{}\ntrusted comment: {}\n{}\n", base64(line), trusted_comment,
        base64(global.data(), global.size()));
    return base64(file);
}

// Appends one 512-byte header block. Numbers are octal text, and the zeroed block supplies the
// closing NUL: a size of 1000 becomes "00000001750" in a 12-byte field. Text longer than its field
// is cut. The fixed modification time keeps equal input giving equal bytes.
void TarBuilder::header(char type, std::string const& name, std::uint64_t size, std::string const& link, unsigned mode)
{
    std::array<char, 512> block {};
    auto put = [&](std::size_t at, std::size_t width, std::string const& text) {
        std::memcpy(block.data() + at, text.data(), std::min(width, text.size()));
    };
    put(0, 100, name);
    put(100, 8, fmt::format("{:07o}", mode));
    put(108, 8, "0000000");
    put(116, 8, "0000000");
    put(124, 12, fmt::format("{:011o}", size));
    put(136, 12, fmt::format("{:011o}", 1794567724));
    block[156] = type;
    put(157, 100, link);
    // The explicit length keeps the NUL that belongs to the magic; a plain literal would stop
    // before it.
    put(257, 6, std::string("ustar\0", 6));
    put(263, 2, "00");
    // The checksum is defined over the header with its own field filled with spaces, so this must
    // precede the sum, and every other field must be written by now.
    std::memset(block.data() + 148, ' ', 8);
    unsigned sum = 0;
    // The cast keeps bytes above 127, as in UTF-8 names, from being subtracted where char is
    // signed.
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    put(148, 8, fmt::format("{:06o}", sum));
    block[154] = '\0';
    block[155] = ' ';
    m_data.append(block.data(), block.size());
}

TarBuilder& TarBuilder::entry(char type, std::string const& name, std::string_view content, std::string const& link, unsigned mode)
{
    // A name of exactly 100 bytes still fills the field without a NUL. A longer one goes first
    // into a record of its own, NUL included: 150 bytes are stored as 151 and padded with 361.
    if (name.size() > 100) {
        std::string long_name = name + '\0';
        header('L', "././@LongLink", long_name.size(), "", 0644);
        m_data += long_name;
        m_data.append((512 - long_name.size() % 512) % 512, '\0');
    }
    header(type, name.substr(0, 100), content.size(), link, mode);
    m_data.append(content);
    // The outer remainder makes the padding 0 when the content already ends on a block: 512 bytes
    // add nothing, 1000 bytes add 24.
    m_data.append((512 - content.size() % 512) % 512, '\0');
    return *this;
}

TarBuilder& TarBuilder::file(std::string const& name, std::string_view content, unsigned mode)
{
    return entry('0', name, content, "", mode);
}

TarBuilder& TarBuilder::folder(std::string const& name)
{
    return entry('5', name, "", "", 0755);
}

TarBuilder& TarBuilder::symlink(std::string const& name, std::string const& target)
{
    return entry('2', name, "", target, 0777);
}

TarBuilder& TarBuilder::hardlink(std::string const& name, std::string const& target)
{
    return entry('1', name, "", target, 0644);
}

// Returns a copy and leaves the builder as it was, so more entries can be added and finish()
// called again.
std::string TarBuilder::finish() const
{
    return m_data + std::string(1024, '\0');
}

struct UpdateFeedServer::Impl {
    httplib::Server server;
    std::thread thread;
    // Set before the server thread starts and not changed later, so base() reads it without the
    // mutex.
    int port { 0 };
    std::mutex mutex; // guards the fields below
    std::string feed;
    int feed_status { 200 };
    std::string feed_redirect;
    bool hold { false };
    std::condition_variable released;
    std::map<std::string, std::pair<std::string, bool>> packages;
};

UpdateFeedServer::UpdateFeedServer() : m_impl(std::make_unique<Impl>())
{
    m_impl->server.Get(".*", [this](httplib::Request const& request, httplib::Response& response) {
        std::unique_lock lock(m_impl->mutex);
        if (request.path == "/linux/latest.json") {
            // Counted before the wait, so a test can see that a held request has arrived.
            ++m_feed_requests;
            // Waiting gives up the mutex, so the setters still work. The fields are read
            // afterwards, so a held request gets whatever was set in the meantime.
            m_impl->released.wait(lock, [this] { return !m_impl->hold; });
            if (!m_impl->feed_redirect.empty()) {
                response.set_redirect(m_impl->feed_redirect);
                return;
            }
            response.status = m_impl->feed_status;
            response.set_content(m_impl->feed, "application/json");
            return;
        }
        // Unknown paths get a 404 and do not count as package requests.
        auto found = m_impl->packages.find(request.path);
        if (found == m_impl->packages.end()) {
            response.status = 404;
            return;
        }
        ++m_package_requests;
        auto const& [content, with_length] = found->second;
        if (with_length) {
            response.set_content(content, "application/x-tar");
            return;
        }
        // The provider runs after this handler has returned and dropped the lock, so it needs its
        // own copy; serve_package() may replace the map entry meanwhile.
        auto body = std::make_shared<std::string>(content);
        response.set_chunked_content_provider("application/x-tar", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // A body of 2500 bytes goes out as 1000, 1000 and 500; the call at offset 2500 then
            // ends it.
            auto piece = std::min<std::size_t>(1000, body->size() - offset);
            sink.write(body->data() + offset, piece);
            return true;
        });
    });
    m_impl->port = m_impl->server.bind_to_any_port("127.0.0.1");
    if (m_impl->port <= 0)
        throw std::runtime_error("the feed double could not bind");
    m_impl->thread = std::thread([this] { m_impl->server.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a double destroyed early would never end.
    while (!m_impl->server.is_running())
        std::this_thread::yield();
}

UpdateFeedServer::~UpdateFeedServer()
{
    // A handler still waiting on the hold would keep the server from finishing, and join() would
    // then block.
    hold_feed(false);
    m_impl->server.stop();
    if (m_impl->thread.joinable())
        m_impl->thread.join();
}

std::string UpdateFeedServer::base() const
{
    return fmt::format("http://127.0.0.1:{}", m_impl->port);
}

// Ends an earlier failure or redirect, but not a hold.
void UpdateFeedServer::serve_feed_text(std::string text)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->feed = std::move(text);
    m_impl->feed_status = 200;
    m_impl->feed_redirect.clear();
}

// The flag changes under the mutex so that a handler about to sleep cannot miss the wake-up, and
// all waiters are woken because several requests may be held.
void UpdateFeedServer::hold_feed(bool hold)
{
    {
        std::lock_guard lock(m_impl->mutex);
        m_impl->hold = hold;
    }
    m_impl->released.notify_all();
}

void UpdateFeedServer::redirect_feed(std::string location)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->feed_redirect = std::move(location);
}

void UpdateFeedServer::fail_feed(int status)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->feed_status = status;
    m_impl->feed = "{\"error\":\"down\"}";
    // The handler looks at the redirect first, so one left in place would hide the failure status.
    m_impl->feed_redirect.clear();
}

// An empty platform key leaves "platforms" an empty object, a release with no download. The
// package itself must be added with serve_package() under the same path, or its address answers
// 404.
void UpdateFeedServer::serve_release(FeedRelease const& release)
{
    nlohmann::json doc;
    doc["version"] = release.version;
    if (!release.notes.empty())
        doc["notes"] = release.notes;
    if (!release.pub_date.empty())
        doc["pub_date"] = release.pub_date;
    doc["platforms"] = nlohmann::json::object();
    if (!release.platform_key.empty())
        doc["platforms"][release.platform_key] = { { "url", base() + release.package_path }, { "signature", release.signature } };
    // Takes the mutex itself; it is not recursive, so this function must not hold it here.
    serve_feed_text(doc.dump());
}

void UpdateFeedServer::serve_package(std::string const& path, std::string content, bool with_length)
{
    std::lock_guard lock(m_impl->mutex);
    m_impl->packages[path] = { std::move(content), with_length };
}

} // namespace tovelin::fakes
