// Update archives for tests: a ZIP built with libzip from a list of entries (files with their mode, folders,
// symbolic links), and an Ed25519 key made at test time that signs it.
//
//   std::string zip = testing::build_zip({{"Halvet/bin/halvet-app", "new", 0755},
//                                         {"Halvet/share/halvet/", ""},
//                                         testing::ZipEntry::link("Halvet/lib/current", "v2")});
//   testing::SigningKey key;
//   feed_asset.signature = key.sign(zip);   // base64
//   options.public_key = key.public_key();  // base64 of the raw 32 bytes
//
// Thread-safe: values and a key that is only read after it is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing {

struct ZipEntry {
    std::string name;  // a name ending in "/" is a folder
    std::string content;
    std::uint32_t mode = 0644;
    bool symlink = false;  // content is the link target

    static ZipEntry link(std::string name, std::string target) {
        return {std::move(name), std::move(target), 0777, true};
    }
};

// The archive's bytes, entries in the given order with Unix attributes.
std::string build_zip(const std::vector<ZipEntry>& entries);

class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    std::string public_key() const;
    std::string sign(std::string_view message) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace halvet::testing
