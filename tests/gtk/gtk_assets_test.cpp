#include "gtk_assets.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using tovelin::gtk::assets::Entry;

// Compresses like the build-time generator does.
std::vector<unsigned char> deflated(std::string const& text)
{
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<unsigned char> out(size);
    EXPECT_EQ(compress2(out.data(), &size, reinterpret_cast<Bytef const*>(text.data()), static_cast<uLong>(text.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

TEST(GtkAssets, MimeTypeFollowsTheExtensionInAnyCase)
{
    struct Case {
        char const* path;
        char const* mime;
    };
    Case const cases[] = {
        { "index.html", "text/html" },
        { "assets/index-3f2a.js", "text/javascript" },
        { "assets/worker.MJS", "text/javascript" },
        { "assets/index-9c1b.css", "text/css" },
        { "logo.SVG", "image/svg+xml" },
        { "a/b/photo.jpeg", "image/jpeg" },
        { "fonts/inter.woff2", "font/woff2" },
        { "chime.mp3", "audio/mpeg" },
        { "manifest.webmanifest", "application/manifest+json" },
        { "index.js.map", "application/json" },
        { "README", "application/octet-stream" },
        { "archive.tar.xz", "application/octet-stream" },
        { "trailing.", "application/octet-stream" },
        { "dir.js/file", "application/octet-stream" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(tovelin::gtk::assets::mime_type_for(c.path), c.mime);
    }
}

TEST(GtkAssets, PathsAreNormalisedOrRefused)
{
    struct Case {
        char const* request;
        char const* key; // nullptr: refused
    };
    Case const cases[] = {
        { "", "index.html" },
        { "/", "index.html" },
        { "/index.html?view=history&ws=1", "index.html" },
        { "/assets/app.js#top", "assets/app.js" },
        { "//assets/app.js", "assets/app.js" },
        { "/assets/../secret", nullptr },
        { "/assets/./app.js", nullptr },
        { "/..", nullptr },
        { "/assets//app.js", nullptr },
        { "/assets/", nullptr },
        { "/assets\\app.js", nullptr },
        { "/%2e%2e/x", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request);
        auto key = tovelin::gtk::assets::normalize_path(c.request);
        if (c.key) {
            ASSERT_TRUE(key.has_value()) << key.error();
            EXPECT_EQ(*key, c.key);
        } else {
            EXPECT_FALSE(key.has_value());
        }
    }
}

TEST(GtkAssets, LookupInflatesTheRequestedFile)
{
    std::string const html = "<!doctype html><title>x</title>";
    std::string const script = std::string(5000, 'a') + "console.log(1)";
    auto html_blob = deflated(html);
    auto script_blob = deflated(script);
    auto empty_blob = deflated("");
    // Sorted by path, as the generator writes it.
    Entry const table[] = {
        { "assets/app.js", script_blob.data(), script_blob.size(), script.size() },
        { "empty.txt", empty_blob.data(), empty_blob.size(), 0 },
        { "index.html", html_blob.data(), html_blob.size(), html.size() },
    };

    auto page = tovelin::gtk::assets::lookup(table, "/?view=calendar");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->bytes, html);
    EXPECT_EQ(page->mime_type, "text/html");

    auto js = tovelin::gtk::assets::lookup(table, "/assets/app.js");
    ASSERT_TRUE(js.has_value()) << js.error();
    EXPECT_EQ(js->bytes, script);
    EXPECT_EQ(js->mime_type, "text/javascript");

    auto empty = tovelin::gtk::assets::lookup(table, "/empty.txt");
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->bytes.empty());

    auto missing = tovelin::gtk::assets::lookup(table, "/assets/other.js");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "not found: assets/other.js");
    EXPECT_FALSE(tovelin::gtk::assets::lookup(table, "/assets/../index.html").has_value());
}

TEST(GtkAssets, DamagedOrMisSizedBlobsAreErrors)
{
    std::string const text = "hello hello hello hello";
    auto blob = deflated(text);
    auto damaged = blob;
    damaged[damaged.size() / 2] ^= 0xff;
    Entry const cases[] = {
        { "a.txt", damaged.data(), damaged.size(), text.size() },
        { "a.txt", blob.data(), blob.size(), text.size() + 1 },
        { "a.txt", blob.data(), blob.size(), text.size() - 1 },
        { "a.txt", blob.data(), blob.size() - 4, text.size() },
    };
    for (auto const& entry : cases) {
        SCOPED_TRACE(entry.size);
        auto result = tovelin::gtk::assets::lookup(std::span<Entry const>(&entry, 1), "/a.txt");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "damaged asset: a.txt");
    }
}

TEST(GtkAssets, EmbeddedTableIsSortedAndServesTheHomePage)
{
    auto table = tovelin::gtk::assets::embedded();
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(std::string_view(table[i - 1].path), std::string_view(table[i].path));
    auto home = tovelin::gtk::assets::lookup(table, "/");
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_EQ(home->mime_type, "text/html");
    EXPECT_NE(home->bytes.find("<title>Tovelin</title>"), std::string::npos);
    // Every file of the table inflates to its recorded size.
    for (auto const& entry : table) {
        SCOPED_TRACE(entry.path);
        EXPECT_TRUE(tovelin::gtk::assets::lookup(table, entry.path).has_value());
    }
}

} // namespace
