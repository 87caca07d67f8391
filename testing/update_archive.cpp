/*
 * Builds zip archives in memory, and makes Ed25519 keys whose public half and signatures come out
 * as base64 text. A failed step is reported as a gtest expectation and does not stop the function.
 */
#include "testing/update_archive.h"

#include "base/base64.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zip.h>

#include <list>

#include <sys/stat.h>

namespace halvet::testing {

std::string build_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    EXPECT_NE(source, nullptr);
    // The archive takes over one reference to the source and zip_close releases it. This second
    // reference keeps the finished bytes readable afterwards, until zip_source_free.
    zip_source_keep(source);
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    std::list<std::string> kept;  // libzip reads the contents at close
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        std::uint32_t type = S_IFREG;
        if (entry.name.ends_with('/')) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            type = S_IFDIR;
        } else {
            // libzip holds a pointer to these bytes, not a copy. A list never moves its elements
            // as it grows, so earlier pointers stay valid until zip_close.
            const std::string& data = kept.emplace_back(entry.content);
            zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), member, ZIP_FL_ENC_UTF_8);
            type = entry.symlink ? S_IFLNK : S_IFREG;
        }
        EXPECT_GE(index, 0) << entry.name;
        // Unix keeps file type and permissions in the upper 16 bits: a regular file with mode 0644
        // gives 0100644, or 0x81A4, stored as 0x81A40000.
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                         (type | entry.mode) << 16);
    }
    EXPECT_EQ(zip_close(archive), 0);
    zip_stat_t st;
    zip_stat_init(&st);
    // The size is known only now, since zip_close is what writes the archive into the source.
    zip_source_stat(source, &st);
    std::string bytes(st.size, '\0');
    zip_source_open(source);
    EXPECT_EQ(zip_source_read(source, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_source_close(source);
    zip_source_free(source);
    return bytes;
}

struct SigningKey::Impl {
    EVP_PKEY* key = nullptr;
};

SigningKey::SigningKey() : m_impl(std::make_unique<Impl>()) {
    m_impl->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EXPECT_NE(m_impl->key, nullptr);
}

SigningKey::~SigningKey() {
    EVP_PKEY_free(m_impl->key);
}

std::string SigningKey::public_key() const {
    unsigned char raw[32];
    std::size_t length = sizeof(raw);
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(m_impl->key, raw, &length), 1);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

std::string SigningKey::sign(std::string_view message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof(signature);
    // The digest argument stays null because Ed25519 does its own hashing. It also takes the
    // message in a single EVP_DigestSign call, not in pieces.
    EXPECT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, m_impl->key), 1);
    // length goes in as the buffer's capacity and comes back as the signature's size.
    EXPECT_EQ(EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()),
              1);
    EVP_MD_CTX_free(context);
    return base64::encode(std::string_view(reinterpret_cast<const char*>(signature), length));
}

}  // namespace halvet::testing
